#pragma once
// What the port doctor reads from /sys and the device directory: the serial
// devices present, their /dev/serial/by-id names, and what a device node is.
// The programs that hold a device come from serial/PortHolders, the scan
// that the port itself uses. Everything here only reads and ignores what it
// may not read.
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "serial/PortHolders.h"

namespace doctor::probe {

using serial::ParseNumber;
using serial::Printable;
using serial::ReadAttribute;
using serial::RealPath;

/// The root of sysfs: "/sys". Only tests change it, to a tree of their own
/// (class/tty/NAME/device links into devices/...); an empty one brings back
/// "/sys".
const std::string& SysfsRoot();
void SetSysfsRoot(std::string root);

/// A serial device that the kernel knows of now.
struct SerialDevice {
    std::string name;         // "ttyUSB0", made printable
    std::string device;       // serial::DeviceDirectory() + "/ttyUSB0"
    std::string sysfsDevice;  // its sysfs "device" link, resolved
    std::string byId;         // "<dev>/serial/by-id/usb-FTDI_...", or "" without one
};

/// Every tty of <sysfs>/class/tty with a "device" link, that is every tty
/// with hardware behind it (USB adapters, UARTs; not consoles or ptys), but
/// no ttyS line where no UART answered (type 0: the serial core registers
/// every line the driver could have). In name order, ttyUSB2 before
/// ttyUSB10. At most `limit` of them; `more` counts the rest.
std::vector<SerialDevice> SerialDevices(std::size_t limit, std::size_t& more);

/// The devices of the USB serial ttys (ttyUSB*, ttyACM*) present now.
std::vector<std::string> PresentAdapters();

/// What a node is, and whether only a tty (which can be made exclusive).
struct Kind {
    // "pseudo-terminal", "USB serial adapter", "serial port", "serial port
    // (no UART)", "terminal", "character device", "regular file", "directory",
    // "fifo", "socket", "block device"
    std::string name;
    bool tty = false;
    std::string usb;  // for a USB adapter, see DescribeUsbDevice
};
/// Sysfs is reached through the device number rather than the node's name,
/// so a node made under another name (or in another directory) is found.
Kind KindOf(const struct stat& info, const std::string& canonical);

}  // namespace doctor::probe
