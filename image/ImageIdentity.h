#pragma once
// An image as records, the console and the station name it: its absolute
// path, size, checksum (as the window shows it) and SHA-256, and whether it
// is the image a run expects.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace image {

struct ImageIdentity {
    std::string path;  // absolute, normalised
    std::int64_t size = 0;
    std::string checksum;  // four hex digits, as Edit4 shows it
    std::string sha256;    // 64 lower-case hex digits

    static ImageIdentity Of(std::span<const std::uint8_t> bytes, const std::string& file);
    /// The file's name without its folder.
    std::string Name() const;
    /// "image PATH: N bytes, checksum HHHH, sha256 HEX".
    std::string Line() const;
    /// Why the image is not the one expected ("image checksum X, expected
    /// Y"); nothing when it is, or when nothing is expected.
    std::optional<std::string> Mismatch(const std::optional<std::string>& expectChecksum,
                                        const std::optional<std::string>& expectSha256) const;
};

}  // namespace image
