/*
 * Turns the events of the port processes into each fixture's state and counts, and into notices
 * for the caller to show. Apply hands an event to the On overload for its type, but a unit's end
 * goes to UnitEnded, which ProcessEnded also uses for a unit cut off with its process. The hints
 * of an error wait in errorHints_, under the fixture's index, until UnitEnded takes them for a
 * failed unit or a new download clears them. The figures are worked out on demand from the
 * fixtures' counters, so there is no second set of totals to keep in step.
 */
#include "station/StationModel.h"

#include <cstdio>

#include "records/RunRecord.h"

namespace station {

using wire::FixtureState;
using sequence::Result;
using sequence::Step;

// None without units, since there is nothing to divide by; 9 passed of 12 units give 0.75.
std::optional<double> Figures::Yield() const {
    if (units == 0) return std::nullopt;
    return static_cast<double>(passed) / units;
}

// UnitEnded measures a cycle from one counted end to the next, so the mean takes in the time
// between downloads: 90 seconds over 3 units give 30.
std::optional<double> Figures::MeanCycle() const {
    if (units == 0) return std::nullopt;
    return cycleSeconds / units;
}

// Zero while no time has passed, instead of a division by zero; 45 units in 1800 seconds give 90.
double Figures::UnitsPerHour() const { return seconds > 0 ? units * 3600.0 / seconds : 0.0; }

// Step and status are added only for a unit that did not complete. The time is rounded to a tenth:
// 12.34 seconds show as "(12.3 s)".
std::string UnitLine(Result result, std::optional<Step> step, const std::string& status, double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "(%.1f s)", seconds);
    std::string line = std::string("result ") + records::ResultName(result);
    if (result != Result::Complete && step) line += std::string(" at ") + records::StepName(*step);
    if (result != Result::Complete && !status.empty()) line += ": " + status;
    return line + " " + time;
}

StationModel::StationModel(StationInfo info, std::vector<Fixture> fixtures, Clock::time_point start)
    : info_(std::move(info)), fixtures_(std::move(fixtures)), errorHints_(fixtures_.size()), start_(start) {
    // The first cycle has no unit's end before it, so it is measured from the station's start.
    for (Fixture& f : fixtures_) f.lastEnd = start;
}

// State and step came from the process before; neither is known until the new one reports.
void StationModel::ProcessStarted(std::size_t index) {
    Fixture& f = fixtures_.at(index);
    f.process = Fixture::Process::Starting;
    f.state.reset();
    f.step.reset();
}

std::vector<Notice> StationModel::Apply(std::size_t index, const wire::PortEvent& event, Clock::time_point now) {
    Fixture& f = fixtures_.at(index);
    // An event can only come from a process that runs, so whichever comes first ends Starting.
    f.process = Fixture::Process::Running;
    std::vector<Notice> notices;
    // A unit's end makes its notices of its own; every other kind adds to them.
    // Where the status says too little ("ERROR"), its reason is what the
    // station shows; the record keeps both.
    if (const auto* ended = std::get_if<wire::UnitEnded>(&event))
        return UnitEnded(f, ended->result, ended->step, ended->reason.empty() ? ended->status : ended->reason,
                         ended->seconds, now);
    std::visit(
        [&](const auto& e) {
            // UnitEnded has returned above; testing the type at compile time means that no On
            // overload is needed for it.
            if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, wire::UnitEnded>) On(index, f, e, notices);
        },
        event);
    return notices;
}

// Nothing to add: Apply has already marked the process as running.
void StationModel::On(std::size_t, Fixture&, const wire::Hello&, std::vector<Notice>&) {}

void StationModel::On(std::size_t index, Fixture& f, const wire::StateChanged& e, std::vector<Notice>& notices) {
    // Only the start of a download resets the fixture: Downloading reported again for a unit in
    // flight must not wipe its counters.
    if (e.state == FixtureState::Downloading && !f.InFlight()) {
        // A new unit: the last one's result and reason go.
        f.unitStart = std::chrono::system_clock::now();
        f.last.reset();
        f.lastStep.reset();
        f.reason.clear();
        f.hints.clear();
        f.bytes = f.max = f.blocks = f.resends = 0;
        f.bytesSent = f.bytesReceived = 0;
        f.rate = f.secondsLeft = 0;
        f.percentShown = 0;
        // Otherwise UnitEnded could give this unit the hints of an error shown before it.
        errorHints_[index].clear();
    }
    f.state = e.state;
    f.step = e.step;
    switch (e.state) {
        case FixtureState::Waiting:
            notices.push_back({Notice::Kind::Waiting,
                               e.text.empty() ? "waiting for a unit" : "waiting for a unit \xE2\x80\x94 " + e.text});
            break;
        case FixtureState::Ready:
            notices.push_back({Notice::Kind::Ready, info_.scans ? "scan the unit" : "ready for start"});
            break;
        case FixtureState::Downloading: break;
        case FixtureState::Remove: notices.push_back({Notice::Kind::Remove, "remove the unit"}); break;
        case FixtureState::PortError: notices.push_back({Notice::Kind::PortError, e.text, true, e.hints}); break;
        // The supervisor has said the record error once for the station;
        // each fixture it holds for it says so among its lines.
        case FixtureState::RecordError: notices.push_back({Notice::Kind::Held, "held: " + e.text}); break;
        case FixtureState::Held:
            notices.push_back({Notice::Kind::Held, e.text.empty() ? "held" : "held: " + e.text});
            break;
    }
    // The problem lasts as long as one of these three states; a change to another clears text,
    // hints and headline together.
    if (e.state == FixtureState::PortError || e.state == FixtureState::RecordError || e.state == FixtureState::Held) {
        f.problem = e.text;
        f.problemHints = e.hints;
        f.problemHeadline = e.headline;
    } else {
        f.problem.clear();
        f.problemHints.clear();
        f.problemHeadline.clear();
    }
    // Only the text of Waiting is kept as the note; each other state empties it.
    f.note = e.state == FixtureState::Waiting ? e.text : std::string();
}

void StationModel::On(std::size_t, Fixture& f, const wire::DeviceFound& e, std::vector<Notice>&) { f.device = e.device; }

void StationModel::On(std::size_t, Fixture& f, const wire::GaugeMoved& e, std::vector<Notice>& notices) {
    f.bytes = e.bytes;
    f.max = e.max;
    f.rate = e.rate;
    f.secondsLeft = e.secondsLeft;
    f.blocks = e.blocks;
    f.resends = e.resends;
    // Rounds down to full tens: 4700 of 10000 bytes give 4, then 40. The product is taken in long
    // long so that a large image cannot overflow it, and a maximum of 0 counts as no progress.
    const int tenth = f.max > 0 ? static_cast<int>(static_cast<long long>(f.bytes) * 10 / f.max) * 10 : 0;
    // Only a rise is told, so a step is shown at most once per unit, and a jump from 10 to 40
    // makes one notice.
    if (tenth > f.percentShown) {
        f.percentShown = tenth;
        notices.push_back({Notice::Kind::Progress, {}, false, {}, tenth});
    }
}

// Makes no notice; the counts are kept so that ProcessEnded can report them should the process end
// in mid-unit.
void StationModel::On(std::size_t, Fixture& f, const wire::BlockTaken& e, std::vector<Notice>&) {
    f.blocks = e.blocks;
    f.resends = e.resends;
    f.bytesSent = e.bytesSent;
    f.bytesReceived = e.bytesReceived;
}

void StationModel::On(std::size_t, Fixture&, const wire::StatusShown& e, std::vector<Notice>& notices) {
    notices.push_back({Notice::Kind::Status, e.text, e.red});
}

// The hints are kept besides going out with the notice, as the unit's end comes later as an event
// of its own.
void StationModel::On(std::size_t index, Fixture&, const wire::ErrorShown& e, std::vector<Notice>& notices) {
    errorHints_[index] = e.hints;
    notices.push_back({Notice::Kind::Error, e.text, true, errorHints_[index]});
}

// The supervisor writes the record; the model counts the unit by its end.
void StationModel::On(std::size_t, Fixture&, const wire::RecordMade&, std::vector<Notice>&) {}

// Empty unless the database is away, whatever the count; then "database: 1 record waiting" or
// "database: 3 records waiting".
std::string DatabaseText(const DatabaseFigures& database) {
    if (!database.away) return "";
    return "database: " + std::to_string(database.waiting) + (database.waiting == 1 ? " record" : " records") +
           " waiting";
}

// The count belongs to the station, so each fixture carries the same one; at zero the old reason
// is dropped.
void StationModel::RecordsKept(int kept, const std::string& reason) {
    for (Fixture& f : fixtures_) {
        f.recordsKept = kept;
        f.recordReason = kept > 0 ? reason : std::string();
    }
}

// An order is shared by the fixtures, so they become complete together; passing none takes the
// mark off again.
void StationModel::SetOrder(std::optional<OrderFigures> order) {
    order_ = order;
    for (Fixture& f : fixtures_) f.orderComplete = order && order->Complete();
}

void StationModel::LockOut(std::size_t index, std::vector<std::string> reasons, std::string since) {
    Fixture& f = fixtures_.at(index);
    f.lockedOut = true;
    f.lockReasons = std::move(reasons);
    f.lockedSince = std::move(since);
}

void StationModel::Release(std::size_t index) {
    Fixture& f = fixtures_.at(index);
    f.lockedOut = false;
    f.lockReasons.clear();
    f.lockedSince.clear();
    // The failures that led to the lock-out no longer count, and the next run of failures starts
    // from zero.
    f.failedInARow = 0;
}

// Works on a copy of the history, so that repeated calls never add this run's units twice: 300
// units in the history and 12 since give 312.
std::optional<Figures> StationModel::JobFigures(Clock::time_point now) const {
    if (!history_) return std::nullopt;
    Figures figures = *history_;
    const Figures since = Totals(now);
    figures.units += since.units;
    figures.passed += since.passed;
    figures.failed += since.failed;
    figures.interrupted += since.interrupted;
    return figures;
}

std::vector<Notice> StationModel::UnitEnded(Fixture& f, Result result, std::optional<Step> step,
                                            const std::string& status, double seconds, Clock::time_point now) {
    // `f` must be an element of fixtures_ and not a copy, since its distance from the first
    // element is its index.
    const std::size_t index = static_cast<std::size_t>(&f - fixtures_.data());
    std::vector<Notice> notices;
    f.last = result;
    f.lastStep = step;
    f.lastSeconds = seconds;
    f.lastUnitEnd = std::chrono::system_clock::now();
    f.step.reset();
    // Its process says what the fixture does next (a station's: "remove");
    // until then the result stands.
    if (f.InFlight()) f.state.reset();
    // Taken before the counters change; the notices at the end compare it with the answer
    // afterwards.
    const bool wasCheck = f.CheckFixture();
    // An interrupted unit is neither passed nor failed and leaves the run of failures as it was.
    // As lastEnd stays too, its time falls into the next cycle: counted ends at 40 and 100 seconds
    // with an interruption at 60 give a second cycle of 60.
    if (result == Result::Interrupted) {
        ++f.interrupted;
    } else {
        f.cycleSeconds += std::chrono::duration<double>(now - f.lastEnd).count();
        f.lastEnd = now;
        if (result == Result::Complete) {
            ++f.passed;
            f.failedInARow = 0;
        } else {
            ++f.failed;
            ++f.failedInARow;
        }
    }
    // An interrupted download says so in its word alone: no stale status
    // ("Firmware downloading...") under it.
    if (result != Result::Complete && result != Result::Interrupted) {
        f.reason = status;
        f.hints = errorHints_[index];
    }
    notices.push_back({Notice::Kind::Unit, UnitLine(result, step, status, seconds), result != Result::Complete});
    // Told only when the answer changes, so further failures in a row do not repeat it.
    if (f.CheckFixture() && !wasCheck)
        notices.push_back({Notice::Kind::CheckFixture,
                           "check fixture: " + std::to_string(f.failedInARow) + " failed units in a row", true});
    if (wasCheck && !f.CheckFixture())
        notices.push_back({Notice::Kind::Cleared, "fixture passed a unit again"});
    return notices;
}

// Closes the books on a port process that has ended. `cutShort` is filled only when a unit was in
// flight, for the caller to act on; otherwise it stays as it was passed in.
std::vector<Notice> StationModel::ProcessEnded(std::size_t index, int code, Clock::time_point now,
                                               std::optional<CutShort>& cutShort, bool interrupted) {
    Fixture& f = fixtures_.at(index);
    f.exitCode = code;
    std::vector<Notice> notices;
    // Codes above 128 carry a signal's number, as in a shell: 139 is signal 11, while 3 is a plain
    // exit code.
    const bool signalled = code > 128;
    const std::string how = signalled ? "port process ended by signal " + std::to_string(code - 128)
                                      : "port process ended with exit code " + std::to_string(code);
    if (f.InFlight()) {
        const Result result = interrupted ? Result::Interrupted : Result::Error;
        // Filled before UnitEnded runs, because that resets the step. Without a known start the
        // present time is used, which makes the duration about zero.
        cutShort = CutShort{f.step,          f.blocks, f.resends, f.bytesSent, f.bytesReceived, result,
                            f.unitStart.value_or(std::chrono::system_clock::now()), how};
        const double seconds = std::chrono::duration<double>(std::chrono::system_clock::now() - cutShort->start).count();
        notices = UnitEnded(f, result, f.step, how, seconds, now);
    }
    f.state.reset();
    f.step.reset();
    f.process = Fixture::Process::Restarting;
    // Stopped by the operator's signal, a port's process ends as it was told:
    // its unit's result line says so, no line of its own.
    if (!interrupted)
        notices.push_back({Notice::Kind::Process, signalled ? how : "exit " + std::to_string(code), code != 0});
    return notices;
}

// Here no process runs and none is being restarted, so the reason stays as the fixture's problem
// until an event changes it.
void StationModel::ProcessRefused(std::size_t index, const std::string& reason) {
    Fixture& f = fixtures_.at(index);
    f.process = Fixture::Process::Ended;
    f.state.reset();
    f.step.reset();
    f.problem = reason;
    f.problemHints.clear();
}

Figures StationModel::FiguresOf(std::size_t index, Clock::time_point now) const {
    // Time stands still at end_ once it is set, so the hourly rate does not sink after the end.
    if (end_ && *end_ < now) now = *end_;
    const Fixture& f = fixtures_.at(index);
    Figures figures;
    figures.units = f.Units();
    figures.passed = f.passed;
    figures.failed = f.failed;
    figures.interrupted = f.interrupted;
    figures.cycleSeconds = f.cycleSeconds;
    figures.seconds = std::chrono::duration<double>(now - start_).count();
    return figures;
}

Figures StationModel::Totals(Clock::time_point now) const {
    if (end_ && *end_ < now) now = *end_;
    Figures total;
    // The station's own time, not the sum over its fixtures: two fixtures with 30 units each in
    // one hour give 60 units per hour. Cycle seconds are summed below, so the mean cycle remains
    // that of a single fixture.
    total.seconds = std::chrono::duration<double>(now - start_).count();
    for (std::size_t i = 0; i < fixtures_.size(); ++i) {
        const Figures f = FiguresOf(i, now);
        total.units += f.units;
        total.passed += f.passed;
        total.failed += f.failed;
        total.interrupted += f.interrupted;
        total.cycleSeconds += f.cycleSeconds;
    }
    return total;
}

bool StationModel::AnyInFlight() const {
    for (const Fixture& f : fixtures_)
        if (f.InFlight()) return true;
    return false;
}

}  // namespace station
