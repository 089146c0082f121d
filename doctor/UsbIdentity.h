#pragma once
// The USB adapter behind a serial device, as sysfs names it.
#include <optional>
#include <string>

namespace doctor {

/// The USB adapter behind a device, as sysfs gives it.
struct UsbIdentity {
    std::string vid, pid, serial, product;
};

/// The USB data of the sysfs device directory `sysfsDevice` (a tty's
/// "device" link, resolved): the nearest directory at or above it that has
/// idVendor, looking no higher than `top` ("/sys/devices"). "" when there is
/// none, that is when the tty does not hang off a USB device.
std::string DescribeUsbDevice(const std::string& sysfsDevice, const std::string& top);

/// The USB identity found the same way, as its fields.
std::optional<UsbIdentity> FindUsbIdentity(const std::string& sysfsDevice, const std::string& top);
/// The USB identity of the adapter behind a device node (followed through
/// links); nothing when the node is no USB adapter's.
std::optional<UsbIdentity> UsbIdentityOf(const std::string& device);

}  // namespace doctor
