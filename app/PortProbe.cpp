#include "app/PortProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace headless::probe {
namespace {

// Sysfs attributes and /proc/PID/comm are a line each; /proc/locks is one
// line per lock in the system and is read whole.
constexpr std::size_t kMaxAttribute = 4096;
constexpr std::size_t kMaxLocksFile = 1 << 20;
// The holder scan reads one link per open file in the system; this bounds it
// on a machine with a process that has leaked a huge number of descriptors.
constexpr std::size_t kMaxScannedFds = 200000;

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

// Processes with `canonical` among their open files. Another user's
// /proc/PID/fd is unreadable without privilege; those are skipped.
void ScanOpenFiles(const std::string& canonical, Holders& holders) {
    const DirHandle proc(::opendir("/proc"));
    if (!proc) return;
    const pid_t self = ::getpid();
    std::size_t scanned = 0;
    std::array<char, PATH_MAX> target{};
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::optional<pid_t> pid = ParseNumber<pid_t>(entry->d_name);
        if (!pid || *pid == self) continue;
        const DirHandle fds(::opendir(("/proc/" + std::string(entry->d_name) + "/fd").c_str()));
        if (!fds) continue;
        while (const dirent* fd = ::readdir(fds.get())) {
            if (fd->d_name[0] == '.') continue;
            if (++scanned > kMaxScannedFds) return;
            const ssize_t n =
                ::readlinkat(::dirfd(fds.get()), fd->d_name, target.data(), target.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) continue;
            if (std::string_view(target.data(), static_cast<std::size_t>(n)) == canonical) {
                holders.emplace(*pid, ProcessName(*pid));
                break;
            }
        }
    }
}

// Processes holding a lock on the node `info` describes. /proc/locks is
// readable by everyone, so this finds a holder whose open files are hidden.
// A line: "1: FLOCK  ADVISORY  WRITE 1234 00:1a:3 0 EOF" (device in hex, inode
// in decimal); "1: -> FLOCK ..." is a waiter, not a holder.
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

}  // namespace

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

Holders FindHolders(const std::string& device) {
    Holders holders;
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return holders;
    ScanOpenFiles(RealPath(device).value_or(device), holders);
    ScanLocks(info, holders);
    return holders;
}

std::vector<std::string> PresentAdapters() {
    std::vector<std::string> names;
    const DirHandle ttys(::opendir("/sys/class/tty"));
    if (!ttys) return names;
    while (const dirent* entry = ::readdir(ttys.get())) {
        const std::string_view name = entry->d_name;
        if (name.starts_with("ttyUSB") || name.starts_with("ttyACM"))
            names.push_back("/dev/" + Printable(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace headless::probe
