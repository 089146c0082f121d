#include "station/terminal/StationTable.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <ostream>

#include "records/JsonWriter.h"
#include "station/FixtureFace.h"
#include "toolkit/TerminalText.h"

namespace station::terminal {

using toolkit::Printable;
using toolkit::TextColumns;
using toolkit::FitText;
using toolkit::KeepTextEnd;
namespace {

// SGR colours; every one comes with words that say the same.
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kYellow = "\x1b[33;1m";
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // "…"

constexpr int kStateWidth = 17;   // "PASS, remove unit"
constexpr int kCountsWidth = 11;  // " PASS  FAIL"
constexpr int kPercentWidth = 5;  // " 45%", " 100%"

std::string Hms(double seconds) {
    const long total = static_cast<long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

std::string Pad(const std::string& text, int width) {
    std::string cell = StationTable::Fit(text, width);
    cell.append(static_cast<std::size_t>(std::max(0, width - StationTable::Columns(cell))), ' ');
    return cell;
}

std::string PadLeft(const std::string& text, int width) {
    const std::string cell = StationTable::Fit(text, width);
    std::string out(static_cast<std::size_t>(std::max(0, width - StationTable::Columns(cell))), ' ');
    out += cell;
    return out;
}

const char* StateColor(const Fixture& f) {
    if (f.state == wire::FixtureState::PortError || f.state == wire::FixtureState::RecordError) return kRed;
    if (f.state != wire::FixtureState::Remove || !f.last) return nullptr;
    return *f.last == sequence::Result::Complete ? kGreen : kRed;
}

std::string Totals(const Figures& t) {
    char yield[24] = "-";
    if (const auto y = t.Yield()) std::snprintf(yield, sizeof yield, "%.1f %%", 100.0 * *y);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", t.UnitsPerHour());
    std::string line = "units ";
    line.append(std::to_string(t.units)).append("  passed ").append(std::to_string(t.passed));
    line.append("  failed ").append(std::to_string(t.failed));
    line.append("  interrupted ").append(std::to_string(t.interrupted));
    line.append("  yield ").append(yield).append("  ").append(rate).append("/h  ").append(Hms(t.seconds));
    return line;
}

}  // namespace

StationTable::Form StationTable::FormFor(bool quiet, bool terminal, const std::string& term, int columns) {
    if (quiet) return Form::Quiet;
    if (!terminal || term == "dumb" || columns < kNarrowestTable) return Form::Lines;
    return Form::Table;
}

StationTable::StationTable(std::ostream& out, Form form, const StationModel& model, int columns, bool color)
    : out_(out), form_(form), asked_(form), model_(model), columns_(std::max(columns, 20)), color_(color) {}

int StationTable::Columns(const std::string& text) { return TextColumns(text); }
std::string StationTable::Fit(const std::string& text, int width) { return FitText(text, width); }
std::string StationTable::KeepEnd(const std::string& text, int width) { return KeepTextEnd(text, width); }

std::string StationTable::Bar(int bytes, int max, int width) {
    const int percent = max > 0 ? static_cast<int>(static_cast<long long>(bytes) * 100 / max) : 0;
    const int filled = max > 0 ? static_cast<int>(static_cast<long long>(bytes) * width / max) : 0;
    char tail[8];
    std::snprintf(tail, sizeof tail, " %3d%%", percent);
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    bar += ']';
    return bar + tail;
}

std::string StationTable::Paint(const std::string& text, const char* color) const {
    if (!color_ || !color) return text;
    std::string out = color;
    out += text;
    out += kReset;
    return out;
}

// The columns give way in a fixed order until a row fits: the rate, the
// time left, the bar's length, the device's length, the device, the
// fixture's length, the bar (the percentage stays).
StationTable::Layout StationTable::LayOut() const {
    Layout l;
    int fixture = static_cast<int>(std::string("FIXTURE").size());
    int device = static_cast<int>(std::string("DEVICE").size());
    for (const Fixture& f : model_.Fixtures()) {
        fixture = std::max(fixture, Columns(Printable(f.Name())));
        device = std::max(device, Columns(Printable(f.device)));
    }
    l.fixture = std::min(fixture, 16);
    l.device = std::min(device, 36);
    l.state = kStateWidth;
    l.bar = 20;
    l.rate = 8;
    l.left = 8;
    const auto width = [&] {
        int w = l.fixture + 1 + l.state + 1 + kCountsWidth;
        if (l.device > 0) w += l.device + 1;
        w += (l.bar > 0 ? l.bar + 2 : 0) + kPercentWidth + 1;
        if (l.rate > 0) w += l.rate + 1;
        if (l.left > 0) w += l.left + 1;
        return w;
    };
    const int minDevice = std::min(l.device, 12);
    const int minFixture = std::min(l.fixture, 7);
    if (width() > columns_) l.rate = 0;
    if (width() > columns_) l.left = 0;
    while (width() > columns_ && l.bar > 6) --l.bar;
    while (width() > columns_ && l.device > minDevice) --l.device;
    if (width() > columns_) l.device = 0;
    while (width() > columns_ && l.fixture > minFixture) --l.fixture;
    if (width() > columns_) l.bar = 0;
    return l;
}

std::string StationTable::Row(const Fixture& f, const Layout& l) const {
    std::string row = Pad(KeepEnd(Printable(f.Name()), l.fixture), l.fixture);
    if (l.device > 0) row.append(" ").append(Pad(KeepEnd(Printable(f.device), l.device), l.device));
    row.append(" ").append(Paint(Pad(StateText(f), l.state), StateColor(f)));
    const bool moving = f.InFlight() && f.max > 0;
    std::string gauge;
    if (moving) {
        const std::string bar = Bar(f.bytes, f.max, std::max(l.bar, 1));
        gauge = l.bar > 0 ? bar : bar.substr(bar.size() - kPercentWidth);
    }
    row.append(" ").append(Pad(gauge, (l.bar > 0 ? l.bar + 2 : 0) + kPercentWidth));
    if (l.rate > 0) {
        char rate[24] = "";
        if (moving && f.step == sequence::Step::Program) std::snprintf(rate, sizeof rate, "%.0f B/s", f.rate);
        row.append(" ").append(PadLeft(rate, l.rate));
    }
    if (l.left > 0) {
        char left[24] = "";
        if (moving && f.step == sequence::Step::Program && f.secondsLeft > 0)
            std::snprintf(left, sizeof left, "%.0f s", f.secondsLeft);
        row.append(" ").append(PadLeft(left, l.left));
    }
    char counts[32];
    std::snprintf(counts, sizeof counts, " %5d %5d", f.passed, f.failed);
    row += counts;
    return Fit(row, columns_);
}

std::vector<std::string> StationTable::Render(Clock::time_point now) const {
    const StationInfo& info = model_.Info();
    std::vector<std::string> lines;
    std::string image = info.job.empty() ? std::string() : "job " + info.job + "  ";
    image.append("image ").append(info.image.Name()).append("  ").append(std::to_string(info.image.size));
    image.append(" bytes  checksum ").append(info.image.checksum).append("  sha256 ");
    image.append(info.image.sha256.substr(0, 12)).append(kEllipsis);
    lines.push_back(Fit(Printable(image), columns_));
    std::string settings = std::string("verify ") + (info.verify ? "on" : "off") + "  record ";
    settings += info.record ? *info.record : std::string("none");
    lines.push_back(Fit(Printable(settings), columns_));

    const Layout l = LayOut();
    std::string header = Pad("FIXTURE", l.fixture);
    if (l.device > 0) header.append(" ").append(Pad("DEVICE", l.device));
    header.append(" ").append(Pad("STATE", l.state));
    header.append(" ").append(Pad("PROGRESS", (l.bar > 0 ? l.bar + 2 : 0) + kPercentWidth));
    if (l.rate > 0) header.append(" ").append(PadLeft("RATE", l.rate));
    if (l.left > 0) header.append(" ").append(PadLeft("LEFT", l.left));
    header += "  PASS  FAIL";
    lines.push_back(Fit(header, columns_));

    for (const Fixture& f : model_.Fixtures()) {
        lines.push_back(Row(f, l));
        // Why it stands still, or why its last unit failed, with what to do.
        std::string why;
        const std::string& reason = f.problem.empty() ? f.reason : f.problem;
        const std::vector<std::string>& hints = f.problem.empty() ? f.hints : f.problemHints;
        if (!f.problem.empty() || (f.last && *f.last != sequence::Result::Complete && !reason.empty())) {
            why = reason;
            for (const std::string& hint : hints) why.append(" \xC2\xB7 ").append(hint);
        }
        if (f.recordsKept > 0 && f.problem.empty()) {
            const std::string records = "records not written: " + f.recordReason;
            why = why.empty() ? records : records + " \xC2\xB7 " + why;
        }
        if (f.lockedOut) {
            std::string locked = "LOCKED OUT";
            for (const std::string& failure : f.lockReasons) locked.append(" \xC2\xB7 ").append(failure);
            why = locked;
        } else if (f.CheckFixture()) {
            const std::string warning = "CHECK FIXTURE: " + std::to_string(f.failedInARow) + " failed in a row";
            why = why.empty() ? warning : warning + " \xC2\xB7 " + why;
        }
        if (!why.empty()) {
            const std::string text = Fit("  " + Printable(why), columns_);
            lines.push_back(f.CheckFixture() ? Paint(text, kYellow) : text);
        }
    }
    lines.push_back(Fit(Totals(model_.Totals(now)), columns_));
    // The job's figures in its record file, and its order, beside those since the start.
    std::string job;
    if (const auto order = model_.Order()) job = OrderText(*order);
    if (const auto figures = model_.JobFigures(now)) job += (job.empty() ? "" : "  \xC2\xB7  ") + JobFiguresText(*figures);
    if (const auto& database = model_.Database(); database && database->away)
        job += (job.empty() ? "" : "  \xC2\xB7  ") + DatabaseText(*database);
    if (!job.empty()) lines.push_back(Fit(job, columns_));
    return lines;
}

void StationTable::OnNotice(std::size_t index, const Notice& n) {
    dirty_ = true;
    using Kind = Notice::Kind;
    const bool everyForm = n.kind == Kind::PortError || n.kind == Kind::RecordError || n.kind == Kind::Error ||
                           n.kind == Kind::Unit || n.kind == Kind::CheckFixture || n.kind == Kind::Cleared ||
                           n.kind == Kind::Process || n.kind == Kind::RecordsLost || n.kind == Kind::LockedOut;
    // The table shows the rest in its rows.
    if (!everyForm && form_ != Form::Lines) return;
    switch (n.kind) {
        case Kind::Waiting:
        case Kind::Ready:
        case Kind::Remove:
        case Kind::Held: Print(index, n.text); break;
        case Kind::Status: Print(index, std::string(n.red ? "fail " : "ok   ") + n.text); break;
        case Kind::Progress: Print(index, "progress " + std::to_string(n.percent) + "%"); break;
        case Kind::PortError:
            Print(index, "port error: " + n.text);
            for (const std::string& hint : n.hints) Print(index, "hint: " + hint);
            break;
        case Kind::RecordError: Print(index, "record error: " + n.text); break;
        case Kind::Error:
            Print(index, "error: " + n.text);
            for (const std::string& hint : n.hints) Print(index, "hint: " + hint);
            break;
        case Kind::Unit:
            Print(index, n.text);
            break;
        case Kind::CheckFixture: Print(index, "warning: " + n.text); break;
        case Kind::Cleared: Print(index, n.text); break;
        case Kind::Process: Print(index, n.text); break;
        case Kind::RecordsLost: Print(index, "error: " + n.text); break;
        case Kind::LockedOut: Print(index, n.text); break;
    }
}

// The lines form starts as each of its lines does, with its time: read
// later beside the record file, the header tells when the station started.
void StationTable::PrintHeader() {
    if (form_ == Form::Table) return;
    const StationInfo& info = model_.Info();
    const std::string time = records::IsoTime(Now()) + " ";
    if (!info.job.empty()) out_ << time << Printable("job " + info.job) << '\n';
    out_ << time << Printable(info.image.Line()) << '\n';
    out_ << time << "verify " << (info.verify ? "on" : "off") << ", record "
         << Printable(info.record ? *info.record : "none") << '\n';
    if (const auto& order = model_.Order()) out_ << time << OrderText(*order) << '\n';
    if (const auto figures = model_.JobFigures(Clock::now())) out_ << time << JobFiguresText(*figures) << '\n';
    out_.flush();
}

void StationTable::OnErrorLine(std::size_t index, const std::string& line) { Print(index, line); }

void StationTable::OnStationLine(const std::string& line) { Print("station", "station", line); }

// A log line has its time (ISO 8601, UTC) and the fixture's name in full;
// above the table, where the operator reads it off the wall clock, the
// local time of day and the fixture's name as its row gives it (its label,
// or its port). Whole either way: a line above the table scrolls away into
// the terminal's history, where a long one wraps rather than losing its
// end. It is printed after the table was erased and before it is drawn
// again, so the rows it takes are never among those the next erase goes up
// over. What came from outside in it is shown with its controls escaped.
void StationTable::Print(std::size_t index, const std::string& text) {
    const Fixture& fixture = model_.Fixtures().at(index);
    Print(fixture.Name(), fixture.FullName(), text);
}

void StationTable::Print(const std::string& shortName, const std::string& fullName, const std::string& text) {
    if (Backlog() > kMostOutputWaiting) {
        ++leftOut_;
        return;
    }
    SayLeftOut();
    std::string line;
    if (form_ == Form::Table) {
        Erase();
        const std::time_t now = std::chrono::system_clock::to_time_t(Now());
        std::tm local{};
        ::localtime_r(&now, &local);
        char time[16];
        std::strftime(time, sizeof time, "%H:%M:%S", &local);
        line.append(time).append(" [").append(shortName).append("] ").append(text);
    } else {
        line.append(records::IsoTime(Now())).append(" [").append(fullName).append("] ").append(text);
    }
    out_ << Printable(line) << '\n';
    out_.flush();
}

void StationTable::SayLeftOut() {
    if (leftOut_ == 0 || Backlog() > 0) return;
    if (form_ == Form::Table) Erase();
    const std::string time = form_ == Form::Table ? std::string() : records::IsoTime(Now()) + " ";
    out_ << time << leftOut_ << " line(s) left out while the terminal took no output" << '\n';
    out_.flush();
    leftOut_ = 0;
}

void StationTable::Tick(Clock::time_point now) {
    SayLeftOut();
    if (form_ != Form::Table || Backlog() > 0) return;
    const bool clock = now - lastDraw_ >= std::chrono::seconds(1);
    if (!dirty_ && !clock) return;
    if (!drawn_.empty() && now - lastDraw_ < kRedrawInterval) return;
    Draw(now);
}

void StationTable::Flush(Clock::time_point now) {
    SayLeftOut();
    if (form_ == Form::Table) Draw(now);
}

// Terminals rewrap (or cut) what they show when resized, each its own way,
// so the rows drawn before cannot be found again: the screen is cleared and
// the table drawn afresh at the top.
void StationTable::Resize(int columns) {
    if (form_ == Form::Table && !drawn_.empty()) out_ << "\x1b[H\x1b[2J";
    drawn_.clear();
    columns_ = std::max(columns, 20);
    if (asked_ == Form::Table) form_ = columns_ < kNarrowestTable ? Form::Lines : Form::Table;
    dirty_ = true;
}

// Up over the lines drawn last time (a line wider than the terminal is now
// takes more than one), then clear down: the table stays in one place below
// the lines printed above it.
void StationTable::Erase() {
    if (drawn_.empty()) return;
    int rows = 0;
    for (int width : drawn_) rows += std::max(1, (width + columns_ - 1) / columns_);
    out_ << "\x1b[" << rows << "A\r\x1b[J";
    drawn_.clear();
}

void StationTable::Draw(Clock::time_point now) {
    Erase();
    const std::vector<std::string> lines = Render(now);
    for (const std::string& line : lines) {
        out_ << line << '\n';
        drawn_.push_back(Columns(line));
    }
    lastDraw_ = now;
    dirty_ = false;
    out_.flush();
}

}  // namespace station::terminal
