/*
 * Serves the line protocol over TCP, with one Session for each connection. OnRead cuts the
 * incoming bytes into lines, Handle parses each and either reads from the model or passes a
 * command to the desk, and Answer writes the reply. End sends a last line and closes the
 * connection. Units that end reach the sessions that asked for EVENTS through OnUnitEnded.
 * Sessions are referred to by the slots running on them, so Tidy removes them later, from the
 * event loop.
 */
#include "station/service/ControlPort.h"

#include <QPointer>
#include <QTimer>

#include "station/service/ApiJson.h"
#include "station/service/ControlLine.h"
#include "station/service/ServiceLimits.h"
#include "station/service/ServiceServers.h"

namespace station::service {

using namespace control;

struct ControlPort::Session {
    QPointer<QTcpSocket> socket;
    std::string peer;
    bool authorised = false;
    bool events = false;
    bool ended = false;
    int wrongTokens = 0;
    QTimer idle;
    // Receiver of the session's connections: destroying the session disconnects the lambdas that
    // hold a reference to it.
    QObject context;
};

namespace {

constexpr int kMostWrongTokens = 3;

}  // namespace

ControlPort::ControlPort(ServiceSource& source, CommandDesk& desk, ConnectionGuard& guard, QObject* parent)
    : QObject(parent), source_(source), desk_(desk), guard_(guard) {
    connect(&source_, &ServiceSource::UnitEnded, this, &ControlPort::OnUnitEnded);
}

ControlPort::~ControlPort() = default;

bool ControlPort::Listen(const QHostAddress& address, quint16 port, const QSslConfiguration* tls,
                         std::string& problem) {
    const Admitted admitted = [this](QTcpSocket* socket) {
        socket->setReadBufferSize(static_cast<qint64>(kReadBuffer));
        // The guard only counts these sockets. Their idle time and line length are kept by the
        // Session.
        guard_.Count(socket);
    };
    // Qualified, because the member Listen would otherwise hide the namespace's function.
    server_ = service::Listen(guard_, Farewell::ControlLine, admitted, tls, address, port, "control port", problem, this);
    if (!server_) return false;
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &ControlPort::OnConnections);
    return true;
}

quint16 ControlPort::Port() const { return server_ ? server_->serverPort() : 0; }

void ControlPort::OnConnections() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto owned = std::make_unique<Session>();
        // Stays valid as sessions_ grows, since the object is on the heap and only its pointer
        // moves.
        Session& s = *owned;
        s.socket = socket;
        s.peer = PeerOf(socket);
        s.idle.setSingleShot(true);
        s.idle.setInterval(kIdleTimeout);
        connect(&s.idle, &QTimer::timeout, &s.context, [this, &s] { End(s, ErrLine("timeout", "no command in 10 s")); });
        connect(socket, &QIODevice::readyRead, &s.context, [this, &s] { OnRead(s); });
        connect(socket, &QAbstractSocket::disconnected, &s.context, [this, &s] {
            s.ended = true;
            s.socket->deleteLater();
            Tidy();
        });
        s.idle.start();
        sessions_.push_back(std::move(owned));
        // Bytes that came before readyRead was connected raised no signal here, so they are read
        // now. The session is already in sessions_ by then.
        if (socket->bytesAvailable() > 0) OnRead(s);
    }
}

void ControlPort::OnRead(Session& s) {
    // One readyRead can bring several lines, and handling one may end the session, so both
    // conditions are tested again before each line.
    while (!s.ended && s.socket) {
        if (!s.socket->canReadLine()) {
            if (static_cast<std::size_t>(s.socket->bytesAvailable()) > kMostLineBytes)
                End(s, ErrLine("too-long", "a line is at most 4096 bytes"));
            return;
        }
        // The two extra bytes are room for "\r\n" after a line of full length. A read that does
        // not end in '\n' has therefore met a longer line.
        const QByteArray read = s.socket->readLine(static_cast<qint64>(kMostLineBytes) + 2);
        if (!read.endsWith('\n')) {
            End(s, ErrLine("too-long", "a line is at most 4096 bytes"));
            return;
        }
        std::string line(read.constData(), static_cast<std::size_t>(read.size() - 1));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line of 4097 bytes closed by '\n' alone fits the 4098 bytes read above, so its length
        // still has to be checked.
        if (line.size() > kMostLineBytes) {
            End(s, ErrLine("too-long", "a line is at most 4096 bytes"));
            return;
        }
        // Only a whole line restarts the time, not single bytes. This comes before Handle so that
        // EVENTS can stop the timer for good.
        if (!s.events) s.idle.start();
        Handle(s, line);
    }
}

void ControlPort::Handle(Session& s, const std::string& line) {
    const Parsed parsed = ParseLine(line);
    if (!parsed.request) {
        Answer(s, ErrLine(parsed.code, parsed.problem));
        return;
    }
    const StationModel* model = source_.Model();
    const auto fixture = [&](const std::string& name) { return FixtureNamed(model, name); };
    const auto unknown = [&](const std::string& name) {
        const std::size_t count = model ? model->Fixtures().size() : 0;
        Answer(s, ErrLine("unknown-fixture",
                          "no fixture " + name + " (the station has " + std::to_string(count) + ")"));
    };
    const auto reply = [&](const CommandAnswer& a) { Answer(s, a.taken ? "OK\n" : ErrLine(a.code, a.text)); };
    // Dereferences model, so it is called only once fixture() has given an index.
    const auto named = [&](std::size_t i) {
        return std::to_string(i + 1) + " (" + model->Fixtures()[i].Name() + ")";
    };
    // A command needs the AUTH of this connection; reading only, none is taken.
    const auto allowed = [&]() {
        const Access access = desk_.ReadingOnly() ? Access::ReadingOnly
                              : s.authorised      ? Access::Granted
                                                  : Access::NoToken;
        if (access != Access::Granted) reply(CommandDesk::Refusal(access));
        return access == Access::Granted;
    };
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Auth>) {
                const Access access = desk_.Check(r.token);
                // Overwritten on every AUTH: a wrong token also takes away what an earlier right
                // one gave.
                s.authorised = access == Access::Granted;
                if (s.authorised) return Answer(s, "OK\n");
                // A success does not reset the count, so wrong, wrong, right, wrong closes the
                // connection at the fourth AUTH. Refusals for reading only are not counted.
                if (access == Access::WrongToken && ++s.wrongTokens >= kMostWrongTokens)
                    return End(s, ErrLine("unauthorized", "that is not the station's token; closing"));
                reply(CommandDesk::Refusal(access));
            } else if constexpr (std::is_same_v<R, Result>) {
                const auto i = fixture(r.fixture);
                if (!i) return unknown(r.fixture);
                // A unit in flight answers BUSY even when an earlier result exists.
                Answer(s, ResultLine(LastResultOf(source_, *i), model->Fixtures()[*i].InFlight()));
            } else if constexpr (std::is_same_v<R, Events>) {
                s.events = true;
                s.idle.stop();
                Answer(s, "OK\n");
            } else if constexpr (std::is_same_v<R, Stop>) {
                if (allowed()) reply(desk_.Run(StopStation{}, "STOP", s.peer, "control port"));
            } else {
                // Asked before the fixture is looked up, so a sender without access gets the
                // refusal whether or not the fixture exists.
                if (!allowed()) return;
                const auto i = fixture(r.fixture);
                if (!i) return unknown(r.fixture);
                if constexpr (std::is_same_v<R, Start>) {
                    // An empty unit means none was given and is let through; ValidUnit alone would
                    // refuse it.
                    if (!r.unit.empty() && !ValidUnit(r.unit))
                        return Answer(s, ErrLine("bad-command", "a unit is 1 to 64 visible ASCII characters"));
                    reply(desk_.Run(StartUnit{*i, r.unit}, "START " + named(*i) + (r.unit.empty() ? "" : " unit=" + r.unit),
                                    s.peer, "control port"));
                } else if constexpr (std::is_same_v<R, Hold>) {
                    reply(desk_.Run(HoldFixture{*i}, "HOLD " + named(*i), s.peer, "control port"));
                } else if constexpr (std::is_same_v<R, Release>) {
                    reply(desk_.Run(ReleaseFixture{*i, r.by}, "RELEASE " + named(*i) + " by " + r.by, s.peer,
                                    "control port"));
                } else {
                    // Resume is the one type of Request left for this branch. A new type with a
                    // fixture would land here too, and needs its own branch above.
                    reply(desk_.Run(ResumeFixture{*i}, "RESUME " + named(*i), s.peer, "control port"));
                }
            }
        },
        *parsed.request);
}

void ControlPort::Answer(Session& s, const std::string& line) {
    if (s.ended || !s.socket) return;
    // A client that does not read lets its answers pile up. Past kMostUnsentBytes it is cut off at
    // once, as a farewell line would only join the queue. ended is set before abort, which can
    // emit disconnected during the call.
    if (s.socket->bytesToWrite() > static_cast<qint64>(kMostUnsentBytes)) {
        s.ended = true;
        s.socket->abort();
        return;
    }
    s.socket->write(line.data(), static_cast<qint64>(line.size()));
    s.socket->flush();  // now, not on the loop's next turn
}

void ControlPort::End(Session& s, const std::string& line) {
    // Written first, because Answer sends nothing once ended is set. Answer may itself end the
    // session, hence the test that follows.
    Answer(s, line);
    if (s.ended || !s.socket) return;
    s.ended = true;
    s.idle.stop();
    guard_.NoteClosed();
    // Only readyRead is disconnected. The disconnected signal must still arrive, as it deletes the
    // socket and calls Tidy.
    QObject::disconnect(s.socket, &QIODevice::readyRead, &s.context, nullptr);
    CloseAfterWrite(s.socket);
}

void ControlPort::OnUnitEnded(quint64 sequence) {
    // The signal carries only a sequence number, so the unit is looked up among the kept ones; if
    // it is not there, no event goes out.
    for (const UnitResult& unit : source_.Units().Units()) {
        if (unit.sequence != sequence) continue;
        const std::string line = EventLine(unit);
        for (auto& s : sessions_)
            if (s->events) Answer(*s, line);
        return;
    }
}

void ControlPort::Tidy() {
    // Several sessions closing in the same turn of the loop share one posted clean-up.
    if (tidyPosted_) return;
    tidyPosted_ = true;
    // Not while a session's own slot runs: later, from the loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            tidyPosted_ = false;
            // An ended session whose socket is still sending its last line stays; its disconnected
            // signal calls Tidy again.
            std::erase_if(sessions_, [](const std::unique_ptr<Session>& s) {
                return s->ended && (!s->socket || s->socket->state() == QAbstractSocket::UnconnectedState);
            });
        },
        Qt::QueuedConnection);
}

}  // namespace station::service
