#pragma once
// What a run was asked to do, as the command line gives it: the plain
// download, a port's process under the station supervisor and the
// supervisor itself all start from these.
#include <optional>
#include <string>
#include <vector>

namespace records {

struct RunOptions {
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
    int childEvents = -1;   // run under the station supervisor: its event pipe
    int childControl = -1;  // and the pipe of its messages (hold, resume, finish)
    bool childAfterUnit = false;  // restarted with a unit in the fixture: it is to be removed first
};

}  // namespace records
