#pragma once
// A wire trace: every byte written to and read from the port, with a time
// stamp and its direction, in hex with the printable characters beside.
#include <QMetaObject>
#include <chrono>
#include <cstdint>
#include <functional>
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
    /// The trace of a run: `path` is a file (made anew) or "-" for
    /// `standardOutput`. Nothing when the file cannot be made, with the
    /// message already on standard error. A trace that cannot be written
    /// later is said once on standard error; the download goes on.
    static std::unique_ptr<WireTrace> Open(const std::string& path, std::ostream& standardOutput,
                                           std::chrono::steady_clock::time_point start);
    /// Flushes what is still buffered.
    ~WireTrace();
    WireTrace(const WireTrace&) = delete;
    WireTrace& operator=(const WireTrace&) = delete;
    /// Formats the chunk. Records happen between a block's answer and its
    /// writes, where a flush would hold up the next block; so the output is
    /// flushed when the tool is about to wait (for the reader's answer, as a
    /// rule), which costs no wake-up of its own, and, while chunks keep
    /// coming without a wait, after a chunk written once kFlushInterval has
    /// passed since the last flush. Without an event loop only the latter.
    /// A reader that floods the line keeps the loop from waiting: then the
    /// lines are flushed once kMostUnwritten bytes of them are waiting.
    void Record(serial::TraceDirection direction, std::span<const std::uint8_t> bytes);

    /// Called once, with the system's error code, when the trace cannot be
    /// written (a full disk, /dev/full); nothing more is traced after it.
    std::function<void(int error)> OnWriteError;

    static constexpr std::chrono::milliseconds kFlushInterval{200};
    static constexpr std::size_t kMostUnwritten = 64 * 1024;

private:
    using Clock = std::chrono::steady_clock;

    void Flush(Clock::time_point now);

    std::unique_ptr<std::ostream> file_;  // for Open with a path
    std::ostream& out_;
    Clock::time_point start_;
    Clock::time_point lastFlush_;
    // Lines formatted and not yet handed to the stream: a stream may write a
    // large piece through at once (a file stream does, from 1 KiB), and a
    // block's data is more than that.
    std::string unwritten_;
    bool failed_ = false;
    QMetaObject::Connection waiting_;  // to the event loop's "about to block"
};

}  // namespace headless
