#include "station/StationSummary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "records/JsonWriter.h"
#include "records/RunRecord.h"
#include "toolkit/TerminalText.h"

namespace station {

using toolkit::Printable;
using toolkit::TextColumns;
using toolkit::FitText;
using toolkit::KeepTextEnd;
namespace {

// The figures' columns, in their order; on a narrow terminal the units per
// hour, the mean cycle, the interrupted and the yield give way (see LayOut).
enum Figure : std::size_t { kUnits, kPassed, kFailed, kInterrupted, kYield, kCycle, kPerHour, kFigures };
constexpr std::array<const char*, kFigures> kHeads{"units",  "passed",     "failed",    "interrupted",
                                                   "yield", "mean cycle", "units/hour"};

constexpr int kNameColumn = 16;  // the names' column, where there is room
constexpr int kShortName = 7;    // "summary", the least a name is cut to
constexpr int kPortEnd = 6;      // the least of a port shown beside its label

struct Row {
    std::string label;  // "" without one
    std::string port;   // or "total"
    std::array<std::string, kFigures> cells;

    std::string Name() const { return label.empty() ? port : label + " (" + port + ")"; }
};

// A name in `width` columns: "left (COM5)" where it fits; else the label and
// the end of its port ("B1 left (…/fixture7)"), or the label alone, keeping
// its end; a port without a label keeps its end.
std::string NameIn(const Row& row, int width) {
    const std::string whole = row.Name();
    if (row.label.empty() || TextColumns(whole) <= width) return KeepTextEnd(whole, width);
    const int room = width - TextColumns(row.label) - 3;
    if (room >= std::min(TextColumns(row.port), kPortEnd)) return row.label + " (" + KeepTextEnd(row.port, room) + ")";
    return KeepTextEnd(row.label, width);
}

Row RowOf(std::string label, std::string port, const Figures& f) {
    char yield[16] = "-", cycle[16] = "-", perHour[16];
    if (const auto y = f.Yield()) std::snprintf(yield, sizeof yield, "%.1f %%", 100.0 * *y);
    if (const auto c = f.MeanCycle()) std::snprintf(cycle, sizeof cycle, "%.1f s", *c);
    std::snprintf(perHour, sizeof perHour, "%.1f", f.UnitsPerHour());
    return {std::move(label), std::move(port),
            {std::to_string(f.units), std::to_string(f.passed), std::to_string(f.failed), std::to_string(f.interrupted),
             yield, cycle, perHour}};
}

struct Layout {
    int name = 0;  // the names' column
    int gap = 2;   // the spaces before each figure's column
    std::array<bool, kFigures> shown{};
};

// Whole (no terminal): the names' column at least kNameColumn wide and as
// wide as the longest name. On a terminal, until the lines fit: the names'
// spare room goes, the gaps narrow, a long name is cut to kNameColumn (see
// NameIn), the units per hour go, the mean cycle, the interrupted, a name
// is cut to kShortName, the yield goes. The units, passed and failed stay;
// what is narrower still is cut at the end of each line.
Layout LayOut(int longest, const std::array<int, kFigures>& widths, int columns) {
    Layout l;
    l.shown.fill(true);
    const int roomy = std::max(kNameColumn, longest);
    if (columns <= 0) {
        l.name = roomy;
        return l;
    }
    const auto figures = [&] {
        int width = 0;
        for (std::size_t k = 0; k < kFigures; ++k)
            if (l.shown[k]) width += l.gap + widths[k];
        return width;
    };
    constexpr std::size_t kNone = kFigures;
    const struct {
        int gap;
        std::size_t drop;
        int least;
    } steps[] = {
        {2, kNone, longest},
        {1, kNone, longest},
        {1, kNone, std::min(longest, kNameColumn)},
        {1, kPerHour, std::min(longest, kNameColumn)},
        {1, kCycle, std::min(longest, kNameColumn)},
        {1, kInterrupted, std::min(longest, kNameColumn)},
        {1, kNone, kShortName},
        {1, kYield, kShortName},
    };
    for (const auto& step : steps) {
        l.gap = step.gap;
        if (step.drop != kNone) l.shown[step.drop] = false;
        l.name = std::min(roomy, columns - figures());
        if (l.name >= step.least) return l;
    }
    l.name = kShortName;
    return l;
}

std::string Line(const Row& row, const Layout& l, const std::array<int, kFigures>& widths) {
    std::string line = NameIn(row, l.name);
    line.append(static_cast<std::size_t>(l.name - TextColumns(line)), ' ');
    for (std::size_t k = 0; k < kFigures; ++k) {
        if (!l.shown[k]) continue;
        line.append(static_cast<std::size_t>(l.gap + widths[k] - TextColumns(row.cells[k])), ' ');
        line += row.cells[k];
    }
    return line;
}

records::JsonObject JsonFigures(const Figures& f) {
    records::JsonObject out;
    out.Integer("units", f.units)
        .Integer("passed", f.passed)
        .Integer("failed", f.failed)
        .Integer("interrupted", f.interrupted)
        .Fixed("yield", f.Yield())
        .Fixed("mean_cycle_seconds", f.MeanCycle())
        .Fixed("units_per_hour", f.UnitsPerHour());
    return out;
}

records::JsonObject OperatorJson(const std::optional<std::string>& name) {
    records::JsonObject json;
    return name ? json.Text("operator", *name) : json.Null("operator");
}

// "serials_in_doubt": present only when some are.
records::JsonObject InDoubtJson(const std::vector<std::uint64_t>& serials) {
    records::JsonObject json;
    if (serials.empty()) return json;
    std::vector<std::string> numbers;
    for (std::uint64_t n : serials) numbers.push_back(std::to_string(n));
    return json.JsonArray("serials_in_doubt", numbers);
}

}  // namespace

Summary SummaryOf(const StationModel& model, Clock::time_point now, std::chrono::system_clock::time_point start,
                  int exitCode) {
    Summary summary;
    summary.job = model.Info().job;
    summary.jobSha256 = model.Info().jobSha256;
    summary.operatorName = model.Info().operatorName;
    for (std::size_t i = 0; i < model.Fixtures().size(); ++i) {
        const Fixture& f = model.Fixtures()[i];
        summary.fixtures.push_back({f.port, f.device, model.FiguresOf(i, now), f.exitCode, f.label});
    }
    summary.total = model.Totals(now);
    summary.start = start;
    summary.end = start + std::chrono::duration_cast<std::chrono::system_clock::duration>(now - model.Start());
    summary.image = model.Info().image;
    summary.verify = model.Info().verify;
    summary.exitCode = exitCode;
    return summary;
}

std::string SummaryTable(const Summary& summary, int columns) {
    std::vector<Row> rows;
    for (const FixtureSummary& f : summary.fixtures)
        rows.push_back(RowOf(Printable(f.label), Printable(f.port), f.figures));
    if (summary.fixtures.size() > 1) rows.push_back(RowOf({}, "total", summary.total));

    Row heads{{}, "summary", {}};
    std::array<int, kFigures> widths{};
    for (std::size_t k = 0; k < kFigures; ++k) {
        heads.cells[k] = kHeads[k];
        widths[k] = TextColumns(heads.cells[k]);
    }
    int longest = kShortName;
    for (const Row& row : rows) {
        longest = std::max(longest, TextColumns(row.Name()));
        for (std::size_t k = 0; k < kFigures; ++k) widths[k] = std::max(widths[k], TextColumns(row.cells[k]));
    }
    const Layout layout = LayOut(longest, widths, columns);
    const auto fit = [&](const std::string& line) { return (columns > 0 ? FitText(line, columns) : line) + "\n"; };

    std::string out = summary.job.empty() ? std::string() : fit("job " + Printable(summary.job));
    out += fit(Line(heads, layout, widths));
    for (const Row& row : rows) out += fit(Line(row, layout, widths));
    return out;
}

std::string SummaryJsonLine(const Summary& summary, const std::string& tool, const std::string& host) {
    std::vector<records::JsonObject> fixtures;
    for (const FixtureSummary& f : summary.fixtures) {
        records::JsonObject fixture;
        fixture.Text("port", f.port).Text("device", f.device);
        if (!f.label.empty()) fixture.Text("label", f.label);
        fixtures.push_back(fixture.Merge(JsonFigures(f.figures)).Integer("exit", f.exitCode));
    }
    records::JsonObject line;
    line.Bool("summary", true);
    if (!summary.job.empty())
        line.Text("job", summary.job);
    else
        line.Null("job");
    return line.Time("time", summary.start)
        .Time("end", summary.end)
        .Fixed("seconds", summary.total.seconds)
        .Text("image", summary.image.path)
        .Bytes("sha256", summary.image.sha256)
        .Bool("verify", summary.verify)
        .Array("ports", fixtures)
        .Merge(JsonFigures(summary.total))
        .Integer("exit", summary.exitCode)
        .Bytes("tool", tool)
        .Text("host", host)
        .BytesOrNull("job_sha256", summary.jobSha256)
        .Merge(InDoubtJson(summary.serialsInDoubt))
        .Merge(OperatorJson(summary.operatorName))
        .Bytes("record_id", records::NewRecordId())
        .Line();
}

}  // namespace station
