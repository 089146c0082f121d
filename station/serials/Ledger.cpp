/*
 * Gives out serials from an append-only file and keeps in memory what became of them. Open checks
 * the path, then opens, locks and replays the file, feeding its lines to Note. Issue, the outcome
 * calls and Release go through Write, which syncs a line to disk before Note changes the state
 * that Next picks from. A process-wide registry of open files, guarded by a mutex, keeps a second
 * descriptor from costing the process its lock. A Ledger's own members have no such guard, so
 * calls on one object must not overlap.
 */
#include "station/serials/Ledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "records/JsonWriter.h"

namespace station::serials {
namespace {

// The ledgers this process has open, by file: fcntl locks are the
// process's, and closing any descriptor of a locked file drops them, so a
// ledger is never opened twice here (not even to look).
// Recursive: a Ledger that fails to open closes itself under it.
std::recursive_mutex& RegistryMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}
// Keyed by device and inode rather than by path, so that two names of one file, such as a hard
// link, count as the same ledger.
std::set<std::pair<dev_t, ino_t>>& Registry() {
    static std::set<std::pair<dev_t, ino_t>> files;
    return files;
}

std::string LedgerName(const std::string& path) {
    return "the serial ledger " + path;
}

// Takes the write lock on the whole file, or says who holds it. The holder
// may let go between the two calls: then the lock is tried again.
bool Lock(int fd, const std::string& path, std::string& problem) {
    // F_SETLK returns at once instead of waiting. A round that finds the lock taken but then no
    // holder tries again, five rounds at most, so a lock that keeps changing hands cannot hold the
    // caller here.
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &lock) == 0) return true;
        // POSIX allows either code for a lock held elsewhere; another error has no holder to look
        // for and ends the attempt.
        if (errno != EACCES && errno != EAGAIN) {
            problem = "cannot lock " + LedgerName(path) + ": " + std::strerror(errno);
            return false;
        }
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        // F_GETLK overwrites the struct with the lock in the way, or sets its type to F_UNLCK when
        // there is none, so l_pid is read only after that check.
        if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
            problem = LedgerName(path) + " is held by the station with pid " +
                      std::to_string(holder.l_pid);
            return false;
        }
    }
    problem = LedgerName(path) + " is held by another station";
    return false;
}

// A new file's name is stored in its folder, and fsync on the file alone need not write it: a
// power cut could then lose the whole new ledger.
void SyncFolder(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The file, opened for reading and appending without following a link;
// `created` says whether this open made it.
int OpenFile(const std::string& path, bool create, bool& created, std::string& problem) {
    constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    created = false;
    // With O_EXCL the open succeeds only if it made the file, which is how `created` is known
    // without a race.
    int fd = create ? ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644) : -1;
    if (fd >= 0) {
        created = true;
        // Operators' accounts read it too, whatever the umask.
        ::fchmod(fd, 0644);
    } else if (!create || errno == EEXIST) {
        // Without O_CREAT here, a file removed between the two opens gives an error instead of a
        // new ledger that `created` does not report.
        fd = ::open(path.c_str(), kFlags);
    }
    if (fd < 0) {
        // Saved first, because the lstat below may overwrite errno.
        const int error = errno;
        struct stat info {};
        problem = "cannot open " + LedgerName(path) + ": " +
                  (error == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)
                       ? "a symbolic link, which is not followed"
                       : std::strerror(error));
    }
    return fd;
}

}  // namespace

// These words are written to the file and matched again on replay, so changing one makes existing
// ledgers fail to open.
const char* EventName(Event event) {
    switch (event) {
        case Event::Issued:
            return "issued";
        case Event::Passed:
            return "passed";
        case Event::Failed:
            return "failed";
        case Event::Returned:
            return "returned";
        case Event::Released:
            return "released";
    }
    return "?";
}

std::optional<Ledger> Ledger::Open(const std::string& path, const SerialPlan& plan,
                                   std::string& problem) {
    problem.clear();
    const std::lock_guard<std::recursive_mutex> guard(RegistryMutex());
    struct stat info {};
    // Looked at by name before a descriptor exists: opening and closing a file this process
    // already has locked would drop that lock.
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            problem =
                "cannot open " + LedgerName(path) + ": a symbolic link, which is not followed";
            return std::nullopt;
        }
        if (!S_ISREG(info.st_mode)) {
            problem = "cannot open " + LedgerName(path) + ": not a regular file";
            return std::nullopt;
        }
        if (Registry().count({info.st_dev, info.st_ino})) {
            problem = LedgerName(path) + " is open in this station already";
            return std::nullopt;
        }
    }
    bool created = false;
    const int fd = OpenFile(path, true, created, problem);
    if (fd < 0) return std::nullopt;
    // Checked again on the descriptor, as the path may have changed since lstat. This also fills
    // in the device and inode of a file just created, which the registry needs.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "cannot open " + LedgerName(path) + ": not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    // Not blocking was for the open alone (a FIFO put at the path).
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Owns the descriptor from here on, so each failed return below closes it through the
    // destructor.
    std::optional<Ledger> ledger(Ledger(path, plan, fd, info.st_dev, info.st_ino));
    if (!Lock(fd, path, problem)) return std::nullopt;
    if (created) {
        if (::fsync(fd) != 0) {
            problem = "cannot write " + LedgerName(path) + ": " + std::strerror(errno);
            return std::nullopt;
        }
        SyncFolder(path);
    }
    // Replayed only under the lock, so that no other station can append a line after the state was
    // read.
    if (!ledger->Replay(problem)) return std::nullopt;
    Registry().insert({info.st_dev, info.st_ino});
    return ledger;
}

Ledger::Ledger(std::string path, const SerialPlan& plan, int fd, dev_t device, ino_t inode)
    : path_(std::move(path)), plan_(plan), fd_(fd), device_(device), inode_(inode) {}

// The source is left with -1, so its destructor neither closes the file nor removes the registry
// entry, which now stands for this object.
Ledger::Ledger(Ledger&& other) noexcept
    : path_(std::move(other.path_)),
      plan_(other.plan_),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      last_(std::move(other.last_)),
      pool_(std::move(other.pool_)),
      highest_(other.highest_),
      newlineFirst_(other.newlineFirst_),
      problem_(std::move(other.problem_)) {}

Ledger& Ledger::operator=(Ledger&& other) noexcept {
    if (this != &other) {
        // Lets go of the ledger held so far, its lock included, before its descriptor is
        // overwritten.
        Close();
        path_ = std::move(other.path_);
        plan_ = other.plan_;
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
        last_ = std::move(other.last_);
        pool_ = std::move(other.pool_);
        highest_ = other.highest_;
        newlineFirst_ = other.newlineFirst_;
        problem_ = std::move(other.problem_);
    }
    return *this;
}

Ledger::~Ledger() {
    Close();
}

void Ledger::Close() {
    if (fd_ < 0) return;
    {
        const std::lock_guard<std::recursive_mutex> guard(RegistryMutex());
        Registry().erase({device_, inode_});
    }
    ::close(std::exchange(fd_, -1));
}

// The one place where serial state changes, for replayed and new lines alike. The last event wins,
// so lines must arrive in file order.
void Ledger::Note(std::uint64_t n, Event event) {
    last_[n] = event;
    if (!highest_ || n > *highest_) highest_ = n;
    pool_.erase(n);
    const bool back = event == Event::Returned || event == Event::Released ||
                      (event == Event::Failed && plan_.reuseFailed);
    // A serial outside the plan's range still counts for last_ and highest_ but is not offered
    // again.
    if (back && n >= plan_.first && n <= plan_.last) pool_.insert(n);
}

std::optional<std::uint64_t> Ledger::NextFresh() const {
    // Also keeps the unsigned subtraction below from wrapping when the ledger names only serials
    // under the plan's first.
    if (!highest_ || *highest_ < plan_.first) return plan_.first;
    // Rounds up to the next grid point: with first 1000, step 2 and highest 1003, k is 3 / 2 + 1 =
    // 2, giving 1004. Step must not be zero.
    const std::uint64_t k = (*highest_ - plan_.first) / plan_.step + 1;
    // Compares grid indexes before multiplying, so the result cannot pass last or overflow. With
    // last 1010, k may be at most 5.
    if (k > (plan_.last - plan_.first) / plan_.step) return std::nullopt;
    return plan_.first + k * plan_.step;
}

std::optional<std::uint64_t> Ledger::Next() const {
    if (!pool_.empty()) return *pool_.begin();
    return NextFresh();
}

std::uint64_t Ledger::Left() const {
    const auto fresh = NextFresh();
    // Fresh serials lie above highest_ and pooled ones do not, so none is counted twice. From 1004
    // to 1010 in steps of 2 the fresh part is 6 / 2 + 1 = 4.
    return pool_.size() + (fresh ? (plan_.last - *fresh) / plan_.step + 1 : 0);
}

std::vector<std::uint64_t> Ledger::InDoubt() const {
    std::vector<std::uint64_t> serials;
    for (const auto& [n, event] : last_)
        if (event == Event::Issued) serials.push_back(n);
    std::sort(serials.begin(), serials.end());
    return serials;
}

std::string Ledger::StateOf(std::uint64_t n) const {
    const auto found = last_.find(n);
    if (found == last_.end()) return "never issued";
    switch (found->second) {
        case Event::Issued:
            return "in doubt";
        case Event::Passed:
            return "passed";
        case Event::Failed:
            return plan_.reuseFailed ? "in the pool (failed, and failed serials are reused)"
                                     : "failed (burnt: failed serials are not reused)";
        case Event::Returned:
            return "in the pool (returned)";
        case Event::Released:
            return "in the pool (released)";
    }
    return "?";
}

bool Ledger::Write(std::uint64_t n, Event event, const std::string& fixture, std::string& problem) {
    records::JsonObject object;
    object.Integer("serial", static_cast<std::int64_t>(n)).Text("event", EventName(event));
    object.Time("time", std::chrono::system_clock::now());
    if (event != Event::Released) object.Text("fixture", fixture);
    const std::string line = (newlineFirst_ ? "\n" : "") + object.Line();
    struct stat info {};
    // The size to cut back to if the write fails; -1 means unknown, and then the line counts as
    // not undone.
    const off_t before = ::fstat(fd_, &info) == 0 ? info.st_size : -1;
    // A line not wholly on disk is taken back, so that the file stays as
    // the state in memory; one that cannot be taken back is a cut line the
    // next one must not be glued to.
    const auto fail = [&](const char* what, int error) {
        problem =
            std::string("cannot ") + what + " " + LedgerName(path_) + ": " + std::strerror(error);
        const bool undone = before >= 0 && ::ftruncate(fd_, before) == 0;
        if (!undone) {
            newlineFirst_ = true;
            // It may still reach the disk: the serial stays in doubt.
            if (event == Event::Issued) Note(n, event);
        }
        return false;
    };
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t written = ::write(fd_, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return fail("write", errno);
        // Treated as a full disk, since trying again could loop without end.
        if (written == 0) return fail("write", ENOSPC);
        done += static_cast<std::size_t>(written);
    }
    // Memory follows only after the sync, so a serial is not handed out on a line that a power cut
    // could still lose.
    if (::fsync(fd_) != 0) return fail("write", errno);
    newlineFirst_ = false;
    Note(n, event);
    return true;
}

std::optional<std::uint64_t> Ledger::Issue(const std::string& fixture, std::string& problem) {
    problem.clear();
    const auto n = Next();
    if (!n) {
        problem = "serials used up: every serial of " + std::to_string(plan_.first) + " ... " +
                  std::to_string(plan_.last) + " is issued";
        if (const auto doubt = InDoubt(); !doubt.empty())
            problem +=
                " (" + std::to_string(doubt.size()) + " in doubt: --release-serial gives one back)";
    } else if (Write(*n, Event::Issued, fixture, problem)) {
        return n;
    }
    // Kept as well, so that Problem() gives the same reason as the caller's string.
    problem_ = problem;
    return std::nullopt;
}

bool Ledger::Outcome(std::uint64_t n, Event event, const std::string& fixture) {
    problem_.clear();
    const auto found = last_.find(n);
    // Only an issued serial takes an outcome, and only one: a late "returned" for a passed serial
    // would put it back in the pool and onto a second unit.
    if (found == last_.end() || found->second != Event::Issued) {
        problem_ = "serial " + std::to_string(n) + " is not in doubt (" + StateOf(n) +
                   "): no outcome is written for it";
        return false;
    }
    return Write(n, event, fixture, problem_);
}

bool Ledger::Passed(std::uint64_t n, const std::string& fixture) {
    return Outcome(n, Event::Passed, fixture);
}
bool Ledger::Failed(std::uint64_t n, const std::string& fixture) {
    return Outcome(n, Event::Failed, fixture);
}
bool Ledger::Returned(std::uint64_t n, const std::string& fixture) {
    return Outcome(n, Event::Returned, fixture);
}

bool Ledger::Release(const std::string& path, const SerialPlan& plan, std::uint64_t n,
                     std::string& problem) {
    problem.clear();
    // A release names a ledger that exists: one made here would hold nothing.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        problem = "cannot open " + LedgerName(path) + ": " + std::strerror(errno);
        return false;
    }
    std::optional<Ledger> ledger = Open(path, plan, problem);
    if (!ledger) return false;
    const std::string state = ledger->StateOf(n);
    // Compares StateOf's wording, so changing that text there must be matched here.
    if (state != "in doubt") {
        problem = "serial " + std::to_string(n) + " is not in doubt: it is " + state +
                  "; only a serial issued without an outcome is released";
        return false;
    }
    // Calls Write directly, the state being checked above. The local ledger closes on return,
    // which gives up the lock.
    return ledger->Write(n, Event::Released, "", problem);
}

}  // namespace station::serials
