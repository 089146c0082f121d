/*
 * Lists the serial devices that sysfs shows and classifies a device node from its stat data.
 * SerialDevices gathers tty names, sorts and filters them, and joins each to its by-id link
 * through the resolved device path; PresentAdapters narrows that list to USB names. KindOf starts
 * from a device number instead and looks it up under dev/char. Both routes read one process-wide
 * sysfs root, so SetSysfsRoot has to run before the calls it should affect.
 */
#include "doctor/PortProbe.h"

#include <dirent.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "doctor/PortDoctor.h"
#include "serial/Comm.h"
#include "serial/PortName.h"

namespace doctor {
namespace {

// /sys/class/tty holds a few hundred entries on a large machine (consoles,
// ptys of the old kind, every possible ttyS line); this bounds the walk.
constexpr std::size_t kMaxTtyEntries = 20000;
constexpr std::size_t kMaxByIdEntries = 20000;
// Every slave of the kernel's Unix 98 ptys has this major.
constexpr unsigned int kPtySlaveMajor = 136;

// Closes the directory on every way out of a walk. unique_ptr skips the deleter for a null
// pointer, so a failed opendir needs no extra case.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string& SysfsRootValue() {
    static std::string root = "/sys";
    return root;
}

// "ttyUSB10" after "ttyUSB2": the name's stem, then its trailing number.
bool NameOrder(const std::string& a, const std::string& b) {
    // ttyUSB2 becomes ("ttyUSB", (1, "2")) and ttyUSB10 ("ttyUSB", (2, "10")), so the digit count
    // decides before the digits do. Digits of equal length sort as text just as they do as
    // numbers, and no conversion can overflow.
    auto split = [](const std::string& name) {
        std::size_t stem = name.size();
        while (stem > 0 && std::isdigit(static_cast<unsigned char>(name[stem - 1]))) --stem;
        const std::string_view digits = std::string_view(name).substr(stem);
        return std::make_pair(name.substr(0, stem),
                              std::make_pair(digits.size(), std::string(digits)));
    };
    return split(a) < split(b);
}

// Real path of each /dev/serial/by-id link's device -> the link; the first
// name in order when a device has several.
std::map<std::string, std::string> ByIdNames() {
    std::map<std::string, std::string> names;
    const std::string dir = serial::DeviceDirectory() + "/serial/by-id";
    const DirHandle entries(::opendir(dir.c_str()));
    // Without the directory the map is empty and the devices are simply listed without by-id
    // names.
    if (!entries) return names;
    std::size_t seen = 0;
    while (const dirent* entry = ::readdir(entries.get())) {
        if (entry->d_name[0] == '.') continue;
        if (++seen > kMaxByIdEntries) break;
        const std::string link = dir + "/" + entry->d_name;
        if (const std::optional<std::string> real = probe::RealPath(link)) {
            auto [at, added] = names.emplace(*real, link);
            // readdir promises no order, so the smaller link is kept to give the same answer on
            // every run.
            if (!added && link < at->second) at->second = link;
        }
    }
    return names;
}

}  // namespace

namespace probe {

const std::string& SysfsRoot() {
    return SysfsRootValue();
}

void SetSysfsRoot(std::string root) {
    // Assigns in place, so a reference obtained earlier from SysfsRoot sees the new root too.
    SysfsRootValue() = root.empty() ? std::string("/sys") : std::move(root);
}

std::vector<SerialDevice> SerialDevices(std::size_t limit, std::size_t& more) {
    more = 0;
    const std::string classDir = SysfsRoot() + "/class/tty";
    std::vector<std::string> names;
    if (const DirHandle ttys(::opendir(classDir.c_str())); ttys) {
        std::size_t seen = 0;
        while (const dirent* entry = ::readdir(ttys.get())) {
            if (entry->d_name[0] == '.') continue;
            if (++seen > kMaxTtyEntries) break;
            names.emplace_back(entry->d_name);
        }
    }
    // Sorted before the limit applies, so the devices cut off are the last in name order, not
    // whichever readdir gave last.
    std::sort(names.begin(), names.end(), NameOrder);
    const std::map<std::string, std::string> byId = ByIdNames();
    std::vector<SerialDevice> devices;
    for (const std::string& name : names) {
        const std::string tty = classDir + "/" + name;
        const std::optional<std::string> sysfsDevice = RealPath(tty + "/device");
        if (!sysfsDevice) continue;
        // A missing type compares unequal to "0", so a line whose type cannot be read stays in the
        // list.
        if (name.starts_with("ttyS") && ReadAttribute(tty + "/type") == "0") continue;
        // Comes after the filters, so only real devices count: with five of them and a limit of 2,
        // two are returned and more is 3.
        if (devices.size() == limit) {
            ++more;
            continue;
        }
        SerialDevice device;
        device.name = Printable(name);
        // Built from the raw name, as this path is for opening; only the name field is made
        // printable.
        device.device = serial::DeviceDirectory() + "/" + name;
        device.sysfsDevice = *sysfsDevice;
        // The map's keys are resolved paths, so the device path is resolved as well before the
        // lookup.
        if (const auto found = byId.find(RealPath(device.device).value_or(device.device));
            found != byId.end())
            device.byId = found->second;
        devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<std::string> PresentAdapters() {
    std::size_t more = 0;
    std::vector<std::string> adapters;
    // The limit equals the bound of the directory walk, so no device is cut off and more stays 0.
    for (const SerialDevice& device : SerialDevices(kMaxTtyEntries, more)) {
        if (device.name.starts_with("ttyUSB") || device.name.starts_with("ttyACM"))
            adapters.push_back(Printable(device.device));
    }
    return adapters;
}

namespace {

Kind Named(const char* name, bool tty = false) {
    Kind kind;
    kind.name = name;
    kind.tty = tty;
    return kind;
}

}  // namespace

// The tests run from the plain file type to sysfs, and the first match wins. The stat data must be
// that of the link's target: a symlink's own data would end as "other file".
Kind KindOf(const struct stat& info, const std::string& canonical) {
    if (S_ISREG(info.st_mode)) return Named("regular file");
    if (S_ISDIR(info.st_mode)) return Named("directory");
    if (S_ISBLK(info.st_mode)) return Named("block device");
    if (S_ISFIFO(info.st_mode)) return Named("fifo");
    if (S_ISSOCK(info.st_mode)) return Named("socket");
    if (!S_ISCHR(info.st_mode)) return Named("other file");
    // Pseudo-terminals have no sysfs entry.
    if (major(info.st_rdev) == kPtySlaveMajor || canonical.starts_with("/dev/pts/"))
        return Named("pseudo-terminal", true);
    // Major 4 and minor 64 give dev/char/4:64 under the root.
    const std::string sysfs = SysfsRoot() + "/dev/char/" + std::to_string(major(info.st_rdev)) +
                              ":" + std::to_string(minor(info.st_rdev));
    if (const std::optional<std::string> device = RealPath(sysfs + "/device")) {
        std::string usb = DescribeUsbDevice(*device, SysfsRoot() + "/devices");
        // Hardware that is not on USB can have a device link too; its text is empty and the type
        // test below decides.
        if (!usb.empty()) {
            Kind kind = Named("USB serial adapter", true);
            kind.usb = std::move(usb);
            return kind;
        }
    }
    // The serial core registers every ttyS line the driver could have,
    // present or not; a type of 0 says no UART answered there.
    if (const std::optional<std::string> type = ReadAttribute(sysfs + "/type"))
        return Named(*type == "0" ? "serial port (no UART)" : "serial port", true);
    const std::optional<std::string> subsystem = RealPath(sysfs + "/subsystem");
    if (subsystem && std::filesystem::path(*subsystem).filename() == "tty")
        return Named("terminal", true);
    // A character device whose sysfs entry cannot be read also ends here, with tty false.
    return Named("character device");
}

}  // namespace probe
}  // namespace doctor
