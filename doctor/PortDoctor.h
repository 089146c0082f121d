#pragma once
// The port doctor: what each COM name resolves to on this machine and, when a
// port cannot be opened, what the operator can do about it. It only looks:
// the device itself is stat'ed and readlink'ed, never opened (an open raises
// DTR on a real UART, which can reset the reader), and everything else comes
// from /proc and /sys.
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "doctor/UsbIdentity.h"

namespace doctor {

/// The tool's program name, as `ps` and /proc/PID/comm show each of its
/// processes (a station's ports' included): a holder of that name is
/// another ravezo1r, and its hint says which port it serves.
inline constexpr const char* kProgramName = "ravezo1r";

struct PortReport {
    std::string name;     // "COM1", or the path as given
    std::string device;   // what serial::ResolveDevice makes of the name
    bool mapped = false;  // resolved through RAVEZO1R_COM<n>
    bool exists = false;
    // "pseudo-terminal", "USB serial adapter", "serial port", "serial port (no
    // UART)", "terminal", "character device", "regular file", "directory",
    // "missing", ...
    std::string kind;
    // For a USB adapter: "vendor 0403 product 6001 serial A1B2 \"FT232R USB
    // UART\"" (serial and product only when the adapter reports them).
    std::string usb;
    // This user may open it for reading and writing. Only a character device
    // can be a port: a directory, a regular file, a fifo, a socket or a block
    // device is "no". A tty that another program holds is refused as well:
    // the port refuses to share a line (Error 16), and for a non-root user a
    // holder may have set TIOCEXCL, which cannot be read without opening the
    // device.
    bool mayOpen = false;
    // "minicom (pid 1234)" for each process that has the device open or holds
    // a lock on it, in pid order and separated by ", "; "" if none is seen.
    // A pty's server (the process holding its master) is not among them.
    // Another user's open files are visible only to root, but its flock is
    // not hidden (/proc/locks), and flock is how TComm holds a port.
    std::string holders;
    // For a pseudo-terminal: "reader-sim (pid 42)" for the process(es) that
    // hold its master, the way holders lists them; "" for none or this one.
    std::string server;
};

/// Inspects a port name ("COM4", any case) or a device path. Symbolic links
/// are followed to the real device for the kind, the USB data and the holders.
PortReport InspectPort(const std::string& name);

/// COM1 ... COM16 under a header, one line each, the columns aligned and no
/// cell longer than 60 characters (a long one is cut with "..."). Then the
/// serial devices present that no COM name reaches, one line each, with
/// their USB data and the RAVEZO1R_COM<n>=... setting that maps them to a
/// free COM number (through their /dev/serial/by-id name when they have one:
/// ttyUSB numbers change when adapters are plugged in another order).
void ListPorts(std::ostream& out);

/// A serial device present that no COM name reaches.
struct UnreachedDevice {
    std::string device;  // "/dev/ttyUSB7"
    std::string byId;    // its /dev/serial/by-id name, or ""
    std::string usb;     // as PortReport::usb
};
/// The serial devices present that no COM name reaches, as ListPorts lists
/// them below its table (at most as many).
std::vector<UnreachedDevice> UnreachedDevices();

/// What an operator can do about `error`, raised while opening `deviceName`
/// (a port name or path): a permission to obtain, the programs holding the
/// port, or the variable to set. Empty for every error that is not an open
/// failure with such a remedy.
std::vector<std::string> PortHints(const std::string& deviceName, const std::exception& error);

}  // namespace doctor
