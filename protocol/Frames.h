#pragma once
// The bytes on the line to the reader: request frames (led by 0x09), bare
// one-byte commands, and data block frames (led by 0x06).
#include <array>
#include <cstdint>
#include <span>

namespace protocol {

using Bytes = std::span<const std::uint8_t>;

// Constant requests, check byte stored. Five of them go out with the 0x00
// that ends the text holding the frame; the reader ignores it, and the count
// written has always included it.
inline constexpr std::array<std::uint8_t, 7> kBootLoaderRequest{0x09, 0x00, 0x02, 0x42, 0x4C, 0x05, 0x00};
inline constexpr std::array<std::uint8_t, 7> kEraseRequest{0x09, 0x00, 0x02, 0x45, 0x53, 0x1D, 0x00};
inline constexpr std::array<std::uint8_t, 7> kBlankCheckRequest{0x09, 0x00, 0x02, 0x42, 0x43, 0x0A, 0x00};
inline constexpr std::array<std::uint8_t, 7> kChecksumRequest{0x09, 0x00, 0x02, 0x43, 0x53, 0x1B, 0x00};
inline constexpr std::array<std::uint8_t, 8> kRevisionRequest{0x09, 0x00, 0x04, 0x52, 0x45, 0x00, 0x50, 0x4A};
inline constexpr std::array<std::uint8_t, 6> kAppModeRequest{0x09, 0x00, 0x02, 0x52, 0x53, 0x0A};

// One-byte commands.
inline constexpr std::uint8_t kProbe = 'm';
inline constexpr std::uint8_t kLeave = 'L';
inline constexpr std::uint8_t kNine = '9';

// Replies, compared with the whole reply text.
inline constexpr const char* kAck = "^";
inline constexpr const char* kRefused = "!";
inline constexpr const char* kResend = "+";
inline constexpr const char* kBootLoaderActive = ":";

/// XOR of the bytes, starting from 0.
std::uint8_t XorCheck(Bytes bytes);

/// The program request for the size bytes: 09 00 05 "PRG" hi lo check, and
/// the trailing 0x00; 10 bytes in all.
std::array<std::uint8_t, 10> ProgramRequest(std::uint8_t sizeHi, std::uint8_t sizeLo);

inline constexpr std::size_t kBlockSize = 256;
/// A block's header: 0x06 and its data count modulo 256 (0x00 for 256 bytes).
std::array<std::uint8_t, 2> BlockHeader(std::size_t count);

/// A data block frame as the three writes that put it on the line.
struct BlockFrame {
    std::array<std::uint8_t, 2> header;
    Bytes data;
    std::uint8_t check;  // XOR of the data bytes only
};
/// The block of `length` bytes starting at `offset` (0-based) in `image`.
BlockFrame MakeBlock(Bytes image, std::size_t offset, std::size_t length);

}  // namespace protocol
