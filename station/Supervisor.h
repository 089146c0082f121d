#pragma once
// The station supervisor: one process per --port, each the same headless
// front end with a window of its own (the nested waits of one window cannot
// share a thread with another's), started, watched and stopped from here.
// A port's process reports on a pipe of its own (ChildEvents); its standard
// error is shown as that port's lines; its standard output is not used.
#include <iosfwd>

#include "records/ExitCodes.h"
#include "records/RunOptions.h"

namespace station {

/// Whether these options are run by the supervisor: several ports,
/// --station or --quiet. One port without them runs as a plain download.
bool Supervised(const records::RunOptions& options);

/// Runs every port to its end and returns the worst exit code: 128 + n (a
/// signal stopped a download in flight) > 3 (an error box ended a port) > 1
/// (a step failed) > 0. Forwards SIGINT, SIGTERM and SIGHUP to the ports.
/// Needs no application object.
int Run(const records::RunOptions& options, std::ostream& out);

}  // namespace station
