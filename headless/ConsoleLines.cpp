#include "headless/ConsoleLines.h"

#include <cstdio>
#include <ostream>

#include "toolkit/TerminalText.h"

namespace headless {
namespace {

// A gauge line is printed this long after it was taken (see Gauge).
constexpr std::chrono::milliseconds kGaugeLineDelay{1};

}  // namespace

ConsoleLines::ConsoleLines(std::ostream& out, Clock::time_point start) : out_(out), start_(start) {
    gaugeTimer_.setSingleShot(true);
    gaugeTimer_.setInterval(kGaugeLineDelay);
    QObject::connect(&gaugeTimer_, &QTimer::timeout, [this] { Flush(); });
}

std::string ConsoleLines::Stamp(double seconds) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ", seconds);
    return stamp;
}

// What came from outside in a line (a reader's reply, a file name, an error
// text) is shown with its controls escaped: it cannot act on the terminal.
void ConsoleLines::Line(const std::string& text) {
    Flush();
    out_ << Stamp(std::chrono::duration<double>(Clock::now() - start_).count()) << toolkit::Printable(text) << '\n';
    out_.flush();
}

void ConsoleLines::Gauge(int percent, int bytes, int max, double rate, double left) {
    const auto now = Clock::now();
    const bool done = bytes >= max;
    if (!done && now - lastGaugeLine_ < kGaugeLineInterval) return;
    lastGaugeLine_ = now;
    char text[128];
    std::snprintf(text, sizeof text, "gauge %3d%%  %d/%d bytes  %.0f bytes/s  %.1f s left", percent, bytes, max,
                  rate, left);
    // The gauge moves between a block's answer and the next block: the line
    // is printed a moment later, once that block is on its way, with the
    // time it was taken.
    Flush();
    gaugeLine_ = Stamp(std::chrono::duration<double>(now - start_).count()) + text;
    gaugeTimer_.start();
}

void ConsoleLines::Flush() {
    if (gaugeLine_.empty()) return;
    out_ << gaugeLine_ << '\n';
    out_.flush();
    gaugeLine_.clear();
}

}  // namespace headless
