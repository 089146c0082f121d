#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>

#include "serial/Comm.h"

namespace serial {

std::string ResolveDevice(const std::string& deviceName) {
    constexpr std::string_view kPrefix = "com";
    if (deviceName.size() <= kPrefix.size()) return deviceName;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(deviceName[i])) != kPrefix[i])
            return deviceName;
    }
    const char* first = deviceName.data() + kPrefix.size();
    const char* last = deviceName.data() + deviceName.size();
    // Digits only, so that "COM3x" or "COM 3" is a path like any other name.
    for (const char* p = first; p != last; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return deviceName;
    }
    unsigned long number = 0;
    if (std::from_chars(first, last, number).ec != std::errc() || number < 1) return deviceName;

    const std::string variable = "RAVEZO1R_COM" + std::to_string(number);
    if (const char* device = std::getenv(variable.c_str()); device && *device) return device;
    return "/dev/ttyS" + std::to_string(number - 1);
}

}  // namespace serial
