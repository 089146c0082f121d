#pragma once
// The service's listening sockets, plain or TLS, which admit a connection
// only while the ConnectionGuard has room; a connection turned away is told
// so where the protocol allows it (an HTTP 503, an ERR line) and closed. The
// HTTP library takes its connections from these (QAbstractHttpServer::bind).
#include <QSslServer>
#include <QTcpServer>
#include <functional>
#include <string>

#include "station/service/ConnectionGuard.h"

namespace station::service {

/// What a connection turned away is told before it is closed (nothing over
/// TLS, whose handshake has not been made).
enum class Farewell { Http, ControlLine };

/// Called with each connection admitted, before anyone else sees it.
using Admitted = std::function<void(QTcpSocket*)>;

class PlainServer : public QTcpServer {
    Q_OBJECT
public:
    PlainServer(ConnectionGuard& guard, Farewell farewell, Admitted admitted, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr handle) override;

private:
    ConnectionGuard& guard_;
    Farewell farewell_;
    Admitted admitted_;
};

class TlsServer : public QSslServer {
    Q_OBJECT
public:
    TlsServer(ConnectionGuard& guard, Admitted admitted, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr handle) override;

private:
    ConnectionGuard& guard_;
};

/// A server of the one kind or the other, listening on `address`:`port`;
/// none with the reason in `problem` ("cannot listen on 127.0.0.1:8080: The
/// address is in use").
QTcpServer* Listen(ConnectionGuard& guard, Farewell farewell, Admitted admitted, const QSslConfiguration* tls,
                   const QHostAddress& address, quint16 port, const std::string& what, std::string& problem,
                   QObject* parent);

}  // namespace station::service
