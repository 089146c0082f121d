#pragma once
// Command line of reader-sim, parsed apart from main() so the parsing has no
// side effects of its own.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/ReaderSim.h"

namespace sim {

struct SimCommandLine {
    Options options;
    std::string link;
    std::vector<std::pair<Request, Behaviour>> behaviours;
    std::map<int, Behaviour> blockBehaviours;
    bool flood = false;
    std::string inject;
    bool help = false;
    /// --stats: where to write the figures as one JSON line on stopping ("": nowhere).
    std::string stats;
    /// --units: units to play (0: one unit that never leaves), with the
    /// gap between them.
    int units = 0;
    int gapMs = 3000;
    bool silentGap = false;
};

/// Throws std::invalid_argument with a message for the user on bad usage.
SimCommandLine ParseCommandLine(const std::vector<std::string>& args);

/// Text with \xNN, \\, \r, \n and \t escapes turned into bytes.
std::string Unescape(const std::string& text);

extern const char* const kUsage;

}  // namespace sim
