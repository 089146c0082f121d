#pragma once
// The serial ledger: every serial a station gave out and what became of it,
// one JSON line per event, each on disk (fsync) before the call that wrote
// it returns, so that no serial is ever given to two units, whatever
// crashed when:
//
//   {"serial":1002,"event":"issued","time":"2026-12-18T04:54:27.123Z","fixture":"A3"}
//
// Events: "issued" (before the unit's first block), then "passed", "failed"
// or "returned" (the download ended before its first block), and
// "released" (an engineer's command for a serial in doubt; no fixture).
// Replayed at each Open, a serial's last event says what it is:
// - issued: IN DOUBT (a crash mid-download): never issued again by itself;
// - returned, released: back in the pool, issued again first (lowest first);
// - failed: back in the pool when the plan reuses failed serials, else burnt;
// - passed: used for good.
// Fresh serials follow the highest serial the ledger ever named, on the
// plan's grid (first + k * step), up to its last.
//
// The station's supervisor writes the ledger alone: it holds a write lock
// (fcntl, the whole file) for as long as its Ledger lives, and a second
// station, or --release-serial, is refused naming the holder's pid.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "station/serials/SerialPlan.h"

namespace station::serials {

enum class Event { Issued, Passed, Failed, Returned, Released };

/// "issued", "passed" ...: the ledger's names of the events.
const char* EventName(Event event);

class Ledger {
public:
    /// Opens the ledger at `path`, or creates it (mode 0644; the file and
    /// its folder synced), locks it and replays it. Nothing, with the
    /// problem: a link at the path (never followed), not a regular file, a
    /// lock held by another process ("the serial ledger FILE is held by the
    /// station with pid N"), a line that is no ledger line ("... line 7:
    /// ..."). A line cut short (a power cut mid-write) is left out, and the
    /// next line starts on a line of its own. One Ledger per file in a
    /// process: closing a second descriptor of the file would drop the
    /// process's lock, so a second Open of it here is refused.
    static std::optional<Ledger> Open(const std::string& path, const SerialPlan& plan,
                                      std::string& problem);

    Ledger(Ledger&& other) noexcept;
    Ledger& operator=(Ledger&& other) noexcept;
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;
    ~Ledger();

    /// The next serial for the unit in `fixture`: the pool's lowest, else
    /// the next fresh one; its "issued" line is on disk before it returns.
    /// Nothing with the problem: "serials used up", or the line not
    /// written (then nothing was issued).
    std::optional<std::uint64_t> Issue(const std::string& fixture, std::string& problem);

    /// A serial in doubt (issued, no outcome yet) gets its outcome. False
    /// when the line was not written or `n` is not in doubt (Problem()).
    bool Passed(std::uint64_t n, const std::string& fixture);
    bool Failed(std::uint64_t n, const std::string& fixture);
    bool Returned(std::uint64_t n, const std::string& fixture);

    /// Why the last call that returned false or nothing did.
    const std::string& Problem() const { return problem_; }

    /// The serials issued without an outcome, lowest first.
    std::vector<std::uint64_t> InDoubt() const;
    /// What Issue would give now, without issuing it.
    std::optional<std::uint64_t> Next() const;
    /// The serials that can still be issued: the pool and the fresh ones left.
    std::uint64_t Left() const;
    /// What `n` is now, in words: "in doubt", "passed", "in the pool",
    /// "failed (burnt: failed serials are not reused)", "never issued".
    std::string StateOf(std::uint64_t n) const;

    /// Writes "released" for serial `n`, which must be in doubt, to the
    /// ledger at `path` (locked meanwhile: refused while a station holds
    /// it). False with the problem, saying what `n` is when it is not in
    /// doubt.
    static bool Release(const std::string& path, const SerialPlan& plan, std::uint64_t n,
                        std::string& problem);

private:
    Ledger(std::string path, const SerialPlan& plan, int fd, dev_t device, ino_t inode);
    bool Replay(std::string& problem);
    bool Apply(const std::string& line, long number, bool last, std::string& problem);
    void Note(std::uint64_t n, Event event);
    bool Write(std::uint64_t n, Event event, const std::string& fixture, std::string& problem);
    bool Outcome(std::uint64_t n, Event event, const std::string& fixture);
    std::optional<std::uint64_t> NextFresh() const;
    void Close();

    std::string path_;
    SerialPlan plan_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::unordered_map<std::uint64_t, Event> last_;  // each serial's last event
    std::set<std::uint64_t> pool_;                   // issued again first, within the plan's range
    std::optional<std::uint64_t> highest_;           // the highest serial any line named
    bool newlineFirst_ = false;                      // the file ends in a line cut short
    std::string problem_;
};

}  // namespace station::serials
