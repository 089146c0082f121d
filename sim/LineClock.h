#pragma once
// The emulated serial line's schedule, as pure arithmetic over time points.
#include <chrono>
#include <cstdint>

namespace sim {

/// Schedules bytes on one direction of an emulated line: byte i starts at
/// max(available_i, end_{i-1}) and ends one byte time later. Ends are computed
/// from the start of the current burst of back-to-back bytes, in whole
/// nanoseconds rounded up, so a long run (a 262144-byte image) does not drift
/// although a byte time (520833.3 ns at 19200 baud) is not a whole number.
class LineClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// bitsPerByte: start bit, data bits, parity and stop bits (10 for 8N1).
    explicit LineClock(int baud, int bitsPerByte = 10);

    /// The time the last bit of a byte handed over at `available` is on the line.
    TimePoint Schedule(TimePoint available);
    /// End of the last scheduled byte (the epoch when none was).
    TimePoint LastEnd() const { return lastEnd_; }
    /// Forgets the bytes scheduled so far (a new line after a replug).
    void Reset();

    /// The time of `count` bytes back to back, rounded up to a nanosecond.
    std::chrono::nanoseconds Duration(std::int64_t count) const;

private:
    std::int64_t bitNanos_;  // bitsPerByte * 1e9, over baud per byte
    std::int64_t baud_;
    TimePoint burstStart_{};
    std::int64_t burstBytes_ = 0;
    TimePoint lastEnd_{};
};

}  // namespace sim
