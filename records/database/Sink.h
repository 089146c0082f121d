#pragma once
// The database sink: sends the spool's lines, in the order written, to
// PostgreSQL on libpq from the station's Qt event loop, a batch at a time,
// each batch one statement (one transaction) idempotent by record_id. The
// supervisor only appends to the spool and wakes the sink; nothing here
// ever waits on the database on the loop's behalf, so no fixture is
// delayed by it.
//
// Connecting is the one blocking part: a host name is looked up inside
// libpq, and the schema is checked and migrated with it, so the sink owns
// one thread that connects (PQconnectdbParams, then Migrate) and hands the
// connection to the loop. From then on the connection is non-blocking:
// PQsendQueryParams, PQflush and PQconsumeInput driven by QSocketNotifiers
// on its socket. A connection that fails or is lost is tried again after a
// growing interval, up to kDatabaseRetryMost; the lines wait in the spool.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "records/database/ConnInfo.h"
#include "records/database/Spool.h"

class QSocketNotifier;
typedef struct pg_conn PGconn;

namespace records::database {

/// The first wait before a connection is tried again; it doubles up to
/// kDatabaseRetryMost.
inline constexpr std::chrono::milliseconds kDatabaseRetryFirst{1000};
inline constexpr std::chrono::milliseconds kDatabaseRetryMost{30000};
/// How long one connection attempt may take (unless the connection string
/// says connect_timeout).
inline constexpr std::chrono::seconds kDatabaseConnectTimeout{5};
/// The most lines in one batch.
inline constexpr std::size_t kDatabaseBatch = 500;

/// Who sends: the stations table's row.
struct StationFacts {
    std::string host, tool, job;
};

/// Opens a connection to `target` (blocking), with kDatabaseConnectTimeout
/// unless the connection string names its own; check PQstatus.
PGconn* OpenConnection(const Target& target);

class Sink : public QObject {
    Q_OBJECT
public:
    enum class State { Connecting, Up, Away };

    Sink(Target target, Spool& spool, StationFacts station, QObject* parent = nullptr);
    /// Waits for a connection attempt in flight (at most its time-out).
    ~Sink() override;

    /// Starts connecting.
    void Start();
    /// A line was appended to the spool: sent when the connection is free.
    void Wake();
    /// Sends what waits while the database is up, for at most `limit`,
    /// without the event loop (the station's end).
    void Drain(std::chrono::milliseconds limit);

    State Current() const { return state_; }
    /// Why the database is away (libpq's text, or the schema's).
    const std::string& Problem() const { return problem_; }

    /// The state or the lines waiting changed.
    std::function<void()> OnChange;

private:
    void Connect();
    void TakeConnection();
    void SendNext();
    void Flush();
    void Readable();
    void Lost(const std::string& why);
    void Changed() {
        if (OnChange) OnChange();
    }

    const Target target_;
    Spool& spool_;
    const StationFacts station_;
    State state_ = State::Connecting;
    std::string problem_;
    PGconn* connection_ = nullptr;
    std::unique_ptr<QSocketNotifier> read_, write_;
    bool busy_ = false;         // a batch is in flight
    std::size_t inFlight_ = 0;  // its lines
    bool batchFailed_ = false;  // a result of the batch was an error: nothing of it committed
    std::string batchError_;
    std::chrono::milliseconds retryDelay_ = kDatabaseRetryFirst;
    QTimer retry_;
    // The connecting thread and what it hands over.
    std::thread thread_;
    std::mutex handover_;
    PGconn* connected_ = nullptr;
    std::string connectProblem_;
};

}  // namespace records::database
