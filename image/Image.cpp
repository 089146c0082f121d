/*
 * Derives the size bytes, checksum and hex text of an image, and builds the errors for failed file
 * calls. The functions keep no state; FromErrno maps system errors to the codes whose texts
 * InOutMessage holds.
 */
#include "image/Image.h"

#include <cerrno>
#include <cstdio>
#include <numeric>

namespace image {

SizeBytes SizeBytesOf(std::int32_t size) {
    // 4660 (0x1234) gives 0x12 and 0x34; 262144 (0x40000) gives two zero bytes.
    const auto value = static_cast<std::uint32_t>(size);
    return {static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>(value & 0xFF)};
}

std::uint16_t Checksum(std::span<const std::uint8_t> bytes) {
    // The type of the start value is the type of the running sum, so it must be wide: 258 bytes of
    // 0xFF add up to 65790, which the mask reduces to 254.
    std::uint32_t sum = std::accumulate(bytes.begin(), bytes.end(), std::uint32_t{0});
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

std::string ChecksumText(std::span<const std::uint8_t> bytes) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(Checksum(bytes)));
    return text;
}

std::string HexByte(std::uint8_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return text;
}

std::string InOutMessage(int code) {
    switch (code) {
        case 2: return "File not found";
        case 3: return "Invalid filename";
        case 4: return "Too many open files";
        case 5: return "File access denied";
        case 100: return "Read beyond end of file";
        case 101: return "Disk full";
        case 106: return "Invalid numeric input";
        default: return "I/O error " + std::to_string(code);
    }
}

EInOutError::EInOutError(int code) : EInOutError(code, InOutMessage(code)) {}

EInOutError::EInOutError(int code, std::string message)
    : toolkit::Exception(std::move(message)), code_(code) {}

EInOutError EInOutError::FromErrno(int error) {
    switch (error) {
        case ENOENT: return EInOutError(2);
        case ENOTDIR:
        case ENAMETOOLONG: return EInOutError(3);
        case EMFILE:
        case ENFILE: return EInOutError(4);
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return EInOutError(5);
        // The text is passed explicitly because errno values overlap the codes above: EIO is 5 on
        // Linux and would otherwise read "File access denied".
        default: return EInOutError(error, "I/O error " + std::to_string(error));
    }
}

}  // namespace image
