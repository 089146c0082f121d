/*
 * Keeps only the newest gauge and sends it at once or from a single-shot timer.
 */
#include "station/port/GaugePacer.h"

namespace station::port {

GaugePacer::GaugePacer(EventWriter& events) : events_(events) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { SendHeld(); });
}

void GaugePacer::Moved(const wire::GaugeMoved& gauge, bool done) {
    held_ = gauge;
    if (done || Clock::now() - last_ >= kGaugeEventInterval) {
        timer_.stop();
        SendHeld();
    } else if (!timer_.isActive()) {
        // Later blocks do not restart it: started 200 ms after the last send, it fires at about
        // 1200.
        timer_.start(kGaugeEventInterval);
    }
}

void GaugePacer::SendHeld() {
    if (!held_) return;
    events_.Send(*held_);
    held_.reset();
    last_ = Clock::now();
}

}  // namespace station::port
