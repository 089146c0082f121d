#pragma once
// The station as its supervisor knows it: what it runs, each fixture, and
// the figures, all from the ports' events. The terminal's table and the
// station window both show this one model; what it says worth a line of its
// own comes back from each change as a notice.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "image/ImageIdentity.h"
#include "station/Fixture.h"
#include "station/wire/PortEvent.h"

namespace station {

/// What the station runs, as its header shows it.
struct StationInfo {
    std::string job;  // the job's name; "" for a station started from the command line
    image::ImageIdentity image;
    bool verify = true;
    std::optional<std::string> record;
    bool scans = false;  // each unit found waits for its scan
    std::optional<std::string> operatorName;
    std::optional<std::string> jobSha256;  // the job file's, as read at start
};

/// The figures of one fixture or of the whole station. A unit is a
/// download that ended complete, failed or error; an interrupted download
/// is no unit and is counted apart.
struct Figures {
    int units = 0, passed = 0, failed = 0, interrupted = 0;
    double seconds = 0;       // since the station started
    double cycleSeconds = 0;  // the sum of the units' cycles
    /// passed / units; none without a unit.
    std::optional<double> Yield() const;
    /// The mean cycle: from the end of the fixture's unit before (or the
    /// station's start) to the end of this one; none without a unit.
    std::optional<double> MeanCycle() const;
    /// units / hours since the station started.
    double UnitsPerHour() const;
};

/// A job's production order as the header shows it: "312 of 500".
struct OrderFigures {
    int limit = 0;
    int passed = 0;
    bool Complete() const { return passed >= limit; }
    bool operator==(const OrderFigures&) const = default;
};

/// The station's database as the header shows it while it is away:
/// "database: 37 records waiting".
struct DatabaseFigures {
    bool away = false;
    int waiting = 0;          // record lines in the spool, not committed yet
    std::string problem;      // why it is away (libpq's text)
    bool operator==(const DatabaseFigures&) const = default;
};

/// "database: 37 records waiting" while the database is away; "" otherwise.
std::string DatabaseText(const DatabaseFigures& database);

/// Something that the log shows as a line of its own.
struct Notice {
    enum class Kind {
        Waiting,       // waiting for a unit (text: with its note)
        Ready,         // a unit answers: it starts when the station is told to start it
        Remove,        // the unit is done with: take it out
        PortError,     // text: the error; hints
        RecordError,   // text: the reason
        Held,          // no new unit until resumed
        Status,        // text, red: the status line
        Progress,      // percent: a tenth of the transfer passed
        Error,         // text, hints: an error box
        Unit,          // text: the unit's result line; red unless it passed
        CheckFixture,  // text: failures in a row
        Cleared,       // the warning is over: a unit passed
        Process,       // text: the port's process ended, or started again
        RecordsLost,   // text: records that went to standard error
        LockedOut,     // text: failures in a row lock the fixture out until a technician releases it
    };
    Notice(Kind k, std::string t = {}, bool r = false, std::vector<std::string> h = {}, int p = 0)
        : kind(k), text(std::move(t)), red(r), hints(std::move(h)), percent(p) {}

    Kind kind;
    std::string text;
    bool red = false;
    std::vector<std::string> hints;
    int percent = 0;
};

/// What a unit cut short by the end of its port's process had reached.
struct CutShort {
    std::optional<sequence::Step> step;
    int blocks = 0, resends = 0;
    std::int64_t bytesSent = 0, bytesReceived = 0;
    sequence::Result result = sequence::Result::Error;  // interrupted when the station was stopping by a signal
    std::chrono::system_clock::time_point start;
    std::string status;  // "port process ended by signal 9"
};

class StationModel {
public:
    StationModel(StationInfo info, std::vector<Fixture> fixtures, Clock::time_point start);

    /// An event of fixture `index`'s process.
    std::vector<Notice> Apply(std::size_t index, const wire::PortEvent& event, Clock::time_point now);
    /// Fixture `index`'s process ended with `code` (128 + n for signal n).
    /// A unit it had in flight counts as an error (as interrupted when
    /// `interrupted`: the station was stopping by a signal); what it had
    /// reached comes back in `cutShort`, for its record.
    std::vector<Notice> ProcessEnded(std::size_t index, int code, Clock::time_point now,
                                     std::optional<CutShort>& cutShort, bool interrupted = false);
    /// The station has ended at `at`: its figures count to there, whenever
    /// they are looked at.
    void Ended(Clock::time_point at) { end_ = at; }
    /// Its process started (again).
    void ProcessStarted(std::size_t index);
    /// The process ended for good: the station stops.
    void ProcessDone(std::size_t index) { fixtures_.at(index).process = Fixture::Process::Ended; }
    /// The process cannot serve the fixture (it speaks another version):
    /// the fixture stops, with the reason as its problem.
    void ProcessRefused(std::size_t index, const std::string& reason);
    void Stopping(std::size_t index) { fixtures_.at(index).stopping = true; }
    /// A command holds fixture `index` (or lets it go).
    void RemoteHold(std::size_t index, bool on) { fixtures_.at(index).remoteHold = on; }
    /// Fixture `index`'s ready unit starts, with its identity (a command's,
    /// a scan's) and its serial.
    void UnitGiven(std::size_t index, const std::string& unit, std::optional<std::uint64_t> serial = std::nullopt) {
        Fixture& f = fixtures_.at(index);
        f.unit = unit;
        f.serial = serial;
        f.wantsScan = f.scanNext = false;
    }
    /// Whether fixture `index`'s unit waits for its scan, and whether the
    /// next scan goes to it.
    void ScanWaits(std::size_t index, bool waits, bool next) {
        fixtures_.at(index).wantsScan = waits;
        fixtures_.at(index).scanNext = next;
    }
    /// The scan kept for the next unit found (none waited for it).
    void KeepScan(std::optional<std::string> scan) { keptScan_ = std::move(scan); }
    const std::optional<std::string>& KeptScan() const { return keptScan_; }
    /// The station's records not written yet (the supervisor keeps them),
    /// and why; every fixture is held while there are any.
    void RecordsKept(int kept, const std::string& reason);
    /// The job's order as the supervisor counts it (none without a limit);
    /// once complete, every fixture says so.
    void SetOrder(std::optional<OrderFigures> order);
    const std::optional<OrderFigures>& Order() const { return order_; }
    /// The station's database (none without one), as its sink reports it.
    void SetDatabase(std::optional<DatabaseFigures> database) { database_ = std::move(database); }
    const std::optional<DatabaseFigures>& Database() const { return database_; }
    /// Fixture `index` is locked out (with the reasons of the failures that
    /// did it, and since when), or released: its failures in a row count
    /// again from none.
    void LockOut(std::size_t index, std::vector<std::string> reasons, std::string since);
    void Release(std::size_t index);
    /// The job's units in its record file before this start (by its job
    /// file's SHA-256); with the units since the start, its figures.
    void SetHistory(Figures before) { history_ = before; }
    /// The job's figures in its record file: those before the start and
    /// those since; none for a station without a job's record file.
    std::optional<Figures> JobFigures(Clock::time_point now) const;

    Figures FiguresOf(std::size_t index, Clock::time_point now) const;
    Figures Totals(Clock::time_point now) const;
    /// A download is in flight on some fixture.
    bool AnyInFlight() const;

    const std::vector<Fixture>& Fixtures() const { return fixtures_; }
    const StationInfo& Info() const { return info_; }
    Clock::time_point Start() const { return start_; }

private:
    // Each kind of event, on fixture `f` (number `index`).
    void On(std::size_t index, Fixture& f, const wire::Hello& e, std::vector<Notice>& notices);
    void On(std::size_t index, Fixture& f, const wire::StateChanged& e, std::vector<Notice>& notices);
    void On(std::size_t index, Fixture& f, const wire::DeviceFound& e, std::vector<Notice>& notices);
    void On(std::size_t index, Fixture& f, const wire::GaugeMoved& e, std::vector<Notice>& notices);
    void On(std::size_t index, Fixture& f, const wire::BlockTaken& e, std::vector<Notice>& notices);
    void On(std::size_t index, Fixture& f, const wire::StatusShown& e, std::vector<Notice>& notices);
    void On(std::size_t index, Fixture& f, const wire::ErrorShown& e, std::vector<Notice>& notices);
    void On(std::size_t index, Fixture& f, const wire::RecordMade& e, std::vector<Notice>& notices);
    std::vector<Notice> UnitEnded(Fixture& fixture, sequence::Result result, std::optional<sequence::Step> step,
                                  const std::string& status, double seconds, Clock::time_point now);

    StationInfo info_;
    std::vector<Fixture> fixtures_;
    std::vector<std::vector<std::string>> errorHints_;  // of the unit in flight, per fixture
    Clock::time_point start_;
    std::optional<Clock::time_point> end_;
    std::optional<std::string> keptScan_;
    std::optional<OrderFigures> order_;
    std::optional<DatabaseFigures> database_;
    std::optional<Figures> history_;
};

/// A unit's result line: "PASS (12.5 s)", "FAIL at program: TimeOut (20.3 s)".
std::string UnitLine(sequence::Result result, std::optional<sequence::Step> step, const std::string& status,
                     double seconds);

}  // namespace station
