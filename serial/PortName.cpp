#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "serial/Comm.h"

namespace serial {

std::optional<unsigned long> ComPortNumber(const std::string& deviceName) {
    constexpr std::string_view kPrefix = "com";
    if (deviceName.size() <= kPrefix.size()) return std::nullopt;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(deviceName[i])) != kPrefix[i]) return std::nullopt;
    }
    const char* first = deviceName.data() + kPrefix.size();
    const char* last = deviceName.data() + deviceName.size();
    // Digits only, so that "COM3x" or "COM 3" is a path like any other name.
    for (const char* p = first; p != last; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
    }
    unsigned long number = 0;
    if (std::from_chars(first, last, number).ec != std::errc() || number < 1) return std::nullopt;
    return number;
}

std::string ComPortVariable(unsigned long number) { return "RAVEZO1R_COM" + std::to_string(number); }

std::string ResolveDevice(const std::string& deviceName) {
    const std::optional<unsigned long> number = ComPortNumber(deviceName);
    if (!number) return deviceName;
    if (const char* device = std::getenv(ComPortVariable(*number).c_str()); device && *device) return device;
    return "/dev/ttyS" + std::to_string(*number - 1);
}

}  // namespace serial
