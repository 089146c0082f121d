#pragma once
// The control port: the line protocol of ControlLine.h on a TCP port of its
// own (over TLS with the service's certificate), for test equipment that
// speaks with a socket. A connection says AUTH with the station's token
// before its first command; RESULT and EVENTS read and need none. A line
// over kMostLineBytes, or none for kIdleTimeout (unless the connection has
// asked for EVENTS), gets its ERR and the connection is closed.
#include <QObject>
#include <QTcpServer>
#include <memory>
#include <string>
#include <vector>

#include "station/service/CommandDesk.h"
#include "station/service/ConnectionGuard.h"
#include "station/service/ServiceSource.h"

class QSslConfiguration;

namespace station::service {

class ControlPort : public QObject {
    Q_OBJECT
public:
    ControlPort(ServiceSource& source, CommandDesk& desk, ConnectionGuard& guard, QObject* parent = nullptr);
    ~ControlPort() override;

    /// Listens on `address`:`port` (TLS with `tls`), or says why not.
    bool Listen(const QHostAddress& address, quint16 port, const QSslConfiguration* tls, std::string& problem);
    quint16 Port() const;

private:
    struct Session;
    void OnConnections();
    void OnRead(Session& session);
    void Handle(Session& session, const std::string& line);
    void Answer(Session& session, const std::string& line);
    void End(Session& session, const std::string& line);
    void OnUnitEnded(quint64 sequence);
    void Tidy();

    ServiceSource& source_;
    CommandDesk& desk_;
    ConnectionGuard& guard_;
    QTcpServer* server_ = nullptr;
    std::vector<std::unique_ptr<Session>> sessions_;
    bool tidyPosted_ = false;
};

}  // namespace station::service
