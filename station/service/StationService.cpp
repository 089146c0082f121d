/*
 * Puts the network service together and takes it down. Start checks the options, loads TLS,
 * decides whether commands can be taken at all, then builds the token, the command desk, the
 * tally, the event stream and the HTTP front, and opens the ports. HTTP and control port share one
 * ConnectionGuard, so the connection limit covers both, and one CommandDesk. The remaining methods
 * report what Start set up, and Metrics gathers the figures for each scrape.
 */
#include "station/service/StationService.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include "ravezo1r/Version.h"
#include "station/service/ApiJson.h"
#include "station/service/CommandDesk.h"
#include "station/service/ConnectionGuard.h"
#include "station/service/ControlPort.h"
#include "station/service/EventStream.h"
#include "station/service/HttpFront.h"
#include "station/service/Metrics.h"
#include "station/service/ServiceServers.h"
#include "station/service/Token.h"

namespace station::service {
namespace {

// Only a literal IP address passes; a host name such as "localhost" is refused with the reason in
// `problem`. Empty text means 127.0.0.1.
std::optional<QHostAddress> AddressOf(const std::string& text, std::string& problem) {
    if (text.empty()) return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(text))) {
        problem = "not an IP address to listen on: " + text;
        return std::nullopt;
    }
    return address;
}

std::string Endpoint(const QHostAddress& address, quint16 port) {
    const std::string host = address.toString().toStdString();
    return (address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

}  // namespace

StationService::StationService(ServiceSource& source, ServiceOptions options, QObject* parent)
    : QObject(parent), source_(source), options_(std::move(options)) {}

StationService::~StationService() {
    // The library's sockets go before what their answers are made of.
    http_.reset();
    control_.reset();
}

// True with tls_ left empty means plain service was asked for, since neither file is named. tls_
// is set only at the very end, after certificate and key have both been read, so a failure never
// leaves a half-filled configuration.
bool StationService::LoadTls(std::string& problem) {
    if (options_.certificate.empty() && options_.key.empty()) return true;
    if (options_.certificate.empty() || options_.key.empty()) {
        problem = "TLS needs both a certificate and its key";
        return false;
    }
    if (!QSslSocket::supportsSsl()) {
        problem = "TLS is not available: no TLS library was found";
        return false;
    }
    const auto certificates = QSslCertificate::fromPath(QString::fromStdString(options_.certificate));
    if (certificates.isEmpty()) {
        problem = "cannot read a PEM certificate from " + options_.certificate;
        return false;
    }
    QFile keyFile(QString::fromStdString(options_.key));
    if (!keyFile.open(QIODevice::ReadOnly)) {
        problem = "cannot read the key " + options_.key + ": " + keyFile.errorString().toStdString();
        return false;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key(pem, QSsl::Rsa);
    // QSslKey has to be told the algorithm and is null when the PEM does not fit it, so RSA is
    // tried first, then EC. No passphrase is given, so an encrypted key ends as null too.
    if (key.isNull()) key = QSslKey(pem, QSsl::Ec);
    if (key.isNull()) {
        problem = "cannot read a PEM private key (RSA or EC, not encrypted) from " + options_.key;
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(certificates);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // Clients are not asked for a certificate of their own; what lets them command is the
    // station's token.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls_ = tls;
    return true;
}

// Addresses and TLS are checked before anything is made, so a bad option fails before a token or a
// port exists. The parts are held in locals until both ports listen: an early return destroys
// them, and the bound HTTP server goes with the HttpFront.
bool StationService::Start(std::string& problem) {
    if (!options_.http && !options_.controlPort) {
        problem = "the service has neither an HTTP port nor a control port";
        return false;
    }
    const auto httpAddress = AddressOf(options_.httpAddress, problem);
    if (!httpAddress) return false;
    std::optional<QHostAddress> controlAddress;
    if (options_.controlPort && !(controlAddress = AddressOf(options_.controlAddress, problem))) return false;
    if (!LoadTls(problem)) return false;

    // What a client sends wrong is answered to it; the libraries' warnings
    // of it would let any client write to the station's standard error.
    QLoggingCategory::setFilterRules("qt.httpserver*.warning=false\nqt.websockets*.warning=false");
    guard_ = std::make_unique<ConnectionGuard>();
    // Lets the guard, which answers some clients without the HTTP front, use the API's own form of
    // error body.
    guard_->answerBody = [this](std::string_view code, std::string_view text) {
        return ErrorAnswer(source_, code, text);
    };
    // Beyond loopback a token would cross the network in the clear.
    const bool beyondLoopback =
        (options_.http && !httpAddress->isLoopback()) || (controlAddress && !controlAddress->isLoopback());
    readingOnly_ = beyondLoopback && !tls_;
    std::unique_ptr<Token> token;
    if (!readingOnly_) {
        token = options_.tokenFile.empty() ? Token::Make(problem) : Token::FromFile(options_.tokenFile, problem);
        if (!token) return false;
    }
    auto desk = std::make_unique<CommandDesk>(source_, token.get(), readingOnly_);
    auto tally = std::make_unique<Tally>(source_);
    auto events = std::make_unique<EventStream>(source_);
    auto http = std::make_unique<HttpFront>(source_, *guard_, *desk, [this] { return Metrics(); });

    ConnectionGuard& guard = *guard_;
    QTcpServer* httpServer = nullptr;
    if (options_.http) {
        // Made without a parent because bind() hands the server to the HttpFront; httpServer_ is
        // therefore a plain pointer that must not be deleted here. It must already be listening
        // when bound.
        httpServer = Listen(
            guard, Farewell::Http, [&guard](QTcpSocket* socket) { guard.WatchHttp(socket); },
            tls_ ? &*tls_ : nullptr, *httpAddress, options_.httpPort, "HTTP service", problem, nullptr);
        if (!httpServer) return false;
        http->bind(httpServer);
    }
    EventStream* stream = events.get();
    HttpFront* front = http.get();
    // One signal may stand for several waiting sockets, so the loop empties the queue. With the
    // stream as context, the connection ends when the stream is destroyed.
    connect(front, &QAbstractHttpServer::newWebSocketConnection, stream, [front, stream] {
        while (front->hasPendingWebSocketConnections()) stream->Add(front->nextPendingWebSocketConnection());
    });
    std::unique_ptr<ControlPort> control;
    if (options_.controlPort) {
        control = std::make_unique<ControlPort>(source_, *desk, *guard_);
        if (!control->Listen(*controlAddress, *options_.controlPort, tls_ ? &*tls_ : nullptr, problem)) return false;
    }

    // Moving a unique_ptr leaves its object where it is, so the references and raw pointers handed
    // out above (the desk's token, the front's desk, the stream in the lambda) stay good.
    token_ = std::move(token);
    desk_ = std::move(desk);
    tally_ = std::move(tally);
    events_ = std::move(events);
    http_ = std::move(http);
    control_ = std::move(control);
    httpServer_ = httpServer;
    httpAddress_ = *httpAddress;

    if (httpServer_)
        startLines_.push_back("service " + Url() + " (the page; the API under /api/v1/, the metrics at /metrics)");
    if (control_)
        startLines_.push_back("control port " + Endpoint(*controlAddress, control_->Port()) + (tls_ ? " (TLS)" : ""));
    if (readingOnly_)
        startLines_.push_back(
            "the service listens beyond loopback without TLS: it serves reading only and refuses every command "
            "(give it a certificate and key to take commands)");
    else
        startLines_.push_back("commands need the station's token, in " + token_->Path());
    return true;
}

// Asks the socket rather than the options, so that an option of port 0 yields the port the system
// chose.
quint16 StationService::HttpPort() const { return httpServer_ ? httpServer_->serverPort() : 0; }

quint16 StationService::ControlPortNumber() const { return control_ ? control_->Port() : 0; }

std::string StationService::Url() const {
    if (!httpServer_) return {};
    return std::string(tls_ ? "https://" : "http://") + Endpoint(httpAddress_, HttpPort()) + "/";
}

std::string StationService::TokenPath() const { return token_ ? token_->Path() : std::string(); }

// Called by the HttpFront through the lambda given in Start. guard_ and tally_ are used unchecked,
// so it must run only after Start has moved the parts into the members.
std::string StationService::Metrics() const {
    ServiceFigures figures;
    figures.connections = guard_->Open();
    figures.streams = events_ ? events_->Clients() : 0;
    figures.turnedAway = guard_->TurnedAway();
    figures.closed = guard_->Closed();
    figures.events = events_ ? events_->Sent() : 0;
    return MetricsText(source_, *tally_, figures, kToolVersion);
}

}  // namespace station::service
