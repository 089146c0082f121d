#pragma once
// The limits of the service's connections, enforced around Qt's HTTP
// library, which in 6.4 has none of its own: at most kMostConnections open of
// every kind together; an HTTP connection has kIdleTimeout for each request
// and kMostRequestBytes for it as it arrives; a stream (a WebSocket) is
// counted but not timed. Nothing here reads a request: it counts bytes and
// time, and answers what is over them with a fixed status.
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace station::service {

class ConnectionGuard : public QObject {
    Q_OBJECT
public:
    explicit ConnectionGuard(QObject* parent = nullptr);
    ~ConnectionGuard() override;

    /// Room for one more connection: fewer than kMostConnections are open.
    bool HasRoom();
    /// Connections open now.
    int Open();
    /// Counts `socket` until it closes.
    void Count(QTcpSocket* socket);
    /// Counts `socket` and holds it, as the HTTP library serves it, to
    /// kIdleTimeout per request (408, or closed when it sent nothing) and
    /// kMostRequestBytes per request (413). Call before the library sees it,
    /// so that its bytes are counted before the library takes them.
    void WatchHttp(QTcpSocket* socket);
    /// A whole request came on `socket`: the next one has its time and bytes.
    void RequestDone(QTcpSocket* socket);
    /// `socket` carries a stream now (a WebSocket): still counted, not timed.
    void Streaming(QTcpSocket* socket);

    /// The body of an answer the guard gives itself (an error's code and
    /// text), as every answer of the service has it.
    std::function<std::string(std::string_view code, std::string_view text)> answerBody;
    /// An HTTP answer of `status` with that body, closing the connection.
    std::string HttpAnswer(int status, const char* reason, std::string_view code, std::string_view text) const;

    /// Connections turned away for want of room, and closed for what they
    /// did (silent, over a size): for the service's metrics.
    std::uint64_t TurnedAway() const { return turnedAway_; }
    std::uint64_t Closed() const { return closed_; }
    void NoteTurnedAway() { ++turnedAway_; }
    void NoteClosed() { ++closed_; }

private:
    struct Watched;
    Watched* Find(QTcpSocket* socket);
    void Prune();
    void OnRead(Watched& w);
    void OnIdle(Watched& w);
    /// Answers `status` with `why` and closes: the library hears no more of it.
    void Refuse(Watched& w, int status, const char* why);

    std::vector<std::unique_ptr<Watched>> watched_;
    std::uint64_t turnedAway_ = 0, closed_ = 0;
};

/// Ends `socket` gently: what it was told goes out, then it closes; one that
/// does not take it within kFarewell is cut off.
void CloseAfterWrite(QTcpSocket* socket);

/// The address `socket` is connected from, an IPv4 one mapped into IPv6
/// given as IPv4: what the station's log names a command's sender by.
std::string PeerOf(QTcpSocket* socket);

}  // namespace station::service
