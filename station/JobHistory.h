#pragma once
// A job's units as its record file has them from before this start: the
// unit lines (not a summary, a lock-out or a release) whose "job_sha256" is
// the job file's. Another revision of the job is another history.
#include <optional>
#include <string>

#include "station/StationModel.h"

namespace station {

/// The units, passed, failed and interrupted of the job `jobSha256` in
/// `recordFile` (a file not there has none). None with the reason when it
/// cannot be read.
std::optional<Figures> ReadJobHistory(const std::string& recordFile, const std::string& jobSha256, std::string& problem);

}  // namespace station
