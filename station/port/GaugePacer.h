#pragma once
// A port's gauge reaches the supervisor at most once a kGaugeEventInterval:
// every event wakes the supervisor, and sixteen ports share its core with
// their readers. The block that ends once that time has passed goes at
// once; what was held back follows at most kGaugeEventInterval after the
// first block held, so that a transfer that stalls (or whose process is
// killed) has told how far it got. While blocks keep coming the block that
// is due comes before that timer: a port's process wakes for the reader's
// answers alone.
#include <QTimer>
#include <chrono>
#include <optional>

#include "station/port/EventWriter.h"

namespace station::port {

inline constexpr std::chrono::milliseconds kGaugeEventInterval{1000};

class GaugePacer {
public:
    explicit GaugePacer(EventWriter& events);
    GaugePacer(const GaugePacer&) = delete;
    GaugePacer& operator=(const GaugePacer&) = delete;

    /// The gauge moved; `done`: the transfer's last block, which goes at once.
    void Moved(const wire::GaugeMoved& gauge, bool done);

private:
    using Clock = std::chrono::steady_clock;
    void SendHeld();

    EventWriter& events_;
    std::optional<wire::GaugeMoved> held_;
    Clock::time_point last_{};
    QTimer timer_;
};

}  // namespace station::port
