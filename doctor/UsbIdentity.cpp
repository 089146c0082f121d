/*
 * Finds the USB adapter behind a tty by climbing the sysfs tree. UsbIdentityOf turns a device node
 * into a sysfs directory through its device number, and FindUsbIdentity climbs from there.
 * DescribeUsbDevice makes the fields found into one line of text.
 */
#include "doctor/UsbIdentity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "doctor/PortProbe.h"

namespace doctor {
namespace {

// A USB tty sits a few levels below its USB device (interface, port, tty).
constexpr int kMaxUsbLevels = 12;

}  // namespace

std::optional<UsbIdentity> FindUsbIdentity(const std::string& sysfsDevice, const std::string& top) {
    using probe::ReadAttribute;
    std::filesystem::path dir = std::filesystem::path(sysfsDevice).lexically_normal();
    // The start is a resolved path, so top is resolved too; otherwise the two might never compare
    // equal.
    const std::filesystem::path stop =
        std::filesystem::path(probe::RealPath(top).value_or(top)).lexically_normal();
    // The last test ends the climb at "/", whose parent is itself.
    for (int level = 0; level < kMaxUsbLevels && dir != stop && dir.has_relative_path(); ++level) {
        // From .../1-2/1-2:1.0/ttyUSB0 the climb passes 1-2:1.0 and stops at 1-2. Only idVendor is
        // required; the other fields become "" when absent.
        if (const std::optional<std::string> vendor = ReadAttribute(dir / "idVendor")) {
            return UsbIdentity{*vendor, ReadAttribute(dir / "idProduct").value_or(""),
                               ReadAttribute(dir / "serial").value_or(""), ReadAttribute(dir / "product").value_or("")};
        }
        dir = dir.parent_path();
    }
    return std::nullopt;
}

std::optional<UsbIdentity> UsbIdentityOf(const std::string& device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
    const std::string sysfs = probe::SysfsRoot() + "/dev/char/" + std::to_string(major(info.st_rdev)) + ":" +
                              std::to_string(minor(info.st_rdev));
    const std::optional<std::string> linked = probe::RealPath(sysfs + "/device");
    if (!linked) return std::nullopt;
    return FindUsbIdentity(*linked, probe::SysfsRoot() + "/devices");
}

std::string DescribeUsbDevice(const std::string& sysfsDevice, const std::string& top) {
    using probe::Printable;
    const std::optional<UsbIdentity> usb = FindUsbIdentity(sysfsDevice, top);
    if (!usb) return "";
    // A vid of 0403 with an empty pid gives "vendor 0403 product ?".
    std::string text = "vendor " + Printable(usb->vid) + " product " + Printable(usb->pid.empty() ? "?" : usb->pid);
    if (!usb->serial.empty()) text += " serial " + Printable(usb->serial);
    if (!usb->product.empty()) text += " \"" + Printable(usb->product) + "\"";
    return text;
}

}  // namespace doctor
