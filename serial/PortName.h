#pragma once
// Port names: the COM names the tool offers and the devices they open.
#include <optional>
#include <string>
#include <string_view>

namespace serial {

/// The COM ports that the tool offers, as its port list does: COM1 ... COM16.
inline constexpr unsigned long kFirstComPort = 1;
inline constexpr unsigned long kLastComPort = 16;
inline bool IsComPort(unsigned long number) {
    return number >= kFirstComPort && number <= kLastComPort;
}

/// The device a port name opens: "COMn" (any case, n = 1 ... 16, digits only)
/// opens the device that the environment variable RAVEZO1R_COM<n> names, or
/// without one (or an empty one) COM1 ... 4 <dir>/ttyS0 ... 3, COM5 ... 10
/// <dir>/ttyUSB0 ... 5 and COM11 ... 16 <dir>/ttyACM0 ... 5, with <dir> =
/// DeviceDirectory(). Any other name is used as a path as it stands, "COM0"
/// and "COM17" included (a file of that name in the working directory, which
/// is as good as missing): they are no ports, and the command line refuses
/// them before they get here.
std::string ResolveDevice(const std::string& deviceName);
/// The device that COM<number> opens without a variable; "" for a number
/// outside 1 ... 16.
std::string DefaultComDevice(unsigned long number);
/// n for a device name "COMn" (any case, digits only, 1 ... 16); nothing for
/// every other name, which is a path.
std::optional<unsigned long> ComPortNumber(const std::string& deviceName);
/// The environment variable that can name COMn's device: "RAVEZO1R_COM<n>".
std::string ComPortVariable(unsigned long number);

/// A port as the command line may write it: "COM3", "com3", or the port
/// list's own spelling "Com 3" (one blank), any case. Returns the number as
/// written, also when it is no port (COM0, COM17: test IsComPort, and refuse
/// those with the range), and saturated at ULONG_MAX for one too long to
/// hold; nothing for a name that is not COM and a number (a device path, "COM",
/// "COM3x", "COM  3", "COM-1").
std::optional<unsigned long> ParseComName(std::string_view text);

/// Whether two port names reach one device: "com5" and "COM5", a name and
/// the path it resolves to (RAVEZO1R_COMn included), or two links to one node.
bool SameDevice(const std::string& a, const std::string& b);

/// The directory of the COM ports' devices: "/dev". Only tests change it
/// (to a directory of their own, with files named like ttyUSB0 and a
/// serial/by-id of links); an empty one brings back "/dev".
const std::string& DeviceDirectory();
void SetDeviceDirectory(std::string directory);

}  // namespace serial
