#pragma once
// What a job's station keeps beside its record file so that it outlives
// Stop, Start and a restart of the station: the passed units of each order
// (by the job file's SHA-256: another revision of the job is another order)
// and the fixtures locked out until a technician releases them. One small
// JSON file, written whole at every change (a temporary file beside it,
// synced, renamed over it):
//
//   {"orders": {"<sha256>": {"passed": 312}},
//    "lockouts": [{"fixture": "left", "since": "2026-12-18T07:10:00.000Z", "reasons": ["...", "..."]}]}
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace station {

/// A fixture that takes no unit until a technician has looked at it.
struct Lockout {
    std::string fixture;               // its label, or its port without one
    std::string since;                 // when it was locked out (ISO time, UTC)
    std::vector<std::string> reasons;  // why its last units failed, oldest first
    bool operator==(const Lockout&) const = default;
};

/// The largest order file read (it holds a count per job and a line per fixture).
inline constexpr long kMaxOrderFileSize = 1 << 20;

class OrderBook {
public:
    /// The order file of the record file `record`.
    static std::string PathFor(const std::string& record) { return record + ".order.json"; }

    /// Reads `path` for the order `jobKey` (a file not there: nothing passed
    /// and no fixture locked out). None with the reason when it cannot be
    /// read or is not an order file: a count that cannot be read is never
    /// taken as zero.
    static std::optional<OrderBook> Open(const std::string& path, const std::string& jobKey, std::string& problem);

    /// This order's passed units.
    int Passed() const { return passed_; }
    /// One passed unit more, on disk when it returns true; false with the
    /// reason, the count kept to be written by the next Save.
    bool AddPassed(std::string& problem);

    /// The lock-out of `fixture`, or none.
    const Lockout* LockoutOf(const std::string& fixture) const;
    const std::vector<Lockout>& Lockouts() const { return lockouts_; }
    /// Locks a fixture out, or lets it go; on disk when true, as AddPassed.
    bool Lock(Lockout lockout, std::string& problem);
    bool Release(const std::string& fixture, std::string& problem);

    /// Writes what is held now; false with the reason.
    bool Save(std::string& problem);
    /// A change is not on disk yet.
    bool Unsaved() const { return unsaved_; }
    const std::string& Path() const { return path_; }

private:
    OrderBook(std::string path, std::string key) : path_(std::move(path)), key_(std::move(key)) {}

    std::string path_, key_;
    std::map<std::string, long long> others_;  // the other orders' counts, kept as they were
    int passed_ = 0;
    std::vector<Lockout> lockouts_;
    bool unsaved_ = false;
};

}  // namespace station
