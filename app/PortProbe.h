#pragma once
// What the port doctor reads from /proc and /sys: small text files, resolved
// links, and the processes that hold a device. Everything here only reads and
// ignores what it may not read.
#include <sys/types.h>

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace headless::probe {

/// `text` with every byte outside printable ASCII replaced by '?'. Product
/// strings come from the device and process names from the process: neither
/// may move the operator's cursor or retitle the terminal.
std::string Printable(std::string_view text);

/// One line of sysfs or /proc, without its trailing white space; nullopt if
/// it cannot be read.
std::optional<std::string> ReadAttribute(const std::string& path);

/// realpath(3); nullopt if the path does not resolve.
std::optional<std::string> RealPath(const std::string& path);

/// Process name by pid.
using Holders = std::map<pid_t, std::string>;

/// The processes other than this one that have `device` (followed to its
/// real path) open, or hold a lock on it. Bounded: it reads one link per open
/// file in the system, up to a limit. Another user's open files are hidden
/// from a non-root user; its locks are not (/proc/locks).
Holders FindHolders(const std::string& device);

/// "/dev/ttyUSB0" ... for the USB serial ttys the kernel knows of now, sorted.
std::vector<std::string> PresentAdapters();

/// `text` as a whole number in `base`; nullopt for anything else.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10) {
    Number value{};
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, value, base);
    if (text.empty() || ec != std::errc() || end != last) return std::nullopt;
    return value;
}

}  // namespace headless::probe
