/*
 * Turns the source's Changed and UnitEnded signals into JSON messages for the connected
 * WebSockets. Add greets a new client with the whole picture; after that OnChanged compares the
 * model with what was last sent and broadcasts the differences. That last-sent picture is shared
 * by the clients, so Reset has to fill it before a difference means anything. A socket can fail in
 * the middle of a broadcast, so Drop just marks its client and Tidy removes it later from the
 * event loop.
 */
#include "station/service/EventStream.h"

#include "station/service/ApiJson.h"
#include "station/service/ServiceLimits.h"

namespace station::service {

// Held by pointer in clients_, so its address stays the same when the vector grows; the socket's
// handlers capture that address. A dropped client stays in the list, skipped by Broadcast and
// Ping, until Tidy takes it out.
struct EventStream::Client {
    std::unique_ptr<QWebSocket> socket;
    SteadyClock::time_point heard;
    bool dropped = false;
};

namespace {

// HttpFront::handleRequest spells out the same path when it lets an upgrade through, so the two
// must change together.
constexpr char kEventsPath[] = "/api/v1/events";

// The warning a fixture shows now, if any: the one that begins is told once.
std::string WarningOf(const Fixture& f, bool started) {
    // The failed units go before port and record trouble: a fixture with both gives check-fixture
    // alone.
    if (f.CheckFixture()) return "check-fixture";
    const std::string state = StateName(f, started);
    if (state == "port-error" || state == "record-error") return state;
    return {};
}

std::string WarningText(const Fixture& f, const std::string& warning) {
    if (warning == "check-fixture") return std::to_string(f.failedInARow) + " failed units in a row";
    if (warning == "record-error") return f.problem.empty() ? f.recordReason : f.problem;
    return f.problem;
}

}  // namespace

EventStream::EventStream(ServiceSource& source, QObject* parent) : QObject(parent), source_(source) {
    connect(&source_, &ServiceSource::Changed, this, &EventStream::OnChanged);
    connect(&source_, &ServiceSource::UnitEnded, this, &EventStream::OnUnitEnded);
    gaugeTimer_.setSingleShot(true);
    connect(&gaugeTimer_, &QTimer::timeout, this, &EventStream::SendGauges);
    pingTimer_.setInterval(kPingInterval);
    connect(&pingTimer_, &QTimer::timeout, this, &EventStream::Ping);
}

// Defined here because clients_ holds unique_ptr<Client>, and Client is incomplete in the header.
EventStream::~EventStream() = default;

// `fields` is the inside of a JSON object, without its braces: "a":1 makes the message end in
// ,"type":"gauge","a":1}. The comma before "type" needs an envelope with at least one field, or
// the JSON would be malformed.
std::string EventStream::Message(const char* type, const std::string& fields) const {
    std::string head = Envelope(source_).Text();
    head.pop_back();  // its "}"
    return head + R"(,"type":")" + type + "\"" + (fields.empty() ? "" : "," + fields) + "}";
}

std::string EventStream::Hello() const {
    std::string station = StationJson(source_).Text();
    std::vector<records::JsonObject> fixtures;
    if (const StationModel* model = source_.Model()) {
        const bool started = source_.StartedAt().has_value();
        for (std::size_t i = 0; i < model->Fixtures().size(); ++i) fixtures.push_back(FixtureJson(*model, i, started));
    }
    records::JsonObject list;
    std::string array = list.Array("fixtures", fixtures).Text();
    // Cutting the first and last character of {"fixtures":[...]} leaves the bare member that
    // Message can splice in.
    return Message("hello", "\"station\":" + station + "," + array.substr(1, array.size() - 2));
}

void EventStream::Add(std::unique_ptr<QWebSocket> socket) {
    if (socket->requestUrl().path() != kEventsPath) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, "no such stream");
        // The unique_ptr would delete the socket on return, right after the close was begun;
        // deleteLater leaves that to the event loop.
        socket.release()->deleteLater();
        return;
    }
    auto client = std::make_unique<Client>();
    client->socket = std::move(socket);
    client->heard = SteadyClock::now();
    QWebSocket* ws = client->socket.get();
    ws->setMaxAllowedIncomingFrameSize(kMostLineBytes);
    ws->setMaxAllowedIncomingMessageSize(kMostLineBytes);
    ws->setReadBufferSize(static_cast<qint64>(kReadBuffer));
    Client* raw = client.get();
    const auto heard = [raw] { raw->heard = SteadyClock::now(); };
    connect(ws, &QWebSocket::pong, this, heard);
    connect(ws, &QWebSocket::textMessageReceived, this, heard);
    connect(ws, &QWebSocket::binaryMessageReceived, this, heard);
    // `raw` stays valid in these handlers because Tidy disconnects them before it frees the
    // Client.
    connect(ws, &QWebSocket::disconnected, this, [this, raw] { Drop(*raw); });
    clients_.push_back(std::move(client));
    if (!pingTimer_.isActive()) pingTimer_.start();
    // Needed for the first client, or after changes that no client was there to see. With others
    // connected the picture is left alone, or they would miss a difference not yet broadcast.
    if (!startedSent_) Reset();
    Send(*raw, Hello());
}

void EventStream::Reset() {
    // The outer optional tells whether a picture was taken, the inner one whether the station had
    // started, so a station that has not started still counts as known.
    startedSent_ = source_.StartedAt();
    const StationModel* model = source_.Model();
    // Zero without a model, which also keeps the loop below from touching a null pointer.
    fixturesSent_ = model ? model->Fixtures().size() : 0;
    const bool started = source_.StartedAt().has_value();
    stateSent_.assign(fixturesSent_, {});
    stateFrom_.assign(fixturesSent_, {});
    warningSent_.assign(fixturesSent_, {});
    gaugeSent_.assign(fixturesSent_, {0, 0});
    gaugeAt_.assign(fixturesSent_, SteadyClock::time_point{});
    gaugeDue_.assign(fixturesSent_, false);
    for (std::size_t i = 0; i < fixturesSent_; ++i) {
        const Fixture& f = model->Fixtures()[i];
        stateSent_[i] = FixtureJson(*model, i, started, false).Text();
        stateFrom_[i] = f;
        warningSent_[i] = WarningOf(f, started);
        gaugeSent_[i] = {f.bytes, f.max};
    }
    stationSent_ = ShownNow();
}

void EventStream::OnChanged() {
    if (clients_.empty()) {
        startedSent_.reset();  // worked out afresh for the next client
        return;
    }
    const StationModel* model = source_.Model();
    // A new start or another number of fixtures makes the per-fixture vectors useless, so a new
    // hello replaces the differences. Past this test fixturesSent_ matches the model and the
    // indexes below are in range.
    if (!startedSent_ || *startedSent_ != source_.StartedAt() ||
        fixturesSent_ != (model ? model->Fixtures().size() : 0)) {
        Reset();
        Broadcast(Hello());
        return;
    }
    if (!model) return;
    const bool started = source_.StartedAt().has_value();
    for (std::size_t i = 0; i < fixturesSent_; ++i) {
        const Fixture& f = model->Fixtures()[i];
        Fixture& from = stateFrom_[i];
        // Evens out the gauge first, so that a moving gauge alone does not make the two differ and
        // cost a new JSON text.
        from.TakeGaugeOf(f);
        std::string state;
        if (!(from == f)) {
            from = f;
            state = FixtureJson(*model, i, started, false).Text();
        }
        // A fixture can differ in something its JSON does not show, hence the second comparison,
        // with the text last sent.
        if (!state.empty() && state != stateSent_[i]) {
            stateSent_[i] = std::move(state);
            // The fixture message counts as carrying the gauge too, so a gauge still due is
            // settled by it.
            gaugeSent_[i] = {f.bytes, f.max};
            gaugeDue_[i] = false;
            Broadcast(Message("fixture", "\"fixture\":" + FixtureJson(*model, i, started).Text()));
        } else if (f.InFlight() && std::pair{f.bytes, f.max} != gaugeSent_[i]) {
            gaugeDue_[i] = true;
        }
        const std::string warning = WarningOf(f, started);
        if (warning != warningSent_[i]) {
            // Kept even when empty, so a warning that ends and comes back is told again:
            // port-error, none, port-error gives two messages.
            warningSent_[i] = warning;
            if (!warning.empty()) {
                records::JsonObject fields;
                fields.Integer("fixture", static_cast<std::int64_t>(i + 1))
                    .Bytes("warning", warning)
                    .Text("text", WarningText(f, warning));
                const std::string text = fields.Text();
                Broadcast(Message("warning", text.substr(1, text.size() - 2)));
            }
        }
    }
    SendStation();
    SendGauges();
}

EventStream::Shown EventStream::ShownNow() const {
    const StationModel* model = source_.Model();
    const Figures totals = model ? model->Totals(Clock::now()) : Figures{};
    return {source_.StartedAt(), source_.Running(), totals.units, totals.passed, totals.failed, totals.interrupted};
}

// The totals and the running; the clock's figures (seconds, units per
// hour) follow with them.
void EventStream::SendStation() {
    const Shown now = ShownNow();
    if (now == stationSent_) return;
    stationSent_ = now;
    Broadcast(Message("station", "\"station\":" + StationJson(source_).Text()));
}

void EventStream::SendGauges() {
    const StationModel* model = source_.Model();
    if (!model || clients_.empty()) return;
    const auto now = SteadyClock::now();
    std::optional<SteadyClock::duration> wait;
    // The timer can call this before OnChanged has caught up with a changed model, so the index is
    // held to both sizes.
    for (std::size_t i = 0; i < fixturesSent_ && i < model->Fixtures().size(); ++i) {
        if (!gaugeDue_[i]) continue;
        const auto since = now - gaugeAt_[i];
        if (since < kGaugePace) {
            const auto left = kGaugePace - since;
            // The shortest wait wins: with 40 ms left for one fixture and 15 ms for another, the
            // timer is set by the 15.
            wait = wait ? std::min(*wait, left) : left;
            continue;
        }
        const Fixture& f = model->Fixtures()[i];
        gaugeDue_[i] = false;
        gaugeAt_[i] = now;
        gaugeSent_[i] = {f.bytes, f.max};
        const std::string gauge = GaugeJson(*model, i).Text();
        Broadcast(Message("gauge", gauge.substr(1, gauge.size() - 2)));
    }
    // Rounded up because the timer counts whole milliseconds: 12.3 ms cut to 12 would fire while
    // the gauge is still inside its pace.
    if (wait)
        gaugeTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(*wait) + kGaugeSlack);
    else
        gaugeTimer_.stop();
}

void EventStream::OnUnitEnded(quint64 sequence) {
    if (clients_.empty()) return;
    OnChanged();  // the fixture's result and the totals first, then the unit
    for (const UnitResult& unit : source_.Units().Units()) {
        if (unit.sequence != sequence) continue;
        Broadcast(Message("unit", "\"unit\":" + UnitJson(unit, source_.Model()).Text()));
        return;
    }
}

void EventStream::Broadcast(const std::string& message) {
    // Send may drop a client inside this loop; that marks it and leaves clients_ unchanged, so the
    // iteration holds.
    for (auto& client : clients_)
        if (!client->dropped) Send(*client, message);
}

void EventStream::Send(Client& client, const std::string& message) {
    // Measured before the message is queued, so one message may carry a client past the limit and
    // the next one finds it there.
    if (client.socket->bytesToWrite() > static_cast<qint64>(kMostUnsentBytes)) {
        client.socket->abort();
        Drop(client);
        return;
    }
    client.socket->sendTextMessage(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
    // Counted per client: one broadcast to three clients adds 3.
    ++sent_;
}

void EventStream::Ping() {
    const auto now = SteadyClock::now();
    for (auto& client : clients_) {
        if (client->dropped) continue;
        // For a client that sends nothing, the pong to the last ping is what renews `heard`, so
        // kIdleTimeout has to be longer than kPingInterval.
        if (now - client->heard > kIdleTimeout) {
            client->socket->abort();
            Drop(*client);
        } else {
            client->socket->ping();
        }
    }
    if (clients_.empty()) pingTimer_.stop();
}

// Called from a socket's own signal or from a loop over clients_, so nothing is freed here. A
// second call for the same client does no harm, and tidyPosted_ keeps it to one queued Tidy at a
// time.
void EventStream::Drop(Client& client) {
    client.dropped = true;
    if (tidyPosted_) return;
    tidyPosted_ = true;
    QMetaObject::invokeMethod(this, &EventStream::Tidy, Qt::QueuedConnection);
}

void EventStream::Tidy() {
    tidyPosted_ = false;
    for (auto& client : clients_) {
        if (!client->dropped) continue;
        // Disconnected first: the socket outlives its Client until deleteLater runs, and a late
        // signal would reach a freed `raw`.
        QObject::disconnect(client->socket.get(), nullptr, this, nullptr);
        client->socket.release()->deleteLater();
    }
    // The release above left a null socket, which is what marks a client to be erased.
    std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return !c->socket; });
    if (clients_.empty()) {
        pingTimer_.stop();
        gaugeTimer_.stop();
    }
}

}  // namespace station::service
