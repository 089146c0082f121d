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
    /// Flushes what is still buffered.
    ~WireTrace();
    WireTrace(const WireTrace&) = delete;
    WireTrace& operator=(const WireTrace&) = delete;
    /// Formats the chunk. Records happen between a block's writes, so the
    /// output is flushed at most every kFlushInterval rather than per chunk.
    void Record(serial::TraceDirection direction, std::span<const std::uint8_t> bytes);

    static constexpr std::chrono::milliseconds kFlushInterval{200};

private:
    std::ostream& out_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastFlush_;
};

}  // namespace headless
