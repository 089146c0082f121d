#pragma once
// SHA-256 of a byte string, for the figures of what a simulated unit holds.
// The simulator shares no code with the tool, so it has its own.
#include <cstdint>
#include <span>
#include <string>

namespace sim {

/// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace sim
