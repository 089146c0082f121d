#pragma once
// A wire trace: every byte written to and read from the port, with a time
// stamp and its direction, in hex with the printable characters beside.
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "serial/Comm.h"

namespace headless {

/// The lines for one chunk: "  12.345678 > 09 00 02 45 53 1D 00 ... |..ES...|",
/// 16 bytes a line; ">" is to the reader, "<" from it.
std::vector<std::string> TraceLines(double seconds, serial::TraceDirection direction,
                                    std::span<const std::uint8_t> bytes);

class WireTrace {
public:
    /// Writes to `out` (not owned); time stamps count from `start`.
    WireTrace(std::ostream& out, std::chrono::steady_clock::time_point start);
    void Record(serial::TraceDirection direction, std::span<const std::uint8_t> bytes);

private:
    std::ostream& out_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace headless
