/*
 * Answers the station's HTTP requests. handleRequest sends the event stream's upgrade on to the
 * library and gives the rest to Route, which checks sizes and then picks Read or Command. Those
 * build a Reply without touching the connection, and Send alone writes it out and decides whether
 * the connection stays open. Commands go through the desk, which checks the token before anything
 * is run. The page's assets are loaded once by the constructor and served from memory.
 */
#include "station/service/HttpFront.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>

#include "station/service/ApiJson.h"
#include "station/service/ServiceLimits.h"

namespace station::service {
namespace {

using Method = QHttpServerRequest::Method;

// The page may take what the station itself serves, and nothing else.
constexpr char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Maps a refused command's code to its HTTP status. A code not listed gives 409, so a new code
// needs a line here if it should answer otherwise.
int StatusOf(const std::string& code) {
    if (code == "unknown-fixture") return 404;
    if (code == "unauthorized") return 401;
    if (code == "tls-required") return 403;
    if (code == "bad-request") return 400;
    return 409;
}

// Splits the path while it is still percent-encoded and decodes each part afterwards, so an
// encoded slash stays inside its part: /api/v1/fixtures/a%2Fb gives "api", "v1", "fixtures",
// "a/b". The empty part before the leading slash is dropped, but one after a trailing slash stays,
// so /api/v1/station/ is not /api/v1/station and gets a 404.
std::vector<std::string> Segments(const QUrl& url) {
    std::vector<std::string> segments;
    const QString path = url.path(QUrl::FullyEncoded);
    for (const QString& part : path.split('/')) segments.push_back(QUrl::fromPercentEncoding(part.toUtf8()).toStdString());
    if (!segments.empty() && segments.front().empty()) segments.erase(segments.begin());
    if (segments.size() == 1 && segments.front().empty()) segments.clear();  // "/"
    return segments;
}

QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

HttpFront::HttpFront(ServiceSource& source, ConnectionGuard& guard, CommandDesk& desk,
                     std::function<std::string()> metrics, QObject* parent)
    : QAbstractHttpServer(parent), source_(source), guard_(guard), desk_(desk), metrics_(std::move(metrics)) {
    const struct {
        const char* path;
        const char* file;
        const char* type;
    } assets[] = {
        {"", ":/service/index.html", "text/html; charset=utf-8"},
        {"page.js", ":/service/page.js", "text/javascript; charset=utf-8"},
        {"page.css", ":/service/page.css", "text/css; charset=utf-8"},
        {"api/v1/schema", ":/service/api-v1.schema.json", "application/schema+json"},
    };
    // The key is the path without its leading slash, as Read joins it, so the page itself has the
    // empty key. A resource that does not open gets no entry, and its path then answers 404.
    for (const auto& asset : assets) {
        QFile file(asset.file);
        if (file.open(QIODevice::ReadOnly)) assets_[asset.path] = {asset.type, file.readAll()};
    }
}

HttpFront::Reply HttpFront::Error(int status, const char* code, const std::string& text) {
    Reply reply;
    reply.status = status;
    reply.body = Bytes(ErrorAnswer(source_, code, text));
    return reply;
}

bool HttpFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    guard_.RequestDone(socket);
    // An upgrade to something other than a WebSocket is not caught here and is answered as an
    // ordinary request.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        // The library hands the connection to its WebSocket server when this
        // says yes: only the event stream is one.
        if (request.method() != Method::Get || request.url().path() != "/api/v1/events") return false;
        // No reply is written on this path: the library answers the handshake itself once this
        // returns true.
        guard_.Streaming(socket);
        return true;
    }
    Send(request, socket, Route(request, socket));
    return true;
}

// Reached when handleRequest returns false, which it does for a WebSocket upgrade that is not a
// GET of the event stream. The connection is closed after the answer.
void HttpFront::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    Reply reply = Error(404, "not-found", "no such stream: the event stream is /api/v1/events");
    reply.close = true;
    Send(request, socket, reply);
}

// The sizes are checked before the path is taken apart, so an oversized request is refused
// whatever it asks for. The texts spell the limit out as 4096 and have to follow kMostLineBytes if
// that changes.
HttpFront::Reply HttpFront::Route(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (static_cast<std::size_t>(request.url().toEncoded().size()) > kMostLineBytes)
        return Error(414, "too-large", "the request's target is over 4096 bytes");
    for (const auto& [name, value] : request.headers())
        if (static_cast<std::size_t>(name.size() + value.size() + 2) > kMostLineBytes)
            return Error(431, "too-large", "a header line is over 4096 bytes");
    if (static_cast<std::size_t>(request.body().size()) > kMostLineBytes) {
        Reply reply = Error(413, "too-large", "the body is over 4096 bytes");
        reply.close = true;
        return reply;
    }
    const std::vector<std::string> path = Segments(request.url());
    const bool api = path.size() >= 3 && path[0] == "api" && path[1] == "v1";
    // /api/v1/stop, or /api/v1/fixtures/NAME/VERB with one of four verbs. Command relies on this
    // test: it indexes path[3] and path[4] unchecked and takes a verb it does not recognise as a
    // start.
    const bool command = api && ((path.size() == 3 && path[2] == "stop") ||
                                 (path.size() == 5 && path[2] == "fixtures" &&
                                  (path[4] == "start" || path[4] == "hold" || path[4] == "resume" ||
                                   path[4] == "release")));
    if (command) {
        // The method is judged before the token, so a GET of a command gets 405 with or without
        // one.
        if (request.method() != Method::Post) {
            Reply reply = Error(405, "method-not-allowed", "a command is a POST");
            reply.allow = "POST";
            return reply;
        }
        return Command(path, request, socket);
    }
    Reply reply = Read(path, request);
    // Read has already run by now, whatever the method, so it must not change the station. This
    // order makes an unknown path 404 for a POST too, while a known one turns into 405, even where
    // Read had found a 400 or 426. HEAD is not GET and is refused as well.
    if (reply.status != 404 && request.method() != Method::Get) {
        reply = Error(405, "method-not-allowed", "this is read with GET");
        reply.allow = "GET";
    }
    return reply;
}

// Tries the assets by their joined path first, then the metrics, then the API. The schema is an
// asset although its path lies under api/v1.
HttpFront::Reply HttpFront::Read(const std::vector<std::string>& path, const QHttpServerRequest& request) {
    std::string joined;
    for (const std::string& part : path) joined += (joined.empty() ? "" : "/") + part;
    if (const auto asset = assets_.find(joined); asset != assets_.end()) {
        Reply reply;
        reply.type = asset->second.first;
        reply.body = asset->second.second;
        return reply;
    }
    Reply reply;
    if (joined == "metrics") {
        reply.type = "text/plain; version=0.0.4; charset=utf-8";
        reply.body = Bytes(metrics_());
        return reply;
    }
    const bool api = path.size() >= 3 && path[0] == "api" && path[1] == "v1";
    // "api/v1/" is 7 characters, so "api/v1/units" leaves "units". With three parts or more the
    // joined text is at least that long, which substr needs in order not to throw.
    const std::string what = api ? joined.substr(7) : std::string();
    if (what == "station") {
        reply.body = Bytes(StationAnswer(source_));
    } else if (what == "fixtures") {
        reply.body = Bytes(FixturesAnswer(source_, fixtureTexts_));
    } else if (what == "units") {
        std::uint64_t since = 0;
        const QUrlQuery query = request.query();
        if (query.hasQueryItem("since")) {
            const std::string text = query.queryItemValue("since").toStdString();
            // Nineteen digits at most: 9999999999999999999 still fits in 64 bits, while 20 digits
            // might not and would make stoull throw.
            if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
                return Error(400, "bad-request", "since= takes a unit's sequence number");
            since = std::stoull(text);
        }
        reply.body = Bytes(UnitsAnswer(source_, since));
    } else if (what == "events") {
        // A plain GET of the stream ends up here; one with the WebSocket upgrade was taken by
        // handleRequest.
        return Error(426, "upgrade-required", "the event stream is a WebSocket");
    } else if (api && path.size() >= 4 && path.size() <= 5 && path[2] == "fixtures" &&
               (path.size() == 4 || path[4] == "result")) {
        const auto index = FixtureNamed(source_.Model(), path[3]);
        if (!index) return Error(404, "unknown-fixture", "no fixture " + path[3]);
        reply.body = Bytes(path.size() == 4 ? FixtureAnswer(source_, *index) : ResultAnswer(source_, *index));
    } else {
        return Error(404, "not-found", "no such page or answer");
    }
    return reply;
}

// Works in a fixed order: token, then fixture, then body, then the desk. A caller without access
// is refused before the fixture is looked up, and so does not learn whether it exists.
HttpFront::Reply HttpFront::Command(const std::vector<std::string>& path, const QHttpServerRequest& request,
                                    QTcpSocket* socket) {
    const QByteArray authorization = request.value("authorization");
    std::optional<std::string_view> offered;
    // "Bearer " is 7 characters and something must follow it; a header with the scheme alone
    // counts as no token offered. The view points into `authorization`, which has to live until
    // Check returns.
    if (authorization.size() > 7 && authorization.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0)
        offered = std::string_view(authorization.constData() + 7, static_cast<std::size_t>(authorization.size() - 7));
    const Access access = desk_.Check(offered);
    const std::string verb = path.size() == 3 ? "stop" : path[4];
    // Builds the reply for a command taken or refused, so both have the same shape; a refusal adds
    // the error and takes its status from the code. The fixture is given by its number from 1,
    // where the index counts from 0.
    const auto answer = [&](const CommandAnswer& a, std::optional<std::size_t> fixture) {
        records::JsonObject body;
        body.Bytes("command", verb);
        if (fixture) body.Integer("fixture", static_cast<std::int64_t>(*fixture + 1));
        body.Bool("taken", a.taken);
        if (!a.taken) {
            records::JsonObject error;
            body.Object("error", error.Bytes("code", a.code).Text("text", a.text));
        }
        Reply reply;
        reply.status = a.taken ? 200 : StatusOf(a.code);
        reply.body = Bytes(Envelope(source_).Merge(body).Line());
        return reply;
    };
    if (access != Access::Granted) return answer(CommandDesk::Refusal(access), std::nullopt);
    const std::string peer = PeerOf(socket);
    if (verb == "stop") return answer(desk_.Run(StopStation{}, "STOP", peer, "http"), std::nullopt);

    const auto index = FixtureNamed(source_.Model(), path[3]);
    if (!index) return answer({false, "unknown-fixture", "no fixture " + path[3]}, std::nullopt);
    // The model is used without a null test, on the strength of FixtureNamed having just found an
    // index in it.
    const std::string name = std::to_string(*index + 1) + " (" + source_.Model()->Fixtures()[*index].Name() + ")";
    if (verb == "hold") return answer(desk_.Run(HoldFixture{*index}, "HOLD " + name, peer, "http"), index);
    if (verb == "resume") return answer(desk_.Run(ResumeFixture{*index}, "RESUME " + name, peer, "http"), index);
    if (verb == "release") {
        // {"by": "the technician's name"}
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(request.body(), &error);
        const QJsonObject object = document.object();
        // Exactly one field, "by", and a string: an extra field is refused rather than ignored.
        if (error.error != QJsonParseError::NoError || !document.isObject() || object.size() != 1 ||
            !object.value("by").isString())
            return answer({false, "bad-request", "the body is a JSON object: {\"by\": \"the technician's name\"}"}, index);
        const QByteArray by = object.value("by").toString().toUtf8();
        const std::string who(by.constData(), static_cast<std::size_t>(by.size()));
        return answer(desk_.Run(ReleaseFixture{*index, who}, "RELEASE " + name + " by " + who, peer, "http"), index);
    }

    // The verb left over is "start". The unit is optional: a blank body or {} leaves it empty, and
    // the description for the desk then has no unit= part.
    StartUnit start{*index, {}};
    if (!request.body().trimmed().isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(request.body(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return answer({false, "bad-request", "the body is a JSON object: {\"unit\": \"SN123\"}"}, index);
        const QJsonObject object = document.object();
        for (const QString& key : object.keys())
            if (key != "unit") return answer({false, "bad-request", "no such field: " + key.toStdString()}, index);
        if (object.contains("unit")) {
            const QJsonValue unit = object.value("unit");
            // A value that is no string, such as 123 without quotes, becomes an empty string here
            // and is left to ValidUnit with the rest.
            start.unit = unit.isString() ? unit.toString().toStdString() : std::string();
            if (!ValidUnit(start.unit))
                return answer({false, "bad-request", "a unit is 1 to 64 visible ASCII characters"}, index);
        }
    }
    const std::string what = "START " + name + (start.unit.empty() ? "" : " unit=" + start.unit);
    return answer(desk_.Run(start, what, peer, "http"), index);
}

// Writes the status line, the headers and the body in that order, as HTTP needs them. The
// connection is closed when the reply asks for it or the client's Connection header contains
// "close".
void HttpFront::Send(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply) {
    const bool close = reply.close || request.value("connection").toLower().contains("close");
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader("Content-Type", reply.type);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    if (reply.type.startsWith("text/html")) {
        responder.writeHeader("Content-Security-Policy", kPagePolicy);
        responder.writeHeader("Referrer-Policy", "no-referrer");
    }
    if (!reply.allow.isEmpty()) responder.writeHeader("Allow", reply.allow);
    // HTTP requires a 401 to name the scheme the client should use.
    if (reply.status == 401) responder.writeHeader("WWW-Authenticate", "Bearer");
    if (close) responder.writeHeader("Connection", "close");
    responder.writeBody(reply.body);
    socket->flush();  // now, not on the loop's next turn
    // Looked at after the flush, so bytesToWrite counts what the system has not yet taken. A
    // connection that stays open with more than kMostUnsentBytes waiting is aborted, since its
    // client is not reading; one that closes is left to CloseAfterWrite instead.
    if (close) CloseAfterWrite(socket);
    else if (socket->bytesToWrite() > static_cast<qint64>(kMostUnsentBytes)) socket->abort();
}

}  // namespace station::service
