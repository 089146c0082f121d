#pragma once
// The headless front end's output: one line per event, each with the
// seconds since the start ("[   12.345] ok   OK"), the gauge at most a few
// times a second.
#include <QTimer>
#include <chrono>
#include <iosfwd>
#include <string>

namespace headless {

class ConsoleLines {
public:
    using Clock = std::chrono::steady_clock;

    /// The gauge is printed at most this often (and always at 100 %).
    static constexpr std::chrono::milliseconds kGaugeLineInterval{250};

    ConsoleLines(std::ostream& out, Clock::time_point start);
    ConsoleLines(const ConsoleLines&) = delete;
    ConsoleLines& operator=(const ConsoleLines&) = delete;

    /// A line, now.
    void Line(const std::string& text);
    /// The gauge: `bytes` of `max` sent, at `rate` bytes a second with
    /// `left` seconds to go; printed a moment later (see the .cpp), at most
    /// every kGaugeLineInterval, and always at the end.
    void Gauge(int percent, int bytes, int max, double rate, double left);
    /// Whatever is still to be printed, now.
    void Flush();

    Clock::time_point Start() const { return start_; }
    std::ostream& Out() { return out_; }

private:
    static std::string Stamp(double seconds);

    std::ostream& out_;
    Clock::time_point start_;
    Clock::time_point lastGaugeLine_{};
    std::string gaugeLine_;  // taken, not yet printed
    QTimer gaugeTimer_;      // prints gaugeLine_
};

}  // namespace headless
