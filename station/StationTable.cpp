/*
 * Keeps one view per port from its process's events and shows them either as printed lines or as a
 * table redrawn in place. OnEvent updates the port's view and marks the table dirty; it draws no
 * table itself, so the caller must keep calling Tick, which draws at most once per interval, and
 * Flush for the last state. Text that must stay on screen goes through Print, which takes the
 * table away first and leaves the next draw to put it back below. The row count of the last draw
 * ties Draw and Erase together: both move the cursor up by it.
 */
#include "station/StationTable.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "records/RunRecord.h"

namespace station {
namespace {

// Column widths: a COM name or a short device path fits, a long one is cut.
std::string Cell(const std::string& text, std::size_t width) {
    // The "~" takes the last place, so a cut cell keeps its width: "/dev/ttyUSB10" in 12 becomes
    // "/dev/ttyUSB~". Widths count bytes, not characters.
    std::string cell = text.size() > width ? text.substr(0, width - 1) + "~" : text;
    cell.resize(width, ' ');
    return cell;
}

// Nothing left gives an empty cell. Below ten minutes it shows tenths of a second, from there
// whole minutes: 90 gives "90.0 s", 600 gives "10 min".
std::string Left(double seconds) {
    if (seconds <= 0) return "";
    char text[32];
    if (seconds < 600)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else
        std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
    return text;
}

}  // namespace

const char* StationTable::StepText(sequence::Step step) {
    switch (step) {
        case sequence::Step::Probe: return "probing";
        case sequence::Step::BootLoader: return "boot loader";
        case sequence::Step::Erase: return "erasing";
        case sequence::Step::BlankCheck: return "blank check";
        case sequence::Step::Program: return "programming";
        case sequence::Step::Verify: return "verifying";
        case sequence::Step::Completion: return "completing";
    }
    return "";
}

// In the Remove state the row names the last result, so a unit's result event has to arrive before
// its Remove state; otherwise the text still tells of the unit before.
std::string StationTable::StateText(const PortView& view) {
    if (!view.fixture) return "starting";
    switch (*view.fixture) {
        case records::FixtureState::Waiting: return "waiting for a reader";
        case records::FixtureState::Downloading: return view.step ? StepText(*view.step) : "downloading";
        case records::FixtureState::Remove: return view.last ? records::ResultName(*view.last) : "remove";
        case records::FixtureState::PortError: return "port error";
        case records::FixtureState::RecordError: return "record error";
        case records::FixtureState::Held: return "held";
    }
    return "";
}

// The size comes from the member, since the parameter has been moved from by then; ports_ must
// therefore stay declared before lastGauge_.
StationTable::StationTable(std::ostream& out, Form form, std::vector<PortView> ports)
    : out_(out), form_(form), ports_(std::move(ports)), lastGauge_(ports_.size()) {}

// Both figures round down, so 100% and a full bar appear only when bytes reaches max: 1500 of 4000
// in width 20 gives 37% and 7 marks. The products are taken in long long because bytes * 100 would
// overflow an int from about 21 MB.
std::string StationTable::Bar(int bytes, int max, int width) {
    const int percent = max > 0 ? static_cast<int>(static_cast<long long>(bytes) * 100 / max) : 0;
    const int filled = max > 0 ? static_cast<int>(static_cast<long long>(bytes) * width / max) : 0;
    char tail[8];
    std::snprintf(tail, sizeof tail, " %3d%%", percent);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '-') + "]" + tail;
}

std::string StationTable::Header() {
    return Cell("PORT", 12) + " " + Cell("DEVICE", 16) + " " + Cell("STATE", 20) + " " +
           Cell("PROGRESS", 27) + " " + Cell("BYTES/S", 8) + " " + Cell("LEFT", 8) + " PASS FAIL";
}

// The widths must match Header's. The progress cell's 27 are two brackets, 20 marks and the five
// characters of " 100%".
std::string StationTable::Row(const PortView& view) {
    // Rate and time left show only while programming; the bar stays in the other steps for as long
    // as max is set.
    const bool moving = view.fixture == records::FixtureState::Downloading && view.step == sequence::Step::Program &&
                        view.max > 0;
    char rate[16] = "";
    if (moving) std::snprintf(rate, sizeof rate, "%.0f", view.rate);
    char counts[32];
    std::snprintf(counts, sizeof counts, " %4d %4d", view.passed, view.failed);
    return Cell(view.port, 12) + " " + Cell(view.device, 16) + " " + Cell(view.state, 20) + " " +
           Cell(view.max > 0 ? Bar(view.bytes, view.max, 20) : "", 27) + " " + Cell(rate, 8) + " " +
           Cell(moving ? Left(view.secondsLeft) : "", 8) + counts;
}

void StationTable::OnEvent(std::size_t index, const records::ChildEvent& event,
                           Clock::time_point now) {
    PortView& view = ports_.at(index);
    dirty_ = true;
    if (event.kind == "state") {
        view.fixture = event.State();
        view.step = event.Step();
        view.state = StateText(view);
        const bool waiting = view.fixture == records::FixtureState::Waiting;
        // A max of 0 makes Row leave out the bar of the unit before.
        if (waiting) view.bytes = view.max = 0;
        // The steps show in the status lines; waiting is the station's own.
        if (form_ == Form::Lines && waiting) Print(index, view.state);
    } else if (event.kind == "device") {
        view.device = event.Field("device");
    } else if (event.kind == "gauge") {
        view.bytes = static_cast<int>(event.Number("bytes"));
        view.max = static_cast<int>(event.Number("max"));
        view.rate = event.Number("rate");
        view.secondsLeft = event.Number("left");
        const bool done = view.bytes >= view.max;
        // Lines are held to one per interval and port, but the gauge that reaches max always
        // prints. The table needs no line: its view is already updated.
        if (form_ != Form::Lines || (!done && now - lastGauge_[index] < kRedrawInterval)) return;
        lastGauge_[index] = now;
        char text[128];
        std::snprintf(text, sizeof text, "gauge %3d%%  %d/%d bytes  %.0f bytes/s  %.1f s left",
                      view.max > 0
                          ? static_cast<int>(static_cast<long long>(view.bytes) * 100 / view.max)
                          : 0,
                      view.bytes, view.max, view.rate, view.secondsLeft);
        Print(index, text);
    } else if (event.kind == "status") {
        if (form_ == Form::Lines)
            Print(index, std::string(event.Flag("red") ? "fail " : "ok   ") +
                             event.Field("text"));
    } else if (event.kind == "error") {
        Print(index, "error: " + event.Field("text"));
    } else if (event.kind == "result") {
        const std::optional<sequence::Result> result = event.Result();
        // A result that cannot be read changes neither the counts nor the last result. An
        // interrupted one becomes the last result but counts as neither passed nor failed.
        if (!result) return;
        view.last = *result;
        if (*result == sequence::Result::Complete)
            ++view.passed;
        else if (*result != sequence::Result::Interrupted)
            ++view.failed;
        if (form_ == Form::Lines) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f s", event.Number("seconds"));
            Print(index,
                  std::string("result ") + records::ResultName(*result) + " (download " + event.Field("run") + ", " +
                      seconds + ")");
        }
    }
}

void StationTable::OnErrorLine(std::size_t index, const std::string& line) {
    Print(index, line);
}

void StationTable::OnExit(std::size_t index, int code, Clock::time_point now) {
    PortView& view = ports_.at(index);
    view.ended = true;
    view.exitCode = code;
    dirty_ = true;
    if (form_ == Form::Lines) Print(index, "exit " + std::to_string(code));
    Tick(now);
}

void StationTable::Print(std::size_t index, const std::string& text) {
    // The table must go before the text is written, or the line would land below it and the next
    // draw would go up to the wrong row.
    if (form_ == Form::Table) Erase();
    out_ << '[' << ports_.at(index).port << "] " << text << '\n';
    if (form_ == Form::Table) dirty_ = true;
    out_.flush();
}

void StationTable::Tick(Clock::time_point now) {
    if (form_ != Form::Table || !dirty_) return;
    // After Erase no rows are drawn, so the table comes back at the next Tick without waiting for
    // the interval.
    if (drawnRows_ > 0 && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    Draw();
}

// Draws regardless of the interval, so that a change Tick held back still shows.
void StationTable::Flush() {
    if (form_ == Form::Table) Draw();
}

// Up over the rows drawn last time and down again, each row cleared first:
// the table stays in one place below the lines printed above it.
void StationTable::Erase() {
    if (drawnRows_ == 0) return;
    out_ << "\x1b[" << drawnRows_ << "A\r\x1b[J";
    drawnRows_ = 0;
}

void StationTable::Draw() {
    if (drawnRows_ > 0) out_ << "\x1b[" << drawnRows_ << "A\r";
    out_ << "\x1b[2K" << Header() << '\n';
    for (const PortView& view : ports_) out_ << "\x1b[2K" << Row(view) << '\n';
    // One more than the ports, for the header: the cursor rests on the line below the last row.
    drawnRows_ = ports_.size() + 1;
    dirty_ = false;
    out_.flush();
}

}  // namespace station
