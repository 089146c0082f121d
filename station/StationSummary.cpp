#include "station/StationSummary.h"

#include <cstdio>

#include "records/JsonWriter.h"

namespace station {
namespace {

std::string Row(const std::string& name, const Figures& f) {
    char yield[16] = "-", cycle[16] = "-", perHour[16];
    if (const auto y = f.Yield()) std::snprintf(yield, sizeof yield, "%.1f %%", 100.0 * *y);
    if (const auto c = f.MeanCycle()) std::snprintf(cycle, sizeof cycle, "%.1f s", *c);
    std::snprintf(perHour, sizeof perHour, "%.1f", f.UnitsPerHour());
    char row[200];
    std::snprintf(row, sizeof row, "%-16s %6d %7d %7d %12d %8s %11s %11s\n", name.c_str(), f.units, f.passed,
                  f.failed, f.interrupted, yield, cycle, perHour);
    return row;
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

}  // namespace

Summary SummaryOf(const StationModel& model, Clock::time_point now, std::chrono::system_clock::time_point start,
                  int exitCode) {
    Summary summary;
    summary.job = model.Info().job;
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

std::string SummaryTable(const Summary& summary, int /*columns*/) {
    char header[200];
    std::snprintf(header, sizeof header, "%-16s %6s %7s %7s %12s %8s %11s %11s\n", "summary", "units", "passed",
                  "failed", "interrupted", "yield", "mean cycle", "units/hour");
    std::string out = summary.job.empty() ? std::string() : "job " + summary.job + "\n";
    out += header;
    for (const FixtureSummary& f : summary.fixtures)
        out += Row(f.label.empty() ? f.port : f.label + " (" + f.port + ")", f.figures);
    if (summary.fixtures.size() > 1) out += Row("total", summary.total);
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
    if (!summary.job.empty()) line.Text("job", summary.job);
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
        .Line();
}

}  // namespace station
