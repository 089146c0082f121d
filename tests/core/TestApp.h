#pragma once
// What every suite shares: one application per test process with scripted
// dialogs, bounded waits that process messages, and the slack a loaded
// machine needs in every timed check.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "form/Title.h"
#include "toolkit/Application.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Timer.h"

namespace testsupport {

using namespace std::chrono_literals;

/// The process's application object, titled as the tool's, with scripted
/// dialogs so that no test leaves a modal box waiting for a person. It is
/// there before the first test starts and goes when the last has ended.
toolkit::TApplication& App();
/// The scripted dialogs installed now.
toolkit::ScriptedDialogs& Dialogs();
/// Installs a fresh set of scripted dialogs and returns it.
toolkit::ScriptedDialogs& FreshDialogs();

/// How late a loaded machine may be in waking a thread or firing a timer.
/// Every timed check leaves this much either way: an answer meant to come in
/// time comes this much before its limit, a late one this much after it, and
/// a measured wait may differ this much from what it should be.
inline constexpr std::chrono::milliseconds kSlack{250};
/// Upper bound for anything that should happen at once (an event, a byte
/// crossing a pty); a test only reaches it when it fails.
inline constexpr std::chrono::milliseconds kEventLimit{3000};

/// Whether `elapsed` is `expected` within kSlack either way (or within
/// `below` and `above` of it).
::testing::AssertionResult TookAbout(std::chrono::duration<double> elapsed, std::chrono::milliseconds expected,
                                     std::chrono::milliseconds below = kSlack,
                                     std::chrono::milliseconds above = kSlack);

/// Processes messages until done() holds or the timeout passes; true if
/// done. It blocks between events, as the tool's own waits do.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kEventLimit);
/// Processes messages for a while.
void RunFor(std::chrono::milliseconds duration);
/// Waits until done() holds or the timeout passes, processing no message,
/// so that no event handler runs meanwhile; true if done.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kEventLimit);

/// Seconds since start.
double SecondsSince(std::chrono::steady_clock::time_point start);

/// Every toolkit timer runs `divisor` times faster while this lives (but no
/// scaled timer waits less than its shortest, toolkit::kShortestScaledInterval
/// unless it has one of its own). Delays that a test gives the reader are
/// scaled with Scaled().
class ScaledTimers {
public:
    explicit ScaledTimers(int divisor);
    ~ScaledTimers();
    ScaledTimers(const ScaledTimers&) = delete;
    ScaledTimers& operator=(const ScaledTimers&) = delete;

    int Divisor() const { return divisor_; }
    /// A wait of the tool's own time scale as its timer really waits it now
    /// (toolkit::ScaledInterval), given the wait's shortest.
    std::chrono::milliseconds Scaled(std::chrono::milliseconds real,
                                     std::chrono::milliseconds shortest = toolkit::kShortestScaledInterval) const;

private:
    int divisor_;
};

/// An answer to a wait of `limit` (what its timer really waits) that comes
/// with kSlack to spare, and one that comes that much too late.
std::chrono::microseconds InTime(std::chrono::milliseconds limit);
std::chrono::microseconds TooLate(std::chrono::milliseconds limit);

}  // namespace testsupport
