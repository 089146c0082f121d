/*
 * Carries the spool's waiting lines into PostgreSQL in a cycle: Connect makes a connection on its
 * own thread, TakeConnection adopts it on the event loop, SendNext sends one batch, Flush pushes
 * out what the socket would not take at once, and Readable collects the results, reports the
 * commit to the spool and sends the next batch. A failed connection, send or batch ends in Lost,
 * which starts the timer that leads back to Connect. Lines leave the spool only after their batch
 * succeeded, so Lost has nothing to put back.
 */
#include "records/database/Sink.h"

#include <libpq-fe.h>
#include <poll.h>

#include <QSocketNotifier>
#include <algorithm>
#include <vector>

#include "records/database/Schema.h"

namespace records::database {

namespace {

// jsonb takes no NUL character, which a reader's reply in a status may
// carry (written "\u0000"): the database gets U+FFFD there, the record file
// keeps the byte.
std::string JsonbSafe(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            if (line.compare(i, 6, "\\u0000") == 0) {
                out += "\\ufffd";
                i += 5;
            } else {
                // An escape is copied as a pair, so that an escaped backslash followed by the
                // plain text u0000 is not mistaken for a NUL: the second backslash is already
                // consumed when u0000 is reached.
                out += line[i];
                out += line[++i];
            }
            continue;
        }
        out += line[i];
    }
    return out;
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The server's notices ("already exists, skipping") are no business of the
// station's output.
void NoNotice(void*, const char*) {}

}  // namespace

PGconn* OpenConnection(const Target& target) {
    const std::string timeout = std::to_string(kDatabaseConnectTimeout.count());
    // connect_timeout before dbname: the connection string's own wins; the
    // password after it, from the password file, never on a command line.
    std::vector<const char*> keywords{"connect_timeout", "fallback_application_name", "dbname"};
    std::vector<const char*> values{timeout.c_str(), "ravezo1r", target.conninfo.c_str()};
    if (!target.password.empty()) {
        keywords.push_back("password");
        values.push_back(target.password.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The last argument, 1, lets libpq expand dbname as a whole connection string. The arrays hold
    // bare pointers, so timeout and target must outlive this call.
    PGconn* connection = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (connection) PQsetNoticeProcessor(connection, NoNotice, nullptr);
    return connection;
}

Sink::Sink(Target target, Spool& spool, StationFacts station, QObject* parent)
    : QObject(parent), target_(std::move(target)), spool_(spool), station_(std::move(station)) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { Connect(); });
}

// The thread is joined first because it may still write connected_. The notifiers go before
// PQfinish closes the socket they watch. connected_ is set here only when an attempt succeeded but
// TakeConnection never ran to adopt it.
Sink::~Sink() {
    if (thread_.joinable()) thread_.join();
    read_.reset();
    write_.reset();
    if (connection_) PQfinish(connection_);
    if (connected_) PQfinish(connected_);
}

void Sink::Start() { Connect(); }

void Sink::Connect() {
    // thread_ stays joinable until TakeConnection joins it, so a second call during an attempt
    // does nothing.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
        PGconn* c = OpenConnection(target_);
        std::string problem;
        if (PQstatus(c) != CONNECTION_OK) {
            problem = ErrorOf(c);
            PQfinish(c);
            c = nullptr;
        } else if (Migrate(c, problem) != SchemaState::Ready) {
            PQfinish(c);
            c = nullptr;
        }
        {
            std::lock_guard lock(handover_);
            connected_ = c;
            connectProblem_ = problem;
        }
        // The queued call runs TakeConnection on the sink's own thread, where its notifiers and
        // timer belong.
        QMetaObject::invokeMethod(this, [this] { TakeConnection(); }, Qt::QueuedConnection);
    });
}

void Sink::TakeConnection() {
    if (thread_.joinable()) thread_.join();
    std::string problem;
    {
        std::lock_guard lock(handover_);
        connection_ = connected_;
        connected_ = nullptr;
        problem = connectProblem_;
    }
    if (!connection_) return Lost(problem);
    PQsetnonblocking(connection_, 1);
    const int fd = PQsocket(connection_);
    read_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    write_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    // An idle socket is almost always writable and would fire without end; Flush enables this only
    // while bytes are left over.
    write_->setEnabled(false);
    connect(read_.get(), &QSocketNotifier::activated, this, [this] { Readable(); });
    connect(write_.get(), &QSocketNotifier::activated, this, [this] { Flush(); });
    state_ = State::Up;
    problem_.clear();
    retryDelay_ = kDatabaseRetryFirst;
    Changed();
    SendNext();
}

void Sink::Wake() { SendNext(); }

void Sink::SendNext() {
    if (!connection_ || busy_ || spool_.Waiting().empty()) return;
    // With 1200 lines waiting, the batches are 500, 500 and 200.
    const std::size_t count = std::min(kDatabaseBatch, spool_.Waiting().size());
    std::string batch = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) batch += ',';
        batch += JsonbSafe(spool_.Waiting()[i]);
    }
    batch += ']';
    const char* values[] = {batch.c_str(), station_.host.c_str(), station_.tool.c_str(), station_.job.c_str()};
    if (!PQsendQueryParams(connection_, InsertBatchStatement(), 4, nullptr, values, nullptr, nullptr, 0))
        return Lost(ErrorOf(connection_));
    busy_ = true;
    // Lines appended meanwhile join the back of the spool, so its first inFlight_ lines remain the
    // ones sent.
    inFlight_ = count;
    batchError_.clear();
    batchFailed_ = false;
    Flush();
}

void Sink::Flush() {
    if (!connection_) return;
    const int left = PQflush(connection_);
    if (left < 0) return Lost(ErrorOf(connection_));
    if (write_) write_->setEnabled(left == 1);
}

void Sink::Readable() {
    if (!connection_) return;
    if (!PQconsumeInput(connection_) || PQstatus(connection_) == CONNECTION_BAD) return Lost(ErrorOf(connection_));
    // PQgetResult would block while PQisBusy holds, hence the test each round. SendNext below may
    // set busy_ again, and the loop goes on; if it ends in Lost, busy_ is false and the null
    // connection_ is not touched.
    while (busy_ && !PQisBusy(connection_)) {
        PGresult* result = PQgetResult(connection_);
        if (result) {
            const ExecStatusType status = PQresultStatus(result);
            if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
                batchFailed_ = true;
                batchError_ = PQresultErrorMessage(result);
            }
            PQclear(result);
            continue;
        }
        busy_ = false;
        if (batchFailed_) return Lost(batchError_.empty() ? ErrorOf(connection_) : OneLine(batchError_));
        std::string reason;
        // A marker not written only sends these again after a restart.
        spool_.Committed(inFlight_, reason);
        inFlight_ = 0;
        Changed();
        SendNext();
    }
}

void Sink::Lost(const std::string& why) {
    // Called from a notifier's own signal: the notifiers go later.
    for (auto* notifier : {&read_, &write_})
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    if (connection_) PQfinish(connection_);
    connection_ = nullptr;
    busy_ = false;
    inFlight_ = 0;
    state_ = State::Away;
    problem_ = why.empty() ? "the connection was lost" : why;
    retry_.start(static_cast<int>(retryDelay_.count()));
    // The waits run 1, 2, 4, 8, 16 and then 30 seconds, as 32 is capped; TakeConnection sets the
    // delay back to 1 second.
    retryDelay_ = std::min(retryDelay_ * 2, kDatabaseRetryMost);
    Changed();
}

// Stands in for the event loop by polling the socket and calling the notifiers' handlers itself.
// It does not reconnect: once Lost has run it returns, and the remaining lines stay in the spool.
void Sink::Drain(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (connection_ && (busy_ || !spool_.Waiting().empty())) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        SendNext();
        if (!connection_) return;
        pollfd p{PQsocket(connection_), static_cast<short>(POLLIN | (write_ && write_->isEnabled() ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        if (p.revents & POLLOUT) Flush();
        if (connection_ && (p.revents & (POLLIN | POLLHUP | POLLERR))) Readable();
    }
}

}  // namespace records::database
