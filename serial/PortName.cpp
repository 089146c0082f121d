/*
 * Turns a port name into a device path: a COMn name is looked up first in an environment variable
 * for its number, then in a built-in table, while other names pass through as paths. Two names are
 * compared by resolving both and then following links. The directory for table devices is one
 * process-wide value read at each lookup, so changing it affects later resolutions, not paths
 * already returned.
 */
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "serial/PortName.h"

namespace serial {
namespace {

// A PC has up to four UARTs on the board (ttyS0 ... 3); USB adapters come as
// ttyUSB (FTDI, CP210x, CH340, PL2303) or ttyACM (CDC-ACM), six of each.
struct ComRange {
    // Both ends are inclusive, and device numbers restart at 0 in each range: COM5 is ttyUSB0,
    // COM16 is ttyACM5.
    unsigned long first;
    unsigned long last;
    const char* device;
};
constexpr ComRange kComRanges[] = {
    {1, 4, "ttyS"},
    {5, 10, "ttyUSB"},
    {11, 16, "ttyACM"},
};

constexpr std::string_view kDefaultDeviceDirectory = "/dev";

std::string& DeviceDirectoryValue() {
    static std::string directory(kDefaultDeviceDirectory);
    return directory;
}

bool StartsWithCom(std::string_view text) {
    constexpr std::string_view kPrefix = "com";
    if (text.size() < kPrefix.size()) return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != kPrefix[i]) return false;
    }
    return true;
}

bool AllDigits(std::string_view text) {
    // Rejects a bare "COM", whose digit part is empty.
    if (text.empty()) return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The digits of a "COMn" with nothing else; saturated when too long.
unsigned long ComDigits(std::string_view digits) {
    unsigned long number = 0;
    // Callers pass digits only, so overflow is the one failure; from_chars then leaves number at
    // 0, which would pass for a real value.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc())
        return ULONG_MAX;
    return number;
}

}  // namespace

std::optional<unsigned long> ComPortNumber(const std::string& deviceName) {
    const std::string_view name(deviceName);
    // Digits only, so that "COM3x" or "COM 3" is a path like any other name.
    if (!StartsWithCom(name) || !AllDigits(name.substr(3))) return std::nullopt;
    const unsigned long number = ComDigits(name.substr(3));
    // A rejected number makes ResolveDevice treat the whole name as a path.
    if (!IsComPort(number)) return std::nullopt;
    return number;
}

std::optional<unsigned long> ParseComName(std::string_view text) {
    if (!StartsWithCom(text)) return std::nullopt;
    std::string_view digits = text.substr(3);
    // Drops a single space: "COM 3" gives 3, but two spaces fail the digit test. The number's
    // range is not checked here.
    if (digits.starts_with(' ')) digits.remove_prefix(1);
    if (!AllDigits(digits)) return std::nullopt;
    return ComDigits(digits);
}

std::string ComPortVariable(unsigned long number) {
    return "RAVEZO1R_COM" + std::to_string(number);
}

std::string DefaultComDevice(unsigned long number) {
    for (const ComRange& range : kComRanges) {
        if (number >= range.first && number <= range.last)
            return DeviceDirectory() + "/" + range.device + std::to_string(number - range.first);
    }
    return "";
}

std::string ResolveDevice(const std::string& deviceName) {
    const std::optional<unsigned long> number = ComPortNumber(deviceName);
    if (!number) return deviceName;
    // A variable set to an empty string counts as unset and falls through to the table.
    if (const char* device = std::getenv(ComPortVariable(*number).c_str()); device && *device)
        return device;
    return DefaultComDevice(*number);
}

bool SameDevice(const std::string& a, const std::string& b) {
    const std::string pathA = ResolveDevice(a), pathB = ResolveDevice(b);
    if (pathA == pathB) return true;
    // With error codes a failed lookup reports "not the same" instead of throwing;
    // weakly_canonical also accepts paths that do not exist yet.
    std::error_code errorA, errorB;
    const auto canonicalA = std::filesystem::weakly_canonical(pathA, errorA);
    const auto canonicalB = std::filesystem::weakly_canonical(pathB, errorB);
    return !errorA && !errorB && canonicalA == canonicalB;
}

const std::string& DeviceDirectory() {
    return DeviceDirectoryValue();
}

void SetDeviceDirectory(std::string directory) {
    // An empty argument restores the default directory.
    DeviceDirectoryValue() =
        directory.empty() ? std::string(kDefaultDeviceDirectory) : std::move(directory);
}

}  // namespace serial
