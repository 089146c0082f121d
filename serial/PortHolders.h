#pragma once
// Other programs on a port, read from /proc: the processes that have the
// device open or hold a lock on it. The port refuses a device that another
// program holds, and the port doctor names the holders; both use this scan.
// Everything here only reads and skips what it may not read.
#include <sys/types.h>

#include <charconv>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

/// Process name by pid.
using Holders = std::map<pid_t, std::string>;

struct HolderScan {
    /// The programs that compete for the line: every process other than this
    /// one that has the device open, or holds a lock on it. For a
    /// pseudo-terminal, a process that holds its master is the terminal's own
    /// server (a simulator that keeps a slave fd of its own open), not a
    /// competitor; it is listed here only if it holds a lock.
    Holders holders;
    /// For a pseudo-terminal: the processes other than this one that hold its
    /// master (found through the tty-index of their /dev/ptmx fds).
    Holders servers;
    /// False when the scan stopped at its bound before it had read every
    /// open file in the system.
    bool complete = true;
};

/// The processes on `device` (followed to its real path). Bounded: it reads
/// one link per open file in the system, up to a limit. Another user's open
/// files are visible only to root (their /proc/PID/fd is unreadable), and so
/// are those of a process that changed its user; a lock is visible to
/// everyone (/proc/locks).
HolderScan ScanHolders(const std::string& device);
/// The same for the device open on `fd` in this process.
HolderScan ScanHolders(int fd);

// ---- Small readers of /proc and /sys, shared with the port doctor ----------

/// `text` with every byte outside printable ASCII replaced by '?'. Product
/// strings come from the device and process names from the process: neither
/// may move the operator's cursor or retitle the terminal.
std::string Printable(std::string_view text);

/// One line of sysfs or /proc, without its trailing white space; nullopt if
/// it cannot be read.
std::optional<std::string> ReadAttribute(const std::string& path);

/// realpath(3); nullopt if the path does not resolve.
std::optional<std::string> RealPath(const std::string& path);

/// `text` as a whole number in `base`; nullopt for anything else.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10) {
    Number value{};
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, value, base);
    if (text.empty() || ec != std::errc() || end != last) return std::nullopt;
    return value;
}

}  // namespace serial
