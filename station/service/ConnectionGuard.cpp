/*
 * Keeps a list of open sockets and, for the HTTP ones, a timer and a byte count that decide when
 * to cut a connection off. WatchHttp ties both to OnIdle and OnRead, RequestDone sets them back
 * after each whole request, and Streaming takes the socket out of both checks. Whatever exceeds a
 * limit goes through Refuse, which answers and then closes by CloseAfterWrite. Closed sockets stay
 * listed until Open or HasRoom next prunes them.
 */
#include "station/service/ConnectionGuard.h"

#include <algorithm>
#include <string>

#include "station/service/ServiceLimits.h"

namespace station::service {

struct ConnectionGuard::Watched {
    QPointer<QTcpSocket> socket;
    bool http = false;
    bool streaming = false;
    qint64 pending = 0;      // bytes of the request arriving
    qint64 unreadAfter = 0;  // what the library left unread after its last look
    QTimer idle;
    // The lambdas of WatchHttp hold a reference to this object. With context as their receiver
    // they are disconnected when it is destroyed, so none runs on a dead one.
    QObject context;  // ends this one's connections with it
};

ConnectionGuard::ConnectionGuard(QObject* parent) : QObject(parent) {}

ConnectionGuard::~ConnectionGuard() = default;

void CloseAfterWrite(QTcpSocket* socket) {
    if (!socket) return;
    socket->disconnectFromHost();
    QPointer<QTcpSocket> guarded(socket);
    // The socket is the timer's context, so the call is dropped if the socket is deleted before
    // kFarewell is over.
    QTimer::singleShot(kFarewell, socket, [guarded] {
        if (guarded && guarded->state() != QAbstractSocket::UnconnectedState) guarded->abort();
    });
}

std::string PeerOf(QTcpSocket* socket) {
    QHostAddress address = socket->peerAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) address = QHostAddress(v4);
    return address.toString().toStdString();
}

std::string ConnectionGuard::HttpAnswer(int status, const char* reason, std::string_view code,
                                        std::string_view text) const {
    // The fallback body takes code and text unescaped, so they must hold no quote or backslash.
    const std::string body = answerBody ? answerBody(code, text)
                                        : R"({"api":1,"error":{"code":")" + std::string(code) + R"(","text":")" +
                                              std::string(text) + "\"}}\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void ConnectionGuard::Prune() {
    std::erase_if(watched_, [](const std::unique_ptr<Watched>& w) {
        return !w->socket || w->socket->state() == QAbstractSocket::UnconnectedState;
    });
}

bool ConnectionGuard::HasRoom() { return Open() < kMostConnections; }

int ConnectionGuard::Open() {
    Prune();
    return static_cast<int>(watched_.size());
}

ConnectionGuard::Watched* ConnectionGuard::Find(QTcpSocket* socket) {
    for (auto& w : watched_)
        if (w->socket == socket) return w.get();
    return nullptr;
}

void ConnectionGuard::Count(QTcpSocket* socket) {
    auto w = std::make_unique<Watched>();
    w->socket = socket;
    watched_.push_back(std::move(w));
}

void ConnectionGuard::WatchHttp(QTcpSocket* socket) {
    auto owned = std::make_unique<Watched>();
    // The reference stays good when watched_ grows, as the vector moves the pointers and not the
    // objects.
    Watched& w = *owned;
    w.socket = socket;
    w.http = true;
    socket->setReadBufferSize(static_cast<qint64>(kReadBuffer));
    w.idle.setSingleShot(true);
    w.idle.setInterval(kIdleTimeout);
    connect(&w.idle, &QTimer::timeout, &w.context, [this, &w] { OnIdle(w); });
    connect(socket, &QIODevice::readyRead, &w.context, [this, &w] { OnRead(w); });
    // Arriving bytes do not restart this timer, only RequestDone does: a request sent in small
    // pieces still has one kIdleTimeout in all.
    w.idle.start();
    watched_.push_back(std::move(owned));
}

void ConnectionGuard::RequestDone(QTcpSocket* socket) {
    if (Watched* w = Find(socket)) {
        w->pending = 0;
        w->idle.start();
    }
}

void ConnectionGuard::Streaming(QTcpSocket* socket) {
    if (Watched* w = Find(socket)) {
        w->streaming = true;
        w->idle.stop();
    }
}

void ConnectionGuard::OnRead(Watched& w) {
    if (!w.socket || w.streaming) return;
    // Counted before the library reads: what it left unread last time was
    // counted then already.
    w.pending += std::max<qint64>(0, w.socket->bytesAvailable() - w.unreadAfter);
    if (w.pending > static_cast<qint64>(kMostRequestBytes)) {
        Refuse(w, 413, "request over 12288 bytes");
        return;
    }
    // Queued, so that it runs after the library's own slot for this readyRead has taken its bytes.
    // With 100 left unread and 300 more arriving, the next OnRead sees 400 available and adds just
    // 300 to pending.
    QMetaObject::invokeMethod(
        &w.context, [&w] { w.unreadAfter = w.socket ? w.socket->bytesAvailable() : 0; }, Qt::QueuedConnection);
}

void ConnectionGuard::OnIdle(Watched& w) {
    if (!w.socket || w.streaming || w.socket->state() != QAbstractSocket::ConnectedState) return;
    // Part of a request earns a 408; a connection that sent nothing since its last request is
    // closed without a word.
    if (w.pending > 0) {
        Refuse(w, 408, "no whole request in 10 s");
        return;
    }
    ++closed_;
    CloseAfterWrite(w.socket);
}

void ConnectionGuard::Refuse(Watched& w, int status, const char* why) {
    ++closed_;
    w.idle.stop();
    QTcpSocket* socket = w.socket;
    // The library hears nothing more on this connection; what came is dropped.
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    socket->readAll();
    const std::string answer = status == 413 ? HttpAnswer(413, "Payload Too Large", "too-large", why)
                                             : HttpAnswer(408, "Request Timeout", "timeout", why);
    socket->write(answer.data(), static_cast<qint64>(answer.size()));
    CloseAfterWrite(socket);
}

}  // namespace station::service
