#pragma once
// The identities of a station's units, as the supervisor gives them: which
// fixtures wait for a scan (the one that has waited longest takes the next
// scan), the scan kept for the next unit when none waits, and the units
// passed already in the record file (a unit flashed twice is refused unless
// the job allows it). Only the record file of this station is looked at.
#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>

namespace station {

/// The longest identity a unit may have, in characters.
inline constexpr std::size_t kMaxUnitIdLength = 64;

/// What is wrong with `identity` as a unit's (or an operator's) name:
/// empty, longer than kMaxUnitIdLength characters, not UTF-8, or holding a
/// character that would change how it reads (a control, a line break, a
/// bidirectional control); none when it is fine. `what` names it ("the
/// scan", "--operator").
std::optional<std::string> IdentityProblem(const std::string& what, const std::string& identity);

class UnitNames {
public:
    /// `reflash`: a unit passed already may be flashed again.
    explicit UnitNames(bool reflash = false) : reflash_(reflash) {}

    /// The units that passed in `recordFile` (its unit lines with a "unit"
    /// and result "complete"); a file not there has none. False with the
    /// reason when it cannot be read.
    bool ReadPassed(const std::string& recordFile, std::string& problem);
    /// A unit passed now.
    void Passed(const std::string& identity) { passed_.insert(identity); }
    /// Why `identity` may not be flashed now (passed already), or none.
    std::optional<std::string> Refusal(const std::string& identity) const;

    /// Fixture `fixture` has a unit that waits for its scan, or no longer.
    void Waits(std::size_t fixture);
    void StopsWaiting(std::size_t fixture);
    /// The fixture the next scan goes to: the one that has waited longest.
    std::optional<std::size_t> Next() const;
    bool Waiting(std::size_t fixture) const;

    /// The scan kept for the next unit found (none waited for it).
    const std::optional<std::string>& Kept() const { return kept_; }
    void Keep(std::string identity) { kept_ = std::move(identity); }
    void ClearKept() { kept_.reset(); }
    std::optional<std::string> TakeKept();

private:
    bool reflash_;
    std::set<std::string> passed_;
    std::deque<std::size_t> waiting_;  // oldest first
    std::optional<std::string> kept_;
};

}  // namespace station
