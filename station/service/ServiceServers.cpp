/*
 * Listening sockets that ask the ConnectionGuard for room at each new descriptor. With room, the
 * socket is given to the admitted callback and goes on to whoever takes the server's connections.
 * Without, TurnAway notes it and either closes the descriptor at once or sends a short answer
 * first. Listen builds the plain or the TLS kind and hands it back only once it is listening.
 */
#include "station/service/ServiceServers.h"

#include <unistd.h>

#include <optional>

#include "station/service/ServiceLimits.h"

namespace station::service {
namespace {

// The 32 here and in kBusyText is written out by hand, so a change of kMostConnections needs both
// texts changed too.
constexpr char kControlBusy[] = "ERR too-many-connections 32 connections are open already\n";
// Turned-away connections still taking their answer, at most; beyond, a
// flood of them is closed unanswered.
int farewells = 0;

constexpr char kBusyText[] = "32 connections are open already";

void TurnAway(ConnectionGuard& guard, qintptr handle, std::optional<Farewell> farewell, QObject* parent) {
    guard.NoteTurnedAway();
    // Until a socket takes the descriptor over, closing it is up to this function, here and when
    // setSocketDescriptor fails below.
    if (!farewell || farewells >= kMostConnections) {
        ::close(static_cast<int>(handle));
        return;
    }
    auto* socket = new QTcpSocket(parent);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        ::close(static_cast<int>(handle));
        return;
    }
    ++farewells;
    // Counted only once the socket holds the descriptor, and given back when the socket is
    // destroyed, however that comes about, so the count cannot drift.
    QObject::connect(socket, &QObject::destroyed, [] { --farewells; });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    const std::string text = *farewell == Farewell::Http
                                 ? guard.HttpAnswer(503, "Service Unavailable", "too-many-connections", kBusyText)
                                 : std::string(kControlBusy);
    socket->write(text.data(), static_cast<qint64>(text.size()));
    CloseAfterWrite(socket);
    // A backstop of 2000 ms for a client that never lets the connection end. The socket is the
    // timer's context, so nothing fires if it is gone sooner.
    QTimer::singleShot(2 * kFarewell, socket, &QObject::deleteLater);
}

}  // namespace

PlainServer::PlainServer(ConnectionGuard& guard, Farewell farewell, Admitted admitted, QObject* parent)
    : QTcpServer(parent), guard_(guard), farewell_(farewell), admitted_(std::move(admitted)) {}

void PlainServer::incomingConnection(qintptr handle) {
    if (!guard_.HasRoom()) {
        TurnAway(guard_, handle, farewell_, this);
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        ::close(static_cast<int>(handle));
        return;
    }
    // The callback comes before addPendingConnection, so that the guard's watch is in place when
    // the library can first take the socket.
    admitted_(socket);
    addPendingConnection(socket);
}

TlsServer::TlsServer(ConnectionGuard& guard, Admitted admitted, QObject* parent)
    : QSslServer(parent), guard_(guard) {
    // A client that connects but never completes its handshake is dropped after the same 10 s that
    // a silent connection gets.
    setHandshakeTimeout(static_cast<int>(kIdleTimeout.count()));
    // The socket is made in QSslServer::incomingConnection; it is watched
    // from its handshake on, before the library sees its first request.
    connect(this, &QSslServer::startedEncryptionHandshake, this,
            [admitted = std::move(admitted)](QSslSocket* socket) { admitted(socket); });
}

void TlsServer::incomingConnection(qintptr handle) {
    if (!guard_.HasRoom()) {
        TurnAway(guard_, handle, std::nullopt, this);
        return;
    }
    QSslServer::incomingConnection(handle);
}

// With `tls` set, `farewell` has no effect, since a TlsServer turns connections away unanswered.
// With a null `parent`, the caller owns the server returned.
QTcpServer* Listen(ConnectionGuard& guard, Farewell farewell, Admitted admitted, const QSslConfiguration* tls,
                   const QHostAddress& address, quint16 port, const std::string& what, std::string& problem,
                   QObject* parent) {
    QTcpServer* server = nullptr;
    if (tls) {
        auto* tlsServer = new TlsServer(guard, std::move(admitted), parent);
        tlsServer->setSslConfiguration(*tls);
        server = tlsServer;
    } else {
        server = new PlainServer(guard, farewell, std::move(admitted), parent);
    }
    if (!server->listen(address, port)) {
        problem = "cannot listen on " + address.toString().toStdString() + ":" + std::to_string(port) + " for the " +
                  what + ": " + server->errorString().toStdString();
        // Deleted only after errorString() has gone into `problem`, as the text belongs to the
        // server.
        delete server;
        return nullptr;
    }
    return server;
}

}  // namespace station::service
