#pragma once
// The firmware image: a raw binary of 1 ... 262144 bytes, its two size bytes
// and its 16-bit checksum.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "toolkit/Exception.h"

namespace image {

inline constexpr std::int32_t kMaxImageSize = 262144;

struct TImage {
    std::vector<std::uint8_t> ImageBuf = std::vector<std::uint8_t>(kMaxImageSize, 0);
    std::int32_t ImageSize = 0;
    std::uint8_t SizeHi = 0;  // bits 8 ... 15 of ImageSize
    std::uint8_t SizeLo = 0;  // bits 0 ... 7; bits 16 and above are dropped
    std::span<const std::uint8_t> Bytes() const {
        return {ImageBuf.data(), static_cast<std::size_t>(ImageSize)};
    }
};

struct SizeBytes {
    std::uint8_t hi;
    std::uint8_t lo;
};
/// The two low-order bytes of the size, as the program request carries them.
SizeBytes SizeBytesOf(std::int32_t size);

/// Sum of the bytes modulo 65536.
std::uint16_t Checksum(std::span<const std::uint8_t> bytes);
/// Exactly four upper-case hexadecimal digits, e.g. "009C".
std::string ChecksumText(std::span<const std::uint8_t> bytes);
/// A byte as two upper-case hexadecimal digits.
std::string HexByte(std::uint8_t value);

/// A file error. Message() is the text for Code().
class EInOutError : public toolkit::Exception {
public:
    explicit EInOutError(int code);
    EInOutError(int code, std::string message);
    int Code() const noexcept { return code_; }
    /// The error for a failed system call: ENOENT is code 2, ENOTDIR and
    /// ENAMETOOLONG 3, EMFILE and ENFILE 4, EACCES, EPERM, EROFS and EISDIR 5;
    /// any other errno gives "I/O error <errno>".
    static EInOutError FromErrno(int error);

private:
    int code_;
};

/// The message for a file error code ("File not found" for 2 ...).
std::string InOutMessage(int code);

}  // namespace image
