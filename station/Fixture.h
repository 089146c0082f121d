#pragma once
// One fixture of the station, a port and the process that serves it, as the
// supervisor knows it from that process's events: what it does, its last
// unit and why that one failed, and its counts.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/wire/FixtureState.h"
#include "sequence/Result.h"
#include "sequence/Step.h"

namespace station {

using Clock = std::chrono::steady_clock;

/// A fixture whose units fail this many times in a row wants a look.
inline constexpr int kFailuresToCheck = 3;

struct Fixture {
    std::string port;    // as given: "COM5" or a device path
    std::string device;  // the path it opens
    std::string label;   // the job's name for it ("left", "A3"), or ""

    /// As its row shows it: its label, or its port without one.
    const std::string& Name() const { return label.empty() ? port : label; }
    /// As a line shows it: "left (COM5)", or its port without a label.
    std::string FullName() const { return label.empty() ? port : label + " (" + port + ")"; }

    /// The process: started, not heard from yet; serving; ended and to be
    /// started again; ended for good (the station stops).
    enum class Process { Starting, Running, Restarting, Ended };
    Process process = Process::Starting;
    int exitCode = 0;  // of the last process that ended
    bool stopping = false;  // told to finish after the unit in flight

    std::optional<wire::FixtureState> state;  // none until the process says
    bool remote = false;    // its units start on a command (ready for start until then)
    bool remoteHold = false;  // held by a command: no new unit until resumed
    std::string unit;       // the identity given to the unit in flight (or last): a command's, a scan's, its serial
    std::optional<std::uint64_t> serial;  // the serial written into it, when the job writes one
    bool wantsScan = false;  // its unit found waits for its scan
    bool scanNext = false;   // the next scan goes to it (it has waited longest)
    std::optional<sequence::Step> step;          // while downloading

    // The gauge of the download in flight.
    int bytes = 0, max = 0;
    double rate = 0, secondsLeft = 0;
    int blocks = 0, resends = 0;
    std::int64_t bytesSent = 0, bytesReceived = 0;  // as of its last block
    int percentShown = 0;  // the last tenth shown in the log

    // The unit in flight, from its first step.
    std::optional<std::chrono::system_clock::time_point> unitStart;

    // The last unit, shown until the next one starts.
    std::optional<sequence::Result> last;
    std::optional<sequence::Step> lastStep;  // the step it ended in
    double lastSeconds = 0;
    std::optional<std::chrono::system_clock::time_point> lastUnitEnd;
    /// Why the last unit failed, and what to do about it.
    std::string reason;
    std::vector<std::string> hints;
    /// Why the port or the records stop the fixture now (a port error, a
    /// record error), and what to do about it.
    std::string problem;
    std::vector<std::string> problemHints;
    std::string problemHeadline;  // a port error as an operator reads it first
    /// Beside waiting for a unit: "no device yet" (its adapter travels with the unit).
    std::string note;

    int passed = 0, failed = 0, interrupted = 0;  // failed: failed or error
    int failedInARow = 0;
    double cycleSeconds = 0;     // the sum over its units
    Clock::time_point lastEnd;   // the end of its last unit, or the station's start
    int recordsKept = 0;  // the station's records not written yet, which hold it
    std::string recordReason;
    // Locked out after failing units in a row: it takes no unit until a
    // technician releases it by name.
    bool lockedOut = false;
    std::vector<std::string> lockReasons;  // why the units that locked it failed, oldest first
    std::string lockedSince;               // ISO time
    /// The job's order has all its passed units: it takes no unit more.
    bool orderComplete = false;

    int Units() const { return passed + failed; }
    bool InFlight() const { return state == wire::FixtureState::Downloading; }
    bool CheckFixture() const { return failedInARow >= kFailuresToCheck; }

    bool operator==(const Fixture&) const = default;
    /// Takes the gauge and the counts of the download in flight (bytes,
    /// rate, blocks) from `other`, which move with every block: a copy kept
    /// this way equals the fixture until something else of it changes.
    void TakeGaugeOf(const Fixture& other) {
        bytes = other.bytes, max = other.max, rate = other.rate, secondsLeft = other.secondsLeft;
        blocks = other.blocks, resends = other.resends, bytesSent = other.bytesSent;
        bytesReceived = other.bytesReceived, percentShown = other.percentShown;
    }
};

}  // namespace station
