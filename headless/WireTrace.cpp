#include "headless/WireTrace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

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
            std::snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned>(b));
            line += cell;
            text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
        }
        line.append((kPerLine - chunk.size()) * 3, ' ');
        line += "|" + text + "|";
        lines.push_back(std::move(line));
    }
    return lines;
}

WireTrace::WireTrace(std::ostream& out, Clock::time_point start)
    : out_(out), start_(start), lastFlush_(start) {
    idle_.setSingleShot(true);
    idle_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&idle_, &QTimer::timeout, [this] { OnIdle(); });
}

WireTrace::~WireTrace() { out_.flush(); }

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
    for (const std::string& line : TraceLines(seconds, direction, bytes)) out_ << line << '\n';
    lastRecord_ = now;
    pending_ = true;
    if (direction == serial::TraceDirection::Out && now - lastFlush_ >= kFlushInterval) {
        Flush(now);
    } else if (!idle_.isActive()) {
        idle_.start(kIdleFlush);
    }
}

void WireTrace::OnIdle() {
    if (!pending_) return;
    const auto now = Clock::now();
    const auto quiet = now - lastRecord_;
    if (quiet < kIdleFlush) {
        // Chunks came since the timer was started: wait for the quiet to last.
        idle_.start(std::chrono::ceil<std::chrono::milliseconds>(kIdleFlush - quiet));
        return;
    }
    Flush(now);
}

void WireTrace::Flush(Clock::time_point now) {
    errno = 0;
    out_.flush();
    if (!out_ && !failed_) {
        failed_ = true;
        const int error = errno != 0 ? errno : EIO;
        if (OnWriteError) OnWriteError(error);
    }
    lastFlush_ = now;
    pending_ = false;
}

}  // namespace headless
