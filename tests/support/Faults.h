#pragma once
// What the fault suites share: the faults a reader can show, scaled time,
// other programs on the same port, and the process's own resources.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "sim/ReaderSim.h"

namespace testsupport {

// ---- The reader's faults -------------------------------------------------------

sim::Behaviour Answer(std::string text, std::chrono::microseconds delay = {});
sim::Behaviour Silence();
sim::Behaviour Late(std::chrono::microseconds delay);
sim::Behaviour HangUpAfter(int bytes);
sim::Behaviour PlusTimes(int count);
sim::Behaviour PlusForever();
/// The normal answer, then `extra` after `gap` (a second, late "^").
sim::Behaviour AnswerTwice(std::string extra, std::chrono::microseconds gap);

// ---- Time ----------------------------------------------------------------------

/// Every toolkit timer runs `divisor` times faster while this lives (but no
/// scaled timer waits less than toolkit::kShortestScaledInterval). Delays
/// that a test gives the reader are scaled with Scaled().
class ScaledTimers {
public:
    explicit ScaledTimers(int divisor);
    ~ScaledTimers();
    ScaledTimers(const ScaledTimers&) = delete;
    ScaledTimers& operator=(const ScaledTimers&) = delete;

    int Divisor() const { return divisor_; }
    /// A wait of the tool's own time scale as its timer really waits it now
    /// (toolkit::ScaledInterval).
    std::chrono::milliseconds Scaled(std::chrono::milliseconds real) const;

private:
    int divisor_;
};

/// An answer to a wait of `limit` (what its timer really waits) that comes
/// with a loaded machine's slack (kSlack) to spare, and one that comes that
/// much too late.
std::chrono::microseconds InTime(std::chrono::milliseconds limit);
std::chrono::microseconds TooLate(std::chrono::milliseconds limit);

// ---- Other programs on the port ------------------------------------------------

/// Another program that holds the device open and flock()ed, from a forked
/// child, until this is destroyed.
class PortHolder {
public:
    explicit PortHolder(const std::string& path);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    /// True once the child holds the lock.
    bool Holding() const { return holding_; }

private:
    pid_t child_ = -1;
    int release_ = -1;  // closing it lets the child go
    bool holding_ = false;
};

/// Another program opening the device and taking the lock that our port
/// takes: 0 when both succeed, else the errno of the step that failed.
/// asNobody runs it as the unprivileged user nobody (only possible as root).
int OpenFromAnotherProgram(const std::string& path, bool asNobody);
/// Whether the suites can run another program as nobody.
bool CanRunAsNobody();

/// Leaves the device the way a fresh or misused tty is: cooked, echoing,
/// CR/LF translation, XON/XOFF and RTS/CTS on, 9600 baud. A tool that does
/// not set its line itself then shows it.
void SpoilLine(const std::string& path);

// ---- The process's resources ---------------------------------------------------

/// Open file descriptors of this process.
std::size_t OpenFdCount();
/// Resident memory of this process in bytes.
std::size_t ResidentBytes();
/// Processor time of this process so far, in seconds.
double CpuSeconds();

}  // namespace testsupport
