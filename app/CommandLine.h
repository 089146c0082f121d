#pragma once
// The command line: what the program was asked to do, or why it cannot be.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/RunOptions.h"

namespace app {

/// What the program is to be: decided here, and nowhere else.
enum class Mode {
    Window,         // the download window
    Download,       // one headless download
    Station,        // the supervisor in a terminal: --station, several --port, or --quiet
    Job,            // a job's station in a terminal
    StationWindow,  // the station window: on the ports given, or the setup panel without any
    JobWindow,      // a job's station in the station window
    PortProcess,    // one port of a station, started by its supervisor
    ReleaseSerial,  // --release-serial N --job FILE: a serial in doubt back to the job's pool
    History,        // --history UNIT with --database or --record: a unit's records
    ListPorts,
    Help,
    Version,
    Usage,
};

struct Request {
    Mode mode = Mode::Window;
    /// Download, Station, StationWindow: the run (StationWindow without a
    /// port: only its verify, the setup panel's default); Window: only its
    /// verify; Job, JobWindow: only what a job leaves open (quiet, trace);
    /// PortProcess: only its port, as `ps` shows it.
    records::RunOptions download;
    std::optional<std::string> job;  // Job, JobWindow, ReleaseSerial: the job file, as given
    std::optional<std::uint64_t> releaseSerial;  // ReleaseSerial: the serial
    std::optional<std::string> history;          // History: the unit's identity or serial (the download's
                                                 // database or record says where)
    std::string problem;             // Usage: one line, without the program's name
};

/// The most --port options of one run.
inline constexpr int kMaxPorts = 16;

/// The largest --repeat.
inline constexpr int kMaxRepeat = 1000000;

/// Parses the arguments after the program's name. Long options take their
/// value as "--port X" or "--port=X"; -p, -f, -r, -t are the short forms.
Request Parse(const std::vector<std::string>& arguments);

/// The text of --help.
const char* UsageText();

}  // namespace app
