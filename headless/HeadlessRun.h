#pragma once
// The plain headless download, for a bench: the session's form on one port,
// "Continue?" answered Yes until the downloads asked for have run, one line
// per status change, the gauge as it moves, every error box, and a record
// per download when asked.
#include <iosfwd>

#include "records/ExitCodes.h"
#include "records/RunOptions.h"

namespace headless {

/// Runs the downloads of `options` on its one port (the station's options
/// are not looked at); the application object must exist already. Returns
/// the exit code: 0 every download complete, 1 a step failed, 2 the trace
/// cannot be made, 3 an error box ended it or a record was lost.
int Run(const records::RunOptions& options, std::ostream& out);

}  // namespace headless
