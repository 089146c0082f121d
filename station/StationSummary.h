#pragma once
// The end of a station run: units, passed, failed, yield, mean cycle time
// and units per hour, per port and in total, as a small table and as one
// JSON line for the record file.
#include <chrono>
#include <string>
#include <vector>

namespace station {

/// A unit's cycle runs from the end of the port's previous unit (or the
/// port's start) to the end of its own download: handling included, the
/// idle time after the last unit not.
struct PortSummary {
    std::string port;
    std::string device;
    int passed = 0;
    int failed = 0;
    double cycleSeconds = 0;  // the sum over the port's units
    int exitCode = 0;
    int Units() const { return passed + failed; }
};

struct Summary {
    std::vector<PortSummary> ports;
    std::chrono::system_clock::time_point start, end;
    int exitCode = 0;
};

/// The text printed at the end, a header and one row per port and the total.
std::string SummaryTable(const Summary& summary);
/// One JSON object with "summary": true and its newline.
std::string SummaryJsonLine(const Summary& summary, const std::string& tool,
                            const std::string& host);

}  // namespace station
