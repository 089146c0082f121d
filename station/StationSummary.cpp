#include "station/StationSummary.h"

#include <cstdio>

#include "records/JsonWriter.h"

namespace station {
namespace {

struct Figures {
    int units = 0, passed = 0, failed = 0;
    double cycleSeconds = 0;
    double unitsPerHour = 0;  // the total's is the station's: the ports' sum
};

Figures Of(const PortSummary& port) {
    Figures f{port.Units(), port.passed, port.failed, port.cycleSeconds, 0};
    if (f.units > 0 && f.cycleSeconds > 0) f.unitsPerHour = 3600.0 * f.units / f.cycleSeconds;
    return f;
}

Figures Total(const Summary& summary) {
    Figures total;
    for (const PortSummary& port : summary.ports) {
        const Figures f = Of(port);
        total.units += f.units;
        total.passed += f.passed;
        total.failed += f.failed;
        total.cycleSeconds += f.cycleSeconds;
        total.unitsPerHour += f.unitsPerHour;
    }
    return total;
}

std::string Row(const std::string& name, const Figures& f) {
    char yield[16] = "-", cycle[16] = "-", perHour[16] = "-";
    if (f.units > 0) {
        std::snprintf(yield, sizeof yield, "%.1f %%", 100.0 * f.passed / f.units);
        std::snprintf(cycle, sizeof cycle, "%.1f s", f.cycleSeconds / f.units);
        std::snprintf(perHour, sizeof perHour, "%.1f", f.unitsPerHour);
    }
    char row[160];
    std::snprintf(row, sizeof row, "%-16s %6d %7d %7d %8s %11s %11s\n", name.c_str(), f.units,
                  f.passed, f.failed, yield, cycle, perHour);
    return row;
}

records::JsonObject JsonFigures(const Figures& f) {
    records::JsonObject out;
    out.Integer("units", f.units).Integer("passed", f.passed).Integer("failed", f.failed);
    if (f.units > 0) {
        out.Fixed("yield", static_cast<double>(f.passed) / f.units)
            .Fixed("mean_cycle_seconds", f.cycleSeconds / f.units)
            .Fixed("units_per_hour", f.unitsPerHour);
    } else {
        out.Null("yield").Null("mean_cycle_seconds").Null("units_per_hour");
    }
    return out;
}

}  // namespace

std::string SummaryTable(const Summary& summary) {
    char header[160];
    std::snprintf(header, sizeof header, "%-16s %6s %7s %7s %8s %11s %11s\n", "summary", "units",
                  "passed", "failed", "yield", "mean cycle", "units/hour");
    std::string out = header;
    for (const PortSummary& port : summary.ports) out += Row(port.port, Of(port));
    if (summary.ports.size() > 1) out += Row("total", Total(summary));
    return out;
}

std::string SummaryJsonLine(const Summary& summary, const std::string& tool, const std::string& host) {
    std::vector<records::JsonObject> ports;
    for (const PortSummary& port : summary.ports)
        ports.push_back(records::JsonObject()
                            .Text("port", port.port)
                            .Text("device", port.device)
                            .Merge(JsonFigures(Of(port)))
                            .Integer("exit", port.exitCode));
    return records::JsonObject()
        .Bool("summary", true)
        .Time("time", summary.start)
        .Time("end", summary.end)
        .Array("ports", ports)
        .Merge(JsonFigures(Total(summary)))
        .Integer("exit", summary.exitCode)
        .Bytes("tool", tool)
        .Text("host", host)
        .Line();
}

}  // namespace station
