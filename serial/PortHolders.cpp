#include "serial/PortHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace serial {
namespace {

// Sysfs attributes and /proc/PID/comm are a line each; /proc/locks is one
// line per lock in the system and is read whole.
constexpr std::size_t kMaxAttribute = 4096;
constexpr std::size_t kMaxLocksFile = 1 << 20;
// The scan reads one link per open file in the system; this bounds it on a
// machine with a process that has leaked a huge number of descriptors.
constexpr std::size_t kMaxScannedFds = 200000;
// Every slave of the kernel's Unix 98 ptys has this major; the minor is the
// index N of /dev/pts/N, whatever directory devpts is mounted on.
constexpr unsigned int kPtySlaveMajor = 136;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

std::optional<std::string> ReadFile(const std::string& path, std::size_t limit) {
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Fd() < 0) return std::nullopt;
    std::string text;
    std::array<char, 4096> chunk{};
    while (text.size() < limit) {
        const ssize_t n = ::read(file.Fd(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return text;
}

std::string ProcessName(pid_t pid) {
    const std::optional<std::string> comm = ReadAttribute("/proc/" + std::to_string(pid) + "/comm");
    return comm ? Printable(*comm) : "another program";
}

// What the scan looks for: the path that /proc/PID/fd links show for the
// device, the node for /proc/locks, and a pty's index.
struct Target {
    std::string canonical;
    struct stat info {};
    std::optional<unsigned int> ptyIndex;
};

std::optional<unsigned int> PtyIndex(const struct stat& info) {
    if (!S_ISCHR(info.st_mode) || major(info.st_rdev) != kPtySlaveMajor) return std::nullopt;
    return minor(info.st_rdev);
}

// The pty whose master `fd` of process `pid` is, from the "tty-index:" line
// of its fdinfo (only a /dev/ptmx fd has one).
std::optional<unsigned int> MasterIndex(const std::string& pidDir, const char* fd) {
    const std::optional<std::string> info = ReadFile(pidDir + "/fdinfo/" + fd, kMaxAttribute);
    if (!info) return std::nullopt;
    constexpr std::string_view kKey = "tty-index:";
    const std::size_t at = info->find(kKey);
    if (at == std::string::npos) return std::nullopt;
    std::size_t first = at + kKey.size();
    while (first < info->size() && ((*info)[first] == ' ' || (*info)[first] == '\t')) ++first;
    std::size_t last = first;
    while (last < info->size() && std::isdigit(static_cast<unsigned char>((*info)[last]))) ++last;
    return ParseNumber<unsigned int>(std::string_view(*info).substr(first, last - first));
}

bool IsPtmx(std::string_view link) {
    return link == "/dev/ptmx" || link.ends_with("/ptmx");
}

// Processes with the device among their open files, split into competitors
// and a pty's servers. A process is read whole when the device is a pty,
// since its master fd may come after its slave fd.
void ScanOpenFiles(const Target& target, HolderScan& scan) {
    const DirHandle proc(::opendir("/proc"));
    if (!proc) return;
    const pid_t self = ::getpid();
    std::size_t scanned = 0;
    std::array<char, PATH_MAX> link{};
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::optional<pid_t> pid = ParseNumber<pid_t>(entry->d_name);
        if (!pid || *pid == self) continue;
        const std::string pidDir = "/proc/" + std::string(entry->d_name);
        const DirHandle fds(::opendir((pidDir + "/fd").c_str()));
        if (!fds) continue;  // another user's, or gone
        bool opens = false;
        bool serves = false;
        while (const dirent* fd = ::readdir(fds.get())) {
            if (fd->d_name[0] == '.') continue;
            if (++scanned > kMaxScannedFds) {
                scan.complete = false;
                break;
            }
            const ssize_t n =
                ::readlinkat(::dirfd(fds.get()), fd->d_name, link.data(), link.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) continue;
            const std::string_view linkText(link.data(), static_cast<std::size_t>(n));
            if (linkText == target.canonical) {
                opens = true;
            } else if (target.ptyIndex && IsPtmx(linkText) &&
                       MasterIndex(pidDir, fd->d_name) == target.ptyIndex) {
                serves = true;
            }
            if (serves || (opens && !target.ptyIndex)) break;
        }
        if (serves)
            scan.servers.emplace(*pid, ProcessName(*pid));
        else if (opens)
            scan.holders.emplace(*pid, ProcessName(*pid));
        if (!scan.complete) return;
    }
}

// Processes holding a lock on the node. /proc/locks is readable by everyone,
// so this finds a holder whose open files are hidden. A line: "1: FLOCK
// ADVISORY  WRITE 1234 00:1a:3 0 EOF" (device in hex, inode in decimal);
// "1: -> FLOCK ..." is a waiter, not a holder.
void ScanLocks(const struct stat& info, Holders& holders) {
    const std::optional<std::string> locks = ReadFile("/proc/locks", kMaxLocksFile);
    if (!locks) return;
    std::istringstream lines(*locks);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string number, type, mode, access, pidText, node;
        fields >> number >> type;
        if (type == "->") continue;
        fields >> mode >> access >> pidText >> node;
        const std::optional<pid_t> pid = ParseNumber<pid_t>(pidText);
        if (!pid || *pid <= 0 || *pid == ::getpid()) continue;
        const std::size_t first = node.find(':');
        const std::size_t second = node.find(':', first == std::string::npos ? 0 : first + 1);
        if (second == std::string::npos) continue;
        const std::string_view nodeText(node);
        const auto devMajor = ParseNumber<unsigned int>(nodeText.substr(0, first), 16);
        const auto devMinor =
            ParseNumber<unsigned int>(nodeText.substr(first + 1, second - first - 1), 16);
        const auto inode = ParseNumber<ino_t>(nodeText.substr(second + 1));
        if (devMajor && devMinor && inode && *devMajor == major(info.st_dev) &&
            *devMinor == minor(info.st_dev) && *inode == info.st_ino)
            holders.emplace(*pid, ProcessName(*pid));
    }
}

HolderScan Scan(const Target& target) {
    HolderScan scan;
    ScanOpenFiles(target, scan);
    // A lock is a competitor's whoever holds it: it is what keeps a second
    // TComm out, even one started by the pty's own server.
    ScanLocks(target.info, scan.holders);
    return scan;
}

}  // namespace

HolderScan ScanHolders(const std::string& device) {
    Target target;
    if (::stat(device.c_str(), &target.info) != 0 || S_ISDIR(target.info.st_mode)) return {};
    target.canonical = RealPath(device).value_or(device);
    target.ptyIndex = PtyIndex(target.info);
    return Scan(target);
}

HolderScan ScanHolders(int fd) {
    Target target;
    if (::fstat(fd, &target.info) != 0 || S_ISDIR(target.info.st_mode)) return {};
    std::array<char, PATH_MAX> link{};
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return {};
    target.canonical.assign(link.data(), static_cast<std::size_t>(n));
    target.ptyIndex = PtyIndex(target.info);
    return Scan(target);
}

std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    return out;
}

std::optional<std::string> ReadAttribute(const std::string& path) {
    std::optional<std::string> text = ReadFile(path, kMaxAttribute);
    if (!text) return std::nullopt;
    while (!text->empty() && std::isspace(static_cast<unsigned char>(text->back())))
        text->pop_back();
    return text;
}

std::optional<std::string> RealPath(const std::string& path) {
    const std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    if (!real) return std::nullopt;
    return std::string(real.get());
}

}  // namespace serial
