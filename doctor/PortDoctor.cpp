#include "doctor/PortDoctor.h"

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
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>

#include "doctor/PortProbe.h"
#include "serial/Comm.h"
#include "serial/PortHolders.h"
#include "serial/PortName.h"

namespace doctor {
namespace {

// A cell of the listing is cut to this width, so that one long mapping (a
// path of thousands of characters) cannot push every column off the screen.
constexpr std::size_t kMaxCell = 60;
// Serial devices listed below the COM ports; a machine with more has a
// bigger problem than finding the reader.
constexpr std::size_t kMaxListedDevices = 1000;
// Adapters named in the hint for a missing COM port.
constexpr std::size_t kMaxHintedAdapters = 3;

using probe::PresentAdapters;
using probe::Printable;
using probe::ReadAttribute;
using probe::RealPath;
using serial::Holders;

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

// The port that another ravezo1r serves, from its command line: each of a
// station's ports has a process of its own, named by its port
// (--port-process PORT); a plain download by its --port.
std::optional<std::string> ServedPort(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    for (std::size_t i = 1; i < args.size(); ++i) {
        if ((args[i] == "--port" || args[i] == "-p" || args[i] == "--port-process") && i + 1 < args.size())
            return serial::Printable(args[i + 1]);
        if (args[i].rfind("--port=", 0) == 0) return serial::Printable(args[i].substr(7));
    }
    return std::nullopt;
}

std::string HolderText(pid_t pid, const std::string& name) {
    std::string text = name + " (pid " + std::to_string(pid);
    if (name == kProgramName)
        if (const std::optional<std::string> port = ServedPort(pid)) text += ", serving " + *port;
    return text + ")";
}

// The holders in pid order, as many as fit in `width` with " and N more"
// for the rest; always at least one.
std::string HolderList(const Holders& holders, std::size_t width) {
    std::string text;
    std::size_t shown = 0;
    for (const auto& [pid, name] : holders) {
        const std::string next = text + (shown == 0 ? "" : ", ") + HolderText(pid, name);
        const std::size_t rest = holders.size() - shown - 1;
        const std::string more = rest == 0 ? "" : " and " + std::to_string(rest) + " more";
        if (shown > 0 && next.size() + more.size() > width)
            return text + " and " + std::to_string(holders.size() - shown) + " more";
        text = next;
        ++shown;
    }
    return text;
}

std::string AllHolders(const Holders& holders) {
    return HolderList(holders, std::numeric_limits<std::size_t>::max());
}

enum class CutAt { Middle, End };

// A path keeps its start and its end (the file name, the "(RAVEZO1R_COM4)"
// after it); other texts keep their start.
std::string Cut(const std::string& text, CutAt where = CutAt::Middle) {
    if (text.size() <= kMaxCell) return text;
    constexpr std::string_view kGap = "...";
    const std::size_t keep = kMaxCell - kGap.size();
    if (where == CutAt::End) return text.substr(0, keep) + std::string(kGap);
    const std::size_t head = keep / 2;
    return text.substr(0, head) + std::string(kGap) + text.substr(text.size() - (keep - head));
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
    for (const auto& [pid, name] : serial::ScanHolders(device).holders)
        hints.push_back(shown + " is held by " + HolderText(pid, name));
    if (hints.empty()) hints.push_back(shown + " is held by another program");
    return hints;
}

// A COM name without a mapping falls back to a fixed device (COM5 is
// /dev/ttyUSB0), often not the adapter present, so the adapters present now
// are the likely mapping.
std::string MissingHint(const std::string& deviceName, const std::string& device) {
    const std::string missing = Printable(device) + " does not exist";
    const std::optional<std::string> variable = MappingVariable(deviceName);
    if (!variable) return missing;
    if (IsMapped(variable)) return missing + " (named by " + *variable + ")";
    const std::vector<std::string> adapters = PresentAdapters();
    std::string examples;
    for (std::size_t i = 0; i < adapters.size() && i < kMaxHintedAdapters; ++i)
        examples += (i == 0 ? "" : ", ") + adapters[i];
    if (adapters.size() > kMaxHintedAdapters)
        examples += " and " + std::to_string(adapters.size() - kMaxHintedAdapters) + " more";
    return missing + "; set " + *variable + " to the reader's device (" +
           (adapters.empty() ? "e.g. /dev/serial/by-id/..." : "present now: " + examples) +
           "; ravezo1r --list-ports shows them)";
}

std::string OpenColumn(const PortReport& report) {
    if (!report.exists) return "-";
    return report.mayOpen ? "yes" : "no";
}

PortReport Inspect(const std::string& name, Holders& holders) {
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
    probe::Kind kind = probe::KindOf(info, RealPath(report.device).value_or(report.device));
    report.kind = kind.name;
    report.usb = std::move(kind.usb);
    serial::HolderScan scan = serial::ScanHolders(report.device);
    holders = std::move(scan.holders);
    report.holders = AllHolders(holders);
    report.server = AllHolders(scan.servers);
    // TComm opens only a character device, and refuses a tty that another
    // program holds (and a holder's TIOCEXCL refuses a non-root user).
    report.mayOpen = S_ISCHR(info.st_mode) && !(kind.tty && !holders.empty()) &&
                     ::faccessat(AT_FDCWD, report.device.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    return report;
}

template <std::size_t N>
void PrintTable(std::ostream& out, const std::vector<std::array<std::string, N>>& rows) {
    std::array<std::size_t, N> widths{};
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < N; ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < N; ++c) {
            line += row[c];
            if (c + 1 < N) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << '\n';
    }
}

// Characters that a shell takes as they are, so the suggested line can be
// pasted; udev builds by-id names from them.
bool ShellSafe(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("/._-:+,=@").find(c) != std::string_view::npos;
    });
}

// The devices present that no COM name reaches, each with the setting that
// would map it: a by-id name survives re-plugging, a ttyUSB number does not.
void ListUnreached(std::ostream& out, const std::vector<PortReport>& ports) {
    std::vector<std::string> reached;
    std::vector<unsigned long> freePorts;
    for (unsigned long n = serial::kFirstComPort; n <= serial::kLastComPort; ++n) {
        const PortReport& port = ports[n - serial::kFirstComPort];
        reached.push_back(RealPath(port.device).value_or(port.device));
        if (!port.mapped && !port.exists) freePorts.push_back(n);
    }
    std::size_t more = 0;
    std::vector<std::array<std::string, 3>> rows{{"DEVICE", "USB", "MAP WITH"}};
    std::size_t nextFree = 0;
    for (const probe::SerialDevice& device : probe::SerialDevices(kMaxListedDevices, more)) {
        const std::string real = RealPath(device.device).value_or(device.device);
        if (std::find(reached.begin(), reached.end(), real) != reached.end()) continue;
        const std::string path = ShellSafe(device.byId) ? device.byId : Printable(device.device);
        const std::string number =
            nextFree < freePorts.size() ? std::to_string(freePorts[nextFree++]) : "n";
        const std::string usb =
            DescribeUsbDevice(device.sysfsDevice, probe::SysfsRoot() + "/devices");
        rows.push_back({Cut(Printable(device.device)), usb.empty() ? "-" : Cut(usb, CutAt::End),
                        "RAVEZO1R_COM" + number + "=" + path});
    }
    if (rows.size() == 1 && more == 0) return;
    out << "\nSerial devices that no COM port reaches (set the variable shown, then pick that "
           "port):\n";
    PrintTable(out, rows);
    if (more > 0) out << "... and " << more << " more serial devices\n";
    if (nextFree >= freePorts.size() && rows.size() - 1 > freePorts.size())
        out << "COMn: no COM port is free (each one is mapped or has its device); "
               "map one of them anew\n";
}

}  // namespace

PortReport InspectPort(const std::string& name) {
    Holders holders;
    return Inspect(name, holders);
}

std::vector<UnreachedDevice> UnreachedDevices() {
    std::vector<std::string> reached;
    for (unsigned long n = serial::kFirstComPort; n <= serial::kLastComPort; ++n) {
        const std::string device = serial::ResolveDevice("COM" + std::to_string(n));
        reached.push_back(RealPath(device).value_or(device));
    }
    std::vector<UnreachedDevice> devices;
    std::size_t more = 0;
    for (const probe::SerialDevice& device : probe::SerialDevices(kMaxListedDevices, more)) {
        const std::string real = RealPath(device.device).value_or(device.device);
        if (std::find(reached.begin(), reached.end(), real) != reached.end()) continue;
        devices.push_back({device.device, device.byId,
                           DescribeUsbDevice(device.sysfsDevice, probe::SysfsRoot() + "/devices")});
    }
    return devices;
}

void ListPorts(std::ostream& out) {
    std::vector<PortReport> ports;
    std::vector<std::array<std::string, 6>> rows{
        {"PORT", "DEVICE", "KIND", "OPEN", "HELD BY", "USB"}};
    for (unsigned long n = serial::kFirstComPort; n <= serial::kLastComPort; ++n) {
        Holders holders;
        const PortReport& r = ports.emplace_back(Inspect("COM" + std::to_string(n), holders));
        const std::string kind = r.server.empty() ? r.kind : r.kind + " of " + r.server;
        rows.push_back(
            {r.name,
             Cut(Printable(r.device) + (r.mapped ? " (" + serial::ComPortVariable(n) + ")" : "")),
             Cut(kind, CutAt::End), OpenColumn(r),
             holders.empty() ? "-" : HolderList(holders, kMaxCell),
             r.usb.empty() ? "" : Cut(r.usb, CutAt::End)});
    }
    PrintTable(out, rows);
    ListUnreached(out, ports);
}

std::vector<std::string> PortHints(const std::string& deviceName, const std::exception& error) {
    const auto* open = dynamic_cast<const serial::ECommError*>(&error);
    if (!open || open->Text() != serial::kErrAccess) return {};
    const std::string device = serial::ResolveDevice(deviceName);
    switch (open->ErrorCode()) {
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

}  // namespace doctor
