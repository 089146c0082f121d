#pragma once
// The station's last units' results, newest last, each with a sequence
// number that starts again with the station: what the network service
// answers "the last units" and "since N" with.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "sequence/Result.h"
#include "sequence/Step.h"

namespace station {

struct UnitResult {
    std::uint64_t sequence = 0;  // from 1, in the order units ended
    std::chrono::system_clock::time_point end;
    std::size_t fixture = 0;  // its index in the station's fixtures, from 0
    sequence::Result result = sequence::Result::Complete;
    std::optional<sequence::Step> step;  // where a unit that did not pass ended
    std::string status;                  // the status it ended with (bytes, as the window showed them)
    std::string reason;                  // why it failed, in the operator's words; "" for a pass
    double seconds = 0;
    std::string unit;  // its identity, when one was given ("" otherwise)
};

/// The last kMostUnits results.
class UnitLog {
public:
    static constexpr std::size_t kMostUnits = 1000;

    void Add(UnitResult result) {
        result.sequence = ++last_;
        units_.push_back(std::move(result));
        if (units_.size() > kMostUnits) units_.pop_front();
    }
    const std::deque<UnitResult>& Units() const { return units_; }
    /// The sequence number of the last unit (0: none yet).
    std::uint64_t Last() const { return last_; }

private:
    std::deque<UnitResult> units_;
    std::uint64_t last_ = 0;
};

}  // namespace station
