#include "station/StationSummary.h"

#include <cstdio>

#include "records/ChildEvents.h"
#include "records/RunRecord.h"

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

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string JsonFigures(const Figures& f) {
    std::string out = "\"units\":" + std::to_string(f.units) +
                      ",\"passed\":" + std::to_string(f.passed) +
                      ",\"failed\":" + std::to_string(f.failed);
    if (f.units > 0) {
        out += ",\"yield\":" + Number(static_cast<double>(f.passed) / f.units) +
               ",\"mean_cycle_seconds\":" + Number(f.cycleSeconds / f.units) +
               ",\"units_per_hour\":" + Number(f.unitsPerHour);
    } else {
        out += ",\"yield\":null,\"mean_cycle_seconds\":null,\"units_per_hour\":null";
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

std::string SummaryJsonLine(const Summary& summary, const std::string& tool,
                            const std::string& host) {
    std::string out = "{\"summary\":true,\"time\":\"" + records::IsoTime(summary.start) +
                      "\",\"end\":\"" + records::IsoTime(summary.end) + "\",\"ports\":[";
    for (std::size_t i = 0; i < summary.ports.size(); ++i) {
        const PortSummary& port = summary.ports[i];
        if (i > 0) out += ",";
        out += "{\"port\":" + records::JsonQuoted(port.port) +
               ",\"device\":" + records::JsonQuoted(port.device) + "," + JsonFigures(Of(port)) +
               ",\"exit\":" + std::to_string(port.exitCode) + "}";
    }
    out += "]," + JsonFigures(Total(summary)) + ",\"exit\":" + std::to_string(summary.exitCode) +
           ",\"tool\":" + records::JsonQuoted(tool) + ",\"host\":" + records::JsonQuoted(host) +
           "}\n";
    return out;
}

}  // namespace station
