#pragma once
// What the station supervisor shows of its ports: on a terminal one row per
// port, redrawn in place at most 4 times a second; otherwise plain lines
// prefixed with the port ("[COM5] ..."), the gauge at most 4 times a second
// per port. Time comes in from the caller, so the limits can be tested.
#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "records/ChildEvent.h"

namespace station {

using Clock = std::chrono::steady_clock;

/// The table's rows and the gauge lines: at most one per this interval.
inline constexpr std::chrono::milliseconds kRedrawInterval{250};

/// One port as the station sees it.
struct PortView {
    std::string port;    // as given
    std::string device;  // the path it opens
    std::string state = "starting";  // as the table shows it (StateText)
    std::optional<records::FixtureState> fixture;
    std::optional<sequence::Step> step;      // while downloading
    std::optional<sequence::Result> last;    // the last download's
    int bytes = 0, max = 0;  // the gauge
    double rate = 0, secondsLeft = 0;
    int passed = 0, failed = 0;
    bool ended = false;
    int exitCode = 0;
};

class StationTable {
public:
    enum class Form { Table, Lines, Quiet };
    StationTable(std::ostream& out, Form form, std::vector<PortView> ports);

    /// An event of port `index`'s process.
    void OnEvent(std::size_t index, const records::ChildEvent& event, Clock::time_point now);
    /// A line the port's process wrote to its standard error.
    void OnErrorLine(std::size_t index, const std::string& line);
    /// The port's process ended with `code` (see Station's exit codes).
    void OnExit(std::size_t index, int code, Clock::time_point now);
    /// Redraws the table when something changed and the last redraw is old enough.
    void Tick(Clock::time_point now);
    /// Draws the table a last time, whatever the time.
    void Flush();

    const std::vector<PortView>& Ports() const { return ports_; }

    /// The station's word for a step: "probing", "erasing" ...
    static const char* StepText(sequence::Step step);
    /// A state as the table shows it.
    static std::string StateText(const PortView& view);

    /// "[#########-----------]  45%": the bar of one row.
    static std::string Bar(int bytes, int max, int width);
    /// One row of the table, without its newline.
    static std::string Row(const PortView& view);
    static std::string Header();

private:
    void Print(std::size_t index, const std::string& text);  // a plain line, or one above the table
    void Draw();
    void Erase();

    std::ostream& out_;
    Form form_;
    std::vector<PortView> ports_;
    std::vector<Clock::time_point> lastGauge_;
    bool dirty_ = true;
    std::size_t drawnRows_ = 0;  // rows of the table now on the terminal
    Clock::time_point lastDraw_{};
};

}  // namespace station
