/*
 * Runs a QTimer whose countdown is shortened by one shared scale. Setters that change the state go
 * through Arm(), which reads the scale at that moment; timeouts reach OnTimer through the
 * application's Dispatch.
 */
#include "toolkit/Timer.h"

#include <QTimer>
#include <algorithm>

#include "toolkit/Application.h"

namespace toolkit {
namespace {

int timerScale = 1;

}  // namespace

void SetTimerScale(int divisor) { timerScale = divisor < 1 ? 1 : divisor; }
int TimerScale() { return timerScale; }

// With scale 10 and shortest 300, 5000 gives 500, 1000 gives 300 rather than 100, and 200 stays
// 200.
std::chrono::milliseconds ScaledInterval(std::chrono::milliseconds interval, std::chrono::milliseconds shortest) {
    if (timerScale == 1 || interval < shortest) return interval;
    return std::max(shortest, interval / timerScale);
}

int ScaledInterval(int milliseconds, std::chrono::milliseconds shortest) {
    return static_cast<int>(ScaledInterval(std::chrono::milliseconds(milliseconds), shortest).count());
}

TTimer::TTimer() : timer_(std::make_unique<QTimer>()) {
    // Coarse timers may fire 5 % early or late; the reader's time-outs are
    // stated to the millisecond.
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        if (enabled_ && OnTimer) Application().Dispatch(OnTimer);
    });
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Arm();
}

void TTimer::SetInterval(int milliseconds) { SetInterval(milliseconds, kShortestScaledInterval); }

void TTimer::SetInterval(int milliseconds, std::chrono::milliseconds shortestScaled) {
    // Stored before the early return, so a new shortest counts from the next Arm() even if the
    // interval is unchanged.
    shortestScaled_ = shortestScaled;
    if (milliseconds == interval_) return;
    interval_ = milliseconds;
    Arm();
}

void TTimer::Arm() {
    // With shortest 0 and scale 10, 5 ms becomes 0, which QTimer would fire continuously; hence
    // the minimum of 1.
    if (enabled_ && interval_ > 0)
        timer_->start(std::max(1, ScaledInterval(interval_, shortestScaled_)));
    else
        timer_->stop();
}

}  // namespace toolkit
