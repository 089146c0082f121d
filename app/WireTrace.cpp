/*
 * Turns each chunk of port traffic into hex-dump lines on the caller's stream. Record takes one
 * time stamp per chunk, so all lines TraceLines makes of it carry the same time; an empty chunk
 * gives no line.
 */
#include "app/WireTrace.h"

#include <cstdio>

namespace headless {

std::vector<std::string> TraceLines(double seconds, serial::TraceDirection direction,
                                    std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kPerLine = 16;
    std::vector<std::string> lines;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kPerLine) {
        const auto chunk = bytes.subspan(offset, std::min(kPerLine, bytes.size() - offset));
        char head[32];
        std::snprintf(head, sizeof head, "%11.6f %c ", seconds,
                      direction == serial::TraceDirection::Out ? '>' : '<');
        std::string line = head;
        std::string text;
        for (std::uint8_t b : chunk) {
            char cell[4];
            // Two digits, a space and the terminating null fill the four bytes exactly.
            std::snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned>(b));
            line += cell;
            text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
        }
        // Pads three columns per absent byte to keep the text column aligned: 7 bytes give 9 * 3 =
        // 27 spaces.
        line.append((kPerLine - chunk.size()) * 3, ' ');
        line += "|" + text + "|";
        lines.push_back(std::move(line));
    }
    return lines;
}

WireTrace::WireTrace(std::ostream& out, std::chrono::steady_clock::time_point start)
    : out_(out), start_(start), lastFlush_(start) {}

WireTrace::~WireTrace() { out_.flush(); }

void WireTrace::Record(serial::TraceDirection direction, std::span<const std::uint8_t> bytes) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - start_).count();
    for (const std::string& line : TraceLines(seconds, direction, bytes)) out_ << line << '\n';
    // Checked only when a chunk arrives, so on a quiet line buffered text may wait for the next
    // Record or the destructor.
    if (now - lastFlush_ >= kFlushInterval) {
        out_.flush();
        lastFlush_ = now;
    }
}

}  // namespace headless
