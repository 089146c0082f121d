#pragma once
// The station's network service: the HTTP service (page, API, event stream,
// metrics, commands) and the control port, on the station's own event loop,
// reading only what its ServiceSource offers and commanding only through it.
//
//   StationService service(source, options);
//   std::string problem;
//   if (!service.Start(problem)) { print problem; exit 3; }
//   for (const std::string& line : service.StartLines()) print line;
//
// Nothing it does waits: every request is answered from the model as it is,
// and a client that is slow, silent or floods is held to ServiceLimits.h.
#include <QObject>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/service/ServiceOptions.h"
#include "station/service/ServiceSource.h"

namespace station::service {

class CommandDesk;
class ConnectionGuard;
class ControlPort;
class EventStream;
class HttpFront;
class Tally;
class Token;

class StationService : public QObject {
    Q_OBJECT
public:
    StationService(ServiceSource& source, ServiceOptions options, QObject* parent = nullptr);
    ~StationService() override;

    /// Listens on the HTTP port (and the control port), with the options'
    /// certificate, and makes or reads the token. False with the reason in
    /// `problem` (a port that cannot be bound, an address that is none, a
    /// certificate or key that cannot be read, a token file refused); then
    /// nothing listens and no token file is left.
    bool Start(std::string& problem);

    /// What the station says at its start, a line each: where the service
    /// and the control port listen, where the token is (its path only), and
    /// when it takes no command, why.
    const std::vector<std::string>& StartLines() const { return startLines_; }

    /// The ports bound (the options' port 0 gives a free one); 0 for none.
    quint16 HttpPort() const;
    quint16 ControlPortNumber() const;
    /// "http://127.0.0.1:8080/", "https://[::1]:8443/"; "" with no HTTP service.
    std::string Url() const;
    /// The token's file ("" before Start).
    std::string TokenPath() const;
    /// Every command is refused: the service listens beyond loopback
    /// without TLS.
    bool ReadingOnly() const { return readingOnly_; }
    const ServiceOptions& Options() const { return options_; }
    bool Tls() const { return tls_.has_value(); }

private:
    bool LoadTls(std::string& problem);
    std::string Metrics() const;

    ServiceSource& source_;
    ServiceOptions options_;
    std::optional<QSslConfiguration> tls_;
    bool readingOnly_ = false;
    std::unique_ptr<Token> token_;
    std::unique_ptr<ConnectionGuard> guard_;
    std::unique_ptr<CommandDesk> desk_;
    std::unique_ptr<Tally> tally_;
    std::unique_ptr<EventStream> events_;
    std::unique_ptr<HttpFront> http_;
    std::unique_ptr<ControlPort> control_;
    QTcpServer* httpServer_ = nullptr;  // the HTTP library's
    QHostAddress httpAddress_;
    std::vector<std::string> startLines_;
};

}  // namespace station::service
