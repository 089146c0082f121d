#pragma once
// The end of a station run: per fixture and in total, the units, passed,
// failed, interrupted, yield, mean cycle and units per hour (see
// StationModel's Figures), as a small table and as one JSON line for the
// record file.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "station/StationModel.h"

namespace station {

struct FixtureSummary {
    std::string port;
    std::string device;
    Figures figures;
    int exitCode = 0;   // of its last process
    std::string label = {};  // "" without one
};

struct Summary {
    std::string job;  // the job's name, "" without one
    std::optional<std::string> jobSha256, operatorName;
    std::vector<std::uint64_t> serialsInDoubt;  // issued without an outcome, with serial numbers
    std::vector<FixtureSummary> fixtures;
    Figures total;
    std::chrono::system_clock::time_point start, end;
    image::ImageIdentity image;
    bool verify = true;
    int exitCode = 0;
};

/// The summary of the model's station, now.
Summary SummaryOf(const StationModel& model, Clock::time_point now, std::chrono::system_clock::time_point start,
                  int exitCode);

/// The text printed at the end: the job's name (with a job), a header and
/// one row per fixture and the total. `columns`: a terminal's width, which
/// every line fits; 0 (not a terminal): every column and name whole.
std::string SummaryTable(const Summary& summary, int columns = 0);
/// One JSON object with "summary": true (and the job's name as "job", with
/// a job) and its newline.
std::string SummaryJsonLine(const Summary& summary, const std::string& tool, const std::string& host);

}  // namespace station
