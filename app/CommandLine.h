#pragma once
// The command line: what the program was asked to do, or why it cannot be.
#include <optional>
#include <string>
#include <vector>

#include "records/RunOptions.h"

namespace app {

enum class Action { Window, Download, Job, ListPorts, Help, Version, Usage };

/// --window: the station window (Action::Download with these options, or
/// Action::Window for the setup panel); the single-reader window otherwise.

struct Request {
    Action action = Action::Window;
    records::RunOptions download;  // for Action::Download; for Action::Window only its verify; for
                                   // Action::Job only what a job leaves open (quiet, trace)
    std::optional<std::string> job;  // for Action::Job: the job file, as given
    std::string problem;         // for Action::Usage: one line, without the program's name
    bool stationWindow = false;  // --window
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
