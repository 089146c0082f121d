#include "sim/LineClock.h"

#include <stdexcept>

namespace sim {
namespace {

// Beyond this many bytes in one burst the product below would approach the
// range of int64; a burst that long (days at 19200 baud) is rebased instead.
constexpr std::int64_t kMaxBurstBytes = 100'000'000;

}  // namespace

LineClock::LineClock(int baud, int bitsPerByte)
    : bitNanos_(std::int64_t{bitsPerByte} * 1'000'000'000), baud_(baud) {
    if (baud <= 0 || bitsPerByte <= 0) throw std::invalid_argument("LineClock: bad baud or bits");
}

std::chrono::nanoseconds LineClock::Duration(std::int64_t count) const {
    return std::chrono::nanoseconds((count * bitNanos_ + baud_ - 1) / baud_);
}

LineClock::TimePoint LineClock::Schedule(TimePoint available) {
    if (burstBytes_ == 0 || available > lastEnd_ || burstBytes_ >= kMaxBurstBytes) {
        // The line was idle when this byte came (or the burst is rebased): a
        // new burst starts with it. Otherwise it waits behind the previous one.
        burstStart_ = burstBytes_ == 0 || available > lastEnd_ ? available : lastEnd_;
        burstBytes_ = 0;
    }
    ++burstBytes_;
    lastEnd_ = burstStart_ + Duration(burstBytes_);
    return lastEnd_;
}

void LineClock::Reset() {
    burstStart_ = {};
    burstBytes_ = 0;
    lastEnd_ = {};
}

}  // namespace sim
