/*
 * Turns each chunk of port traffic into hex lines and hands them to a stream in batches. Record
 * appends the text to unwritten_; Flush empties it, called either by Record or by the event loop
 * just before it blocks, and the destructor writes what remains. The buffer is shared without a
 * lock, so Record belongs on the thread whose loop was connected. The first failed flush sets
 * failed_, which ends tracing but not the caller's work.
 */
#include "headless/WireTrace.h"

#include <QAbstractEventDispatcher>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace headless {

namespace {

constexpr std::size_t kPerLine = 16;

// Appends the chunk's lines, each ended by a newline. The time stamp is
// formatted once per chunk and the bytes from a table: a block's trace is
// made between its answer and the next block.
void AppendTraceLines(std::string& out, double seconds, serial::TraceDirection direction,
                      std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char head[32];
    const int headSize = std::snprintf(head, sizeof head, "%11.6f %c ", seconds,
                                       direction == serial::TraceDirection::Out ? '>' : '<');
    // snprintf returns a negative count on an error; max turns that into an empty stamp instead of
    // a huge size.
    const std::string_view stamp(head, static_cast<std::size_t>(std::max(headSize, 0)));
    for (std::size_t offset = 0; offset < bytes.size(); offset += kPerLine) {
        const auto chunk = bytes.subspan(offset, std::min(kPerLine, bytes.size() - offset));
        // Three columns a byte, filled with blanks first, so a short last line keeps its text
        // column aligned: of 18 bytes, the second line holds 2 and leaves 42 of its 48 columns
        // blank.
        char cells[kPerLine * 3];
        char text[kPerLine + 3];
        std::fill(std::begin(cells), std::end(cells), ' ');
        std::size_t t = 0;
        text[t++] = '|';
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const std::uint8_t b = chunk[i];
            cells[i * 3] = kHex[b >> 4];
            cells[i * 3 + 1] = kHex[b & 0x0F];
            // A newline in the data becomes a dot too, so the only '\n' is the one ending the
            // line, which TraceLines relies on to split.
            text[t++] = (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
        }
        text[t++] = '|';
        text[t++] = '\n';
        out.append(stamp).append(cells, sizeof cells).append(text, t);
    }
}

}  // namespace

std::vector<std::string> TraceLines(double seconds, serial::TraceDirection direction,
                                    std::span<const std::uint8_t> bytes) {
    std::string text;
    AppendTraceLines(text, seconds, direction, bytes);
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

WireTrace::WireTrace(std::ostream& out, Clock::time_point start)
    : out_(out), start_(start), lastFlush_(start) {
    // instance() gives the calling thread's dispatcher, or null when there is none.
    if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance()) {
        waiting_ = QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (!unwritten_.empty()) Flush(Clock::now());
        });
    }
}

WireTrace::~WireTrace() {
    // The handler captures this and WireTrace is no QObject, so Qt would not drop the connection
    // by itself.
    QObject::disconnect(waiting_);
    if (!failed_) out_.write(unwritten_.data(), static_cast<std::streamsize>(unwritten_.size()));
    out_.flush();
}

std::unique_ptr<WireTrace> WireTrace::Open(const std::string& path, std::ostream& standardOutput,
                                           Clock::time_point start) {
    std::unique_ptr<WireTrace> trace;
    if (path == "-") {
        trace = std::make_unique<WireTrace>(standardOutput, start);
    } else {
        auto file = std::make_unique<std::ofstream>(path, std::ios::trunc);
        if (!*file) {
            std::cerr << "ravezo1r: cannot write the trace file " << path << '\n';
            return nullptr;
        }
        trace = std::make_unique<WireTrace>(*file, start);
        // out_ refers to the stream on the heap, so moving its owner leaves the reference valid.
        trace->file_ = std::move(file);
    }
    trace->OnWriteError = [name = path](int error) {
        std::cerr << "ravezo1r: cannot write the trace file " << (name == "-" ? "(standard output)" : name) << ": "
                  << std::strerror(error) << '\n';
    };
    return trace;
}

void WireTrace::Record(serial::TraceDirection direction, std::span<const std::uint8_t> bytes) {
    if (failed_) return;
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - start_).count();
    AppendTraceLines(unwritten_, seconds, direction, bytes);
    // Time alone flushes only after an Out chunk: 250 ms after the last flush an Out chunk is
    // flushed at once, an In chunk stays buffered until the loop blocks or the size limit is
    // reached.
    if ((direction == serial::TraceDirection::Out && now - lastFlush_ >= kFlushInterval) ||
        unwritten_.size() >= kMostUnwritten)
        Flush(now);
}

void WireTrace::Flush(Clock::time_point now) {
    // Cleared so that an older error is not reported as this one; a stream that fails without
    // setting errno is reported as EIO.
    errno = 0;
    out_.write(unwritten_.data(), static_cast<std::streamsize>(unwritten_.size()));
    unwritten_.clear();
    out_.flush();
    if (!out_ && !failed_) {
        failed_ = true;
        const int error = errno != 0 ? errno : EIO;
        if (OnWriteError) OnWriteError(error);
    }
    lastFlush_ = now;
}

}  // namespace headless
