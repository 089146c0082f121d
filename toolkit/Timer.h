#pragma once
#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace toolkit {

/// The shortest wait that the timer scale makes of a long interval unless
/// the timer is given a shortest of its own: a loaded machine can be late by
/// tens of milliseconds, and a scaled time-out must not be lost in that.
inline constexpr std::chrono::milliseconds kShortestScaledInterval{300};

/// Test seam: every timer armed from now on runs `divisor` times faster. An
/// interval is divided by the scale, but not below the timer's shortest
/// (kShortestScaledInterval unless SetInterval gives another); an interval
/// that is itself below it is not scaled at all. 1, the default, is real
/// time, where the shortest plays no part. Lets long suites drive whole
/// downloads, with their fixed pauses and time-outs, in a fraction of the
/// time; the behaviour stays the same, only shorter. Timers already running
/// keep the countdown they were armed with.
void SetTimerScale(int divisor);
int TimerScale();

/// What a timer of this interval (and this shortest) really waits under the
/// current scale (see SetTimerScale); the timers use it, and tests compute
/// their delays with it.
std::chrono::milliseconds ScaledInterval(std::chrono::milliseconds interval,
                                         std::chrono::milliseconds shortest = kShortestScaledInterval);
int ScaledInterval(int milliseconds, std::chrono::milliseconds shortest = kShortestScaledInterval);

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
    /// The interval, with kShortestScaledInterval as its shortest.
    void SetInterval(int milliseconds);
    /// The interval and the shortest the timer scale may make of it (see
    /// SetTimerScale). Only a different interval restarts an enabled timer;
    /// the shortest is kept for every later countdown.
    void SetInterval(int milliseconds, std::chrono::milliseconds shortestScaled);
    int Interval() const { return interval_; }
    std::function<void()> OnTimer;

private:
    void Arm();
    std::unique_ptr<QTimer> timer_;
    bool enabled_ = false;  // unlike the original toolkit: nothing fires before the form says so
    int interval_ = 1000;
    std::chrono::milliseconds shortestScaled_ = kShortestScaledInterval;
};

}  // namespace toolkit
