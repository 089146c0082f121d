#pragma once
// The loaded image as records and the console name it: its absolute path,
// size, checksum (as the window shows it) and SHA-256, and whether it is the
// image the run expects.
#include <cstdint>
#include <optional>
#include <string>

#include "image/Image.h"
#include "records/RunOptions.h"

namespace headless {

struct ImageIdentity {
    std::string path;  // absolute, normalised
    std::int64_t size = 0;
    std::string checksum;  // four hex digits, as Edit4 shows it
    std::string sha256;    // 64 lower-case hex digits

    static ImageIdentity Of(const image::TImage& image, const std::string& file, const std::string& checksum);
    /// "image PATH: N bytes, checksum HHHH, sha256 HEX".
    std::string Line() const;
    /// Why the image is not the one `options` expect ("image checksum X,
    /// expected Y"); nothing when it is, or when nothing is expected.
    std::optional<std::string> Mismatch(const records::RunOptions& options) const;
};

}  // namespace headless
