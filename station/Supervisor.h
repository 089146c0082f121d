#pragma once
// The station supervisor: one process per --port, each the program again
// (station/port/) with a window of its own (the nested waits of one window
// cannot share a thread with another's), started, watched, told what to do
// and started again from here. A port's process reports on a pipe of its
// own, hears the supervisor's messages on another (both in the one format
// of station/wire/), learns what to run from the first of those messages,
// and its standard error is shown as that port's lines. The supervisor only
// reacts to its descriptors; SupervisorDriver watches them from the event
// loop of either front end, and nothing needs a thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/Outcome.h"
#include "records/RecordFile.h"
#include "records/RunOptions.h"
#include "records/RunRecord.h"
#include "station/ChildProcess.h"
#include "station/OrderBook.h"
#include "station/SealedImage.h"
#include "station/StationCommand.h"
#include "station/StationModel.h"
#include "station/UnitLog.h"
#include "station/UnitNames.h"
#include "station/serials/Ledger.h"
#include "station/serials/SerialPlan.h"
#include "station/wire/ControlMessage.h"

namespace records::database {
class Spool;
class Sink;
}  // namespace records::database

namespace station {

/// A port's process that ended is started again after at least this long
/// since its last start.
inline constexpr std::chrono::milliseconds kRestartInterval{1000};
/// A port's process that has not ended this long after the operator's stop
/// signal (stopped, hung) is killed; its unit is recorded as interrupted.
inline constexpr std::chrono::milliseconds kStopGrace{1000};
/// A record the file did not take is tried again this often.
inline constexpr std::chrono::milliseconds kRecordRetryInterval{1000};
/// The ports' events are taken together at most this often: sixteen ports'
/// events, taken one by one, would wake the supervisor at every event.
inline constexpr std::chrono::milliseconds kGatherInterval{100};

class Supervisor {
public:
    /// The ports of `options`, a process each once started. `job` names the
    /// job in the header ("" without one); `labels` name the fixtures in
    /// the order of their ports (a missing or empty one: the port names it).
    explicit Supervisor(const records::RunOptions& options, std::string job = {},
                        std::vector<std::string> labels = {});
    /// Processes still running are stopped (SIGKILL) and reaped.
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    /// What would be wrong for every fixture, checked before anything runs:
    /// the image (it loads, it is the one expected) and the record file.
    /// The image is read here once: every unit of this station gets those
    /// bytes. False with the reason.
    bool Prepare(std::string& problem);
    /// Starts every port's process.
    void Start();
    /// The program each port runs: this one (/proc/self/exe) unless a test
    /// that is not the program itself names it.
    void SetProgram(std::string path) { program_ = std::move(path); }
    /// Each unit gets a serial number of `plan`, kept in the ledger at
    /// `ledger` (none: the job names none and has no record file, which
    /// Prepare refuses). Before Prepare.
    void SetSerials(const serials::SerialPlan& plan, std::optional<std::string> ledger) {
        serialPlan_ = plan;
        ledgerPath_ = std::move(ledger);
    }
    /// The serials issued without an outcome (a station or a PC that died
    /// mid-download), from the ledger; empty without serials.
    std::vector<std::uint64_t> SerialsInDoubt() const;
    /// What Issue would give next and how many can still be issued; none
    /// without serials.
    std::optional<std::pair<std::optional<std::uint64_t>, std::uint64_t>> SerialsLeft() const;
    /// Where a record the file does not take goes at once, as its JSON line
    /// (standard error by default).
    void SetErrorStream(std::ostream& err) { err_ = &err; }
    /// What port `index`'s process runs (from its first message).
    wire::PortOptions PortOptionsOf(std::size_t index, bool unitInFixture) const;

    /// The descriptors to watch for reading now.
    std::vector<int> Descriptors() const;
    /// `fd` is readable or hung up.
    void Readable(int fd);
    /// Starts again the processes that are due, tries again the records
    /// kept, and kills a port's process that outlives a stop signal by
    /// kStopGrace; returns when the next of those is due.
    std::optional<Clock::time_point> Tick(Clock::time_point now);

    /// A message for every port (the station window's Stop: finish).
    void Send(const wire::ControlMessage& message);
    /// A command from outside the station (its network service): carried
    /// out, or refused with its reason; never queued.
    CommandAnswer Command(const StationCommand& command);
    /// A unit's identity, scanned or typed (a station whose units are
    /// named by a scan): to the fixture whose unit has waited longest, or
    /// kept for the next unit found; refused with its reason.
    ScanAnswer Scan(const std::string& identity);
    /// The scan kept for the next unit is dropped.
    void ClearScan();
    /// The fixture named `name` (its label, or its port without one).
    std::optional<std::size_t> FixtureNamed(const std::string& name) const;
    /// A fixture locked out (from 0) released by the technician `by`: it
    /// takes units again, and the record file says who released it;
    /// refused with its reason (not locked out, no name).
    CommandAnswer Release(std::size_t fixture, const std::string& by);
    /// The last units' results, newest last.
    const UnitLog& Units() const { return units_; }
    /// A signal for every port's process (the operator's Ctrl-C): each
    /// stops at once, a download in flight recorded as interrupted.
    void Signal(int signal);
    /// Every process has ended and none is to start again.
    bool Done() const;
    /// Told to finish or stopped by a signal: no process starts again.
    bool Stopping() const { return stopping_; }

    /// At the end: the summary (to `out`, fitted to `columns` on a
    /// terminal, whole with 0), its record line, the exit code.
    int Finish(std::ostream& out, int columns = 0);

    const StationModel& Model() const { return *model_; }

    /// What the views show: notices of a fixture, a line of its standard
    /// error, and any change of the model.
    std::function<void(std::size_t index, const Notice& notice)> OnNotice;
    std::function<void(std::size_t index, const std::string& line)> OnErrorLine;
    std::function<void()> OnChange;
    /// A line of the station's own (not a fixture's): the database away or
    /// back.
    std::function<void(const std::string& line)> OnStationLine;
    /// A unit's result is in Units() now, with this sequence number.
    std::function<void(std::uint64_t sequence)> OnUnitLogged;

private:
    struct Port {
        ChildProcess process;
        Clock::time_point started;
        std::optional<Clock::time_point> restartAt;
        bool unitInFixture = false;  // to be taken out before the next unit
        bool ended = false;          // for good
        bool heard = false;          // its process said its version
        std::optional<wire::Hold> hold;  // the hold its process was told last (none: not held)
        bool refused = false;        // it speaks another version: not started again
        bool unreadableSaid = false;  // an event that could not be read was said
    };

    struct Reaction;
    void StartPort(std::size_t index, bool unitInFixture);
    void Events(std::size_t index, const std::string& line);
    void Ended(std::size_t index);
    void Notify(std::size_t index, const std::vector<Notice>& notices);
    bool Heard(std::size_t index, const wire::PortEvent& event);
    void Refuse(std::size_t index, const std::string& reason);
    void HoldForRecords();
    // Tells every port's process the hold it is to have now (a record error
    // holds them all; a command holds one), when that changed.
    void UpdateHolds();
    std::optional<wire::Hold> HoldFor(std::size_t index) const;
    void LogUnit(std::size_t index, sequence::Result result, std::optional<sequence::Step> step,
                 const std::string& status, const std::string& reason, double seconds);
    CommandAnswer StartUnit(const StartUnit& command);
    // A fixture's state changed: a unit found waits for its scan (or takes
    // the one kept), or is given its serial.
    void UnitStateChanged(std::size_t index, wire::FixtureState state);
    void GiveScan(std::size_t index, const std::string& identity);
    // A unit found gets its serial (issued in the ledger before its Go);
    // the serial's outcome once its download ended.
    void GiveSerial(std::size_t index);
    void SerialEnded(std::size_t index, sequence::Result result, std::optional<sequence::Step> step);
    void ShowScans();
    // What the supervisor adds to a port's record: the fixture's label, the
    // job and the operator.
    void Stamp(std::size_t index, records::RunRecord& record) const;
    void WriteRecord(std::size_t index, records::RunRecord record);
    // A line of the record file (a unit's, a lock-out's), kept and tried
    // again when the file does not take it.
    void WriteLine(std::size_t index, const std::string& line);
    static std::string HostName();

    // The job's order (SupervisorOrder.cpp): a unit found starts only while
    // the passed units and those in flight are fewer than the limit; a
    // fixture whose units keep failing is locked out.
    bool OpenOrder(std::string& problem);
    bool OrderAdmits() const;
    void GiveGo(std::size_t index);
    void AdmitWaiting();
    void OrderUnitEnded(std::size_t index, sequence::Result result, std::optional<sequence::Step> step,
                        const std::string& why);
    void LockOut(std::size_t index);
    void OrderNotSaved(std::size_t index, const std::string& problem);
    void ShowOrder();
    // The fields every lock-out and release line of the record file has.
    records::JsonObject LockoutLine(std::size_t index, const char* kind, std::chrono::system_clock::time_point at) const;
    void RetryRecords(Clock::time_point now);
    // The record file's Append and Retry; what they wrote goes on to the
    // database's spool (SupervisorDatabase.cpp).
    bool AppendRecord(const std::string& line, std::string& reason);
    bool RetryRecord(std::string& reason);
    void Spool(const std::vector<std::string>& lines, std::size_t written);
    // The database: checked at Prepare (a newer schema is refused), its
    // sink started with the ports, its state shown, drained at the end.
    bool OpenDatabase(std::string& problem);
    void StartDatabase();
    void DatabaseChanged();
    void FinishDatabase(std::ostream& out);
    void StationLine(const std::string& line);
    void RecordsWritten();

    const records::RunOptions options_;
    std::string program_ = "/proc/self/exe";
    std::string job_;
    std::vector<std::string> labels_;
    std::unique_ptr<StationModel> model_;
    std::vector<std::unique_ptr<Port>> ports_;
    std::unique_ptr<records::RecordFile> record_;
    std::unique_ptr<SealedImage> image_;
    std::ostream* err_;
    records::Outcome outcome_{records::Outcome::Kind::Station};
    UnitLog units_;
    UnitNames names_;
    std::optional<serials::SerialPlan> serialPlan_;
    std::optional<std::string> ledgerPath_;
    std::optional<serials::Ledger> ledger_;
    std::vector<std::optional<std::uint64_t>> issued_;  // per fixture: the serial of its unit, until its outcome
    std::vector<bool> downloading_;                     // per fixture: its unit's download began
    std::string serialsStop_;                           // why no serial is issued (used up, the ledger not written)
    std::chrono::system_clock::time_point systemStart_;
    bool stopping_ = false;
    std::optional<int> signal_;       // the signal that stopped it
    Clock::time_point stopDeadline_{};  // when a port's process that has not ended is killed
    bool inFlightAtSignal_ = false;
    bool heldForRecords_ = false;
    std::string recordReason_;             // why the kept records are not written
    Clock::time_point nextRecordRetry_{};
    std::size_t recordErrorAt_ = 0;        // the fixture whose record failed first
    int worstExit_ = 0;               // of the ports' processes
    std::optional<OrderBook> order_;
    std::vector<bool> admitted_;                    // per fixture: its unit counts against the limit until its end
    std::vector<std::vector<std::string>> failures_;  // per fixture: why its last units failed, oldest first
    std::string orderProblem_;                      // the order file not written: every fixture is held
    Clock::time_point nextOrderRetry_{};
    bool orderFinished_ = false;                    // the order completed: the station was told to finish
    std::unique_ptr<records::database::Spool> spool_;
    std::unique_ptr<records::database::Sink> sink_;
    std::string databasePassword_;      // from the job's password file; never shown
    std::string databaseStartProblem_;  // why it could not be reached at the start
    bool databaseAwaySaid_ = false;     // the line "database away" was said for this time away
};

}  // namespace station
