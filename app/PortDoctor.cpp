#include "app/PortDoctor.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>

#include "app/PortProbe.h"
#include "serial/Comm.h"

namespace headless {
namespace {

constexpr unsigned long kComPorts = 16;
// A USB tty sits a few levels below its USB device (interface, port, tty).
constexpr int kMaxUsbLevels = 12;
// A device such as /dev/null is open in every shell; the listing names a few
// holders and counts the rest.
constexpr std::size_t kMaxListedHolders = 3;

using probe::FindHolders;
using probe::ParseNumber;
using probe::PresentAdapters;
using probe::Printable;
using probe::ReadAttribute;
using probe::RealPath;

// The variable that can name the device of a COM port, by the same rule as
// serial::ResolveDevice; nothing for a path.
std::optional<std::string> MappingVariable(const std::string& name) {
    const std::optional<unsigned long> number = serial::ComPortNumber(name);
    if (!number) return std::nullopt;
    return serial::ComPortVariable(*number);
}

bool IsMapped(const std::optional<std::string>& variable) {
    if (!variable) return false;
    const char* value = std::getenv(variable->c_str());
    return value && *value;
}

std::string HolderText(pid_t pid, const std::string& name) {
    return name + " (pid " + std::to_string(pid) + ")";
}

// The first `limit` holders, and how many more there are.
std::string HolderList(const probe::Holders& holders, std::size_t limit) {
    std::string text;
    std::size_t shown = 0;
    for (const auto& [pid, name] : holders) {
        if (shown == limit)
            return text + " and " + std::to_string(holders.size() - shown) + " more";
        text += (shown++ == 0 ? "" : ", ") + HolderText(pid, name);
    }
    return text;
}

std::string SysfsOf(const struct stat& info) {
    return "/sys/dev/char/" + std::to_string(major(info.st_rdev)) + ":" +
           std::to_string(minor(info.st_rdev));
}

struct Kind {
    std::string name;
    bool tty = false;  // only a tty can be made exclusive (TIOCEXCL)
};

// Sysfs is reached through the device number rather than the node's name, so
// a node made under another name (or in another directory) is still found.
Kind KindOf(const struct stat& info, const std::string& canonical, std::string& usb) {
    if (S_ISREG(info.st_mode)) return {"regular file"};
    if (S_ISDIR(info.st_mode)) return {"directory"};
    if (S_ISBLK(info.st_mode)) return {"block device"};
    if (S_ISFIFO(info.st_mode)) return {"fifo"};
    if (S_ISSOCK(info.st_mode)) return {"socket"};
    if (!S_ISCHR(info.st_mode)) return {"other file"};
    // Pseudo-terminals have no sysfs entry.
    if (canonical.starts_with("/dev/pts/")) return {"pseudo-terminal", true};
    const std::string sysfs = SysfsOf(info);
    if (const std::optional<std::string> device = RealPath(sysfs + "/device")) {
        usb = DescribeUsbDevice(*device, "/sys/devices");
        if (!usb.empty()) return {"USB serial adapter", true};
    }
    // The serial core registers every ttyS line the driver could have,
    // present or not; a type of 0 says no UART answered there.
    if (const std::optional<std::string> type = ReadAttribute(sysfs + "/type"))
        return {*type == "0" ? "serial port (no UART)" : "serial port", true};
    const std::optional<std::string> subsystem = RealPath(sysfs + "/subsystem");
    if (subsystem && std::filesystem::path(*subsystem).filename() == "tty")
        return {"terminal", true};
    return {"character device"};
}

bool InGroup(gid_t group) {
    if (::getegid() == group) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    if (got < 0) return false;
    groups.resize(static_cast<std::size_t>(got));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Listed in the group database, whether or not this session has the group yet.
bool ListedInGroup(const group& entry) {
    const passwd* user = ::getpwuid(::getuid());
    if (!user || !entry.gr_mem) return false;
    for (char** member = entry.gr_mem; *member; ++member) {
        if (std::strcmp(*member, user->pw_name) == 0) return true;
    }
    return false;
}

std::string PermissionHint(const std::string& device) {
    const std::string shown = Printable(device);
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) return "no permission to open " + shown;
    const group* entry = ::getgrgid(info.st_gid);
    const std::string groupName = entry ? entry->gr_name : std::to_string(info.st_gid);
    // Joining helps only if the group may read and write, and never advise
    // joining root's group. A member who still gets EACCES has a session that
    // started before joining, or is refused by something other than the mode.
    const bool groupGrants = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (groupGrants && info.st_gid != 0 && !InGroup(info.st_gid)) {
        if (entry && ListedInGroup(*entry))
            return "no permission to open " + shown + ": this session is not yet in the group '" +
                   groupName + "' (log out and in again)";
        return "no permission to open " + shown + ": join the group '" + groupName +
               "' (sudo usermod -aG " + groupName + " $USER, then log in again)";
    }
    const passwd* owner = ::getpwuid(info.st_uid);
    std::array<char, 8> mode{};
    std::snprintf(mode.data(), mode.size(), "%04o", info.st_mode & 07777U);
    return "no permission to open " + shown + " (owner '" +
           (owner ? std::string(owner->pw_name) : std::to_string(info.st_uid)) + "', group '" +
           groupName + "', mode " + mode.data() + "): ask the administrator for access";
}

std::vector<std::string> HeldHints(const std::string& device) {
    const std::string shown = Printable(device);
    std::vector<std::string> hints;
    for (const auto& [pid, name] : FindHolders(device))
        hints.push_back(shown + " is held by " + HolderText(pid, name));
    if (hints.empty()) hints.push_back(shown + " is held by another program");
    return hints;
}

// A COM name without a mapping falls back to a ttyS line that a PC with a USB
// adapter rarely has, so the adapters present now are the likely mapping.
std::string MissingHint(const std::string& deviceName, const std::string& device) {
    const std::string missing = Printable(device) + " does not exist";
    const std::optional<std::string> variable = MappingVariable(deviceName);
    if (!variable) return missing;
    if (IsMapped(variable)) return missing + " (named by " + *variable + ")";
    const std::vector<std::string> adapters = PresentAdapters();
    std::string examples;
    for (const std::string& adapter : adapters)
        examples += (examples.empty() ? "" : ", ") + adapter;
    return missing + "; set " + *variable + " to the reader's device (" +
           (adapters.empty() ? "e.g. /dev/ttyUSB0" : "present now: " + examples) + ")";
}

// The system's code in an open failure's text: kErrAccess + " (Error: N) ".
std::optional<int> OpenErrorCode(const std::string& text) {
    const std::string_view access = serial::kErrAccess;
    constexpr std::string_view kCode = " (Error: ";
    std::string_view rest(text);
    if (!rest.starts_with(access)) return std::nullopt;
    rest.remove_prefix(access.size());
    if (!rest.starts_with(kCode)) return std::nullopt;
    rest.remove_prefix(kCode.size());
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    return ParseNumber<int>(rest.substr(0, close));
}

std::string OpenColumn(const PortReport& report) {
    if (!report.exists) return "-";
    return report.mayOpen ? "yes" : "no";
}

}  // namespace

std::string DescribeUsbDevice(const std::string& sysfsDevice, const std::string& top) {
    std::filesystem::path dir = std::filesystem::path(sysfsDevice).lexically_normal();
    const std::filesystem::path stop = std::filesystem::path(top).lexically_normal();
    for (int level = 0; level < kMaxUsbLevels && dir != stop && dir.has_relative_path(); ++level) {
        if (const std::optional<std::string> vendor = ReadAttribute(dir / "idVendor")) {
            std::string text = "vendor " + Printable(*vendor) + " product " +
                               Printable(ReadAttribute(dir / "idProduct").value_or("?"));
            if (const auto serialNumber = ReadAttribute(dir / "serial"))
                text += " serial " + Printable(*serialNumber);
            if (const auto product = ReadAttribute(dir / "product"))
                text += " \"" + Printable(*product) + "\"";
            return text;
        }
        dir = dir.parent_path();
    }
    return "";
}

namespace {

PortReport Inspect(const std::string& name, probe::Holders& holders) {
    PortReport report;
    report.name = name;
    report.device = serial::ResolveDevice(name);
    report.mapped = IsMapped(MappingVariable(name));
    struct stat info {};
    if (::stat(report.device.c_str(), &info) != 0) {
        const int error = errno;
        report.kind = error == ENOENT || error == ENOTDIR
                          ? "missing"
                          : "not accessible (" + std::string(std::strerror(error)) + ")";
        return report;
    }
    report.exists = true;
    const Kind kind = KindOf(info, RealPath(report.device).value_or(report.device), report.usb);
    report.kind = kind.name;
    holders = FindHolders(report.device);
    report.holders = HolderList(holders, holders.size());
    // Root passes TIOCEXCL; anyone else is refused by a holder that set it.
    const bool exclusiveRefuses = kind.tty && ::geteuid() != 0 && !report.holders.empty();
    report.mayOpen = !S_ISDIR(info.st_mode) && !exclusiveRefuses &&
                     ::faccessat(AT_FDCWD, report.device.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    return report;
}

}  // namespace

PortReport InspectPort(const std::string& name) {
    probe::Holders holders;
    return Inspect(name, holders);
}

void ListPorts(std::ostream& out) {
    using Row = std::array<std::string, 6>;
    std::vector<Row> rows{{"PORT", "DEVICE", "KIND", "OPEN", "HELD BY", "USB"}};
    for (unsigned long n = 1; n <= kComPorts; ++n) {
        probe::Holders holders;
        const PortReport r = Inspect("COM" + std::to_string(n), holders);
        rows.push_back(
            {r.name,
             Printable(r.device) + (r.mapped ? " (RAVEZO1R_COM" + std::to_string(n) + ")" : ""),
             r.kind, OpenColumn(r), holders.empty() ? "-" : HolderList(holders, kMaxListedHolders),
             r.usb});
    }
    std::array<std::size_t, 6> widths{};
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << '\n';
    }
}

std::vector<std::string> PortHints(const std::string& deviceName, const std::string& errorText) {
    const std::optional<int> code = OpenErrorCode(errorText);
    if (!code) return {};
    const std::string device = serial::ResolveDevice(deviceName);
    switch (*code) {
        case EACCES:
        case EPERM:
            return {PermissionHint(device)};
        case EBUSY:
        case EWOULDBLOCK:  // the same code as EAGAIN on Linux
            return HeldHints(device);
        case ENOENT:
            return {MissingHint(deviceName, device)};
        default:
            return {};
    }
}

}  // namespace headless
