#pragma once
#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace toolkit {

/// The shortest wait that the timer scale makes of a long interval: a loaded
/// machine can be late by tens of milliseconds, and a scaled time-out must
/// not be lost in that.
inline constexpr std::chrono::milliseconds kShortestScaledInterval{300};

/// Test seam: every timer armed from now on runs `divisor` times faster. An
/// interval is divided by the scale, but not below kShortestScaledInterval;
/// an interval that is itself below it is not scaled at all. 1, the default,
/// is real time. Lets long suites drive whole downloads, with their fixed
/// pauses and time-outs, in a fraction of the time; the behaviour stays the
/// same, only shorter. Timers already running keep the countdown they were
/// armed with.
void SetTimerScale(int divisor);
int TimerScale();

/// What a timer of this interval really waits under the current scale (see
/// SetTimerScale); the timers use it, and tests compute their delays with it.
std::chrono::milliseconds ScaledInterval(std::chrono::milliseconds interval);
int ScaledInterval(int milliseconds);

/// Periodic millisecond timer, armed only while enabled.
/// - Setting Enabled to its current value does nothing.
/// - Disabling and enabling again starts a fresh countdown.
/// - A different interval on an enabled timer restarts it; the same does nothing.
/// - OnTimer runs through TApplication::Dispatch, only while messages are processed.
class TTimer {
public:
    TTimer();
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    void SetInterval(int milliseconds);
    int Interval() const { return interval_; }
    std::function<void()> OnTimer;

private:
    void Arm();
    std::unique_ptr<QTimer> timer_;
    bool enabled_ = false;  // unlike the original toolkit: nothing fires before the form says so
    int interval_ = 1000;
};

}  // namespace toolkit
