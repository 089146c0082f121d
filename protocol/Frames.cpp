/*
 * Builds outgoing frames as fixed arrays plus a non-owning view of the image, so a block must not
 * outlive the image bytes it points into.
 */
#include "protocol/Frames.h"

#include <numeric>

namespace protocol {

std::uint8_t XorCheck(Bytes bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), std::uint8_t{0},
                           [](std::uint8_t x, std::uint8_t b) { return static_cast<std::uint8_t>(x ^ b); });
}

std::array<std::uint8_t, 10> ProgramRequest(std::uint8_t sizeHi, std::uint8_t sizeLo) {
    // 0x49 is the XOR of the six fixed leading bytes 09 00 05 50 52 47.
    const auto check = static_cast<std::uint8_t>(sizeHi ^ sizeLo ^ 0x49);
    // Size bytes 12 34 give the check 12 ^ 34 ^ 49 = 6F.
    return {0x09, 0x00, 0x05, 0x50, 0x52, 0x47, sizeHi, sizeLo, check, 0x00};
}

std::array<std::uint8_t, 2> BlockHeader(std::size_t count) {
    return {0x06, static_cast<std::uint8_t>(count % 256)};
}

// `offset + length` must not pass the image's end; subspan does not check it.
BlockFrame MakeBlock(Bytes image, std::size_t offset, std::size_t length) {
    Bytes data = image.subspan(offset, length);
    return {BlockHeader(length), data, XorCheck(data)};
}

}  // namespace protocol
