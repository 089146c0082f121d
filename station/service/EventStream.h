#pragma once
// The live event stream (a WebSocket at /api/v1/events): one JSON message a
// change, each with the envelope of every answer (api, started, running):
//   hello    on connecting and when the station (re)starts: the station and
//            every fixture, as GET /station and /fixtures give them
//   fixture  a fixture's state changed (anything but its gauge): the fixture
//   gauge    its gauge moved: at most once per kGaugePace per fixture
//   unit     a unit ended: its result, as in /units
//   warning  a fixture's warning began: check-fixture, port-error, record-error
//   station  the totals or the running changed: the station
// A client is pinged; one that answers nothing in kIdleTimeout, or leaves
// kMostUnsentBytes unread, is closed. What it sends is not read beyond that.
// A gauge due while the station's events flow goes with the next of them;
// its timer is for a gauge left due when they stop.
#include <QObject>
#include <QTimer>
#include <QWebSocket>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/service/ServiceSource.h"

namespace station::service {

class EventStream : public QObject {
    Q_OBJECT
public:
    explicit EventStream(ServiceSource& source, QObject* parent = nullptr);
    ~EventStream() override;

    /// A client's WebSocket, upgraded by the HTTP service on /api/v1/events.
    void Add(std::unique_ptr<QWebSocket> socket);
    int Clients() const { return static_cast<int>(clients_.size()); }
    /// Messages sent (to any client), for the metrics and the tests.
    std::uint64_t Sent() const { return sent_; }

private:
    struct Client;
    using SteadyClock = std::chrono::steady_clock;

    void OnChanged();
    // What a station message was last sent for: its start, whether it
    // runs, its counts (not the clock's figures, which go along with them).
    struct Shown {
        std::optional<std::chrono::system_clock::time_point> started;
        bool running = false;
        int units = 0, passed = 0, failed = 0, interrupted = 0;
        bool operator==(const Shown&) const = default;
    };
    Shown ShownNow() const;
    void SendStation();
    void OnUnitEnded(quint64 sequence);
    void SendGauges();
    void Ping();
    /// The station restarted (or first started): forget what was sent.
    void Reset();
    std::string Hello() const;
    std::string Message(const char* type, const std::string& fields) const;
    void Broadcast(const std::string& message);
    void Send(Client& client, const std::string& message);
    void Drop(Client& client);
    void Tidy();

    ServiceSource& source_;
    std::vector<std::unique_ptr<Client>> clients_;
    // What was last sent, per fixture and for the station.
    std::optional<std::optional<std::chrono::system_clock::time_point>> startedSent_;
    std::size_t fixturesSent_ = 0;
    std::vector<std::string> stateSent_;
    // Each fixture as its state sent was worked out from: while only its
    // gauge moves, its state is not worked out again.
    std::vector<Fixture> stateFrom_;
    std::vector<std::string> warningSent_;  // "", "check-fixture", "port-error" ...
    std::vector<std::pair<int, int>> gaugeSent_;
    std::vector<SteadyClock::time_point> gaugeAt_;
    std::vector<bool> gaugeDue_;
    Shown stationSent_;
    QTimer gaugeTimer_;
    QTimer pingTimer_;
    std::uint64_t sent_ = 0;
    bool tidyPosted_ = false;
};

}  // namespace station::service
