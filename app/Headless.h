#pragma once
// The headless front end: the very same window and handlers on Qt's offscreen
// platform, driven the way an operator drives them, for a production bench.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace headless {

struct Options {
    std::string port;                  // "COM4" (any case) or a device path
    std::vector<std::string> ports;    // every --port in order (port is the first)
    std::string file;                  // the image
    int repeat = 1;                    // downloads to run ("Continue?" answered Yes until then)
    std::optional<std::string> trace;  // file for the wire trace, "-" for standard output
    bool verify = false;               // check every download against the reader's checksum
    std::optional<std::string> expectChecksum;  // four upper-case hex digits the image must sum to
    std::optional<std::string> expectSha256;    // 64 lower-case hex digits
    std::optional<std::string> record;          // JSON Lines file, one line per download
    bool station = false;  // loop: wait for a unit, download it, wait until it leaves
    bool quiet = false;    // only errors and the summary
    int childEvents = -1;  // run under the station supervisor: its event pipe
};

inline constexpr int kExitOk = 0;        // every download ended with "Download Complete"
inline constexpr int kExitFailed = 1;    // a step ended in a red status
inline constexpr int kExitUsage = 2;
inline constexpr int kExitErrorBox = 3;  // an error box ended it (port or file)

/// Runs the downloads; the application object must exist already. Prints
/// one line per status change, the gauge as it moves, and every error box.
int Run(const Options& options, std::ostream& out);

}  // namespace headless
