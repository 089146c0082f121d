#pragma once
// The station in a terminal: the supervisor, its table or lines, and the
// operator's signals, on one Qt event loop, as the station window runs. Its
// output is written by a thread of its own (station/OutputWriter.h): a
// terminal that stops taking it holds up no fixture and no signal.
#include <string>

#include "records/ExitCodes.h"
#include "records/RunOptions.h"
#include "station/Job.h"
#include "station/policy/Policy.h"

namespace station::terminal {

/// Runs the station (or several ports' downloads) to its end and returns
/// its exit code. SIGINT, SIGTERM and SIGHUP stop the ports; SIGWINCH
/// redraws the table at the terminal's new width. Makes its own event
/// loop's application object when there is none. At the end the summary
/// waits at most kLastOutputWait for a terminal that does not take it.
///
/// A station's code: 128 + n when signal n stopped it with a download in
/// flight; otherwise 3 when a record was lost, else 1 when a unit failed,
/// else 0. Several ports without --station: the worst of the ports' codes
/// (128 + n > 3 > 2 > 1 > 0).
int Run(const records::RunOptions& options);

/// Runs `job` as a station, the same way, with the job's name in the header
/// and the summary and its fixtures by their labels. `display` gives what a
/// job leaves to the command line: quiet and the trace.
int Run(const Job& job, const records::RunOptions& display);

/// Reads the job file at `path` and runs it as above. A job file that
/// cannot be read or is refused is said ("error: ...") and gives exit 3
/// before anything starts, as an image that is not the job's does. Under a
/// `policy`, so is a job that this process's user may not run (one that is
/// not approved: policy::ReadJobUnder); `display`'s operatorRequired adds
/// to the job's own.
int RunJob(const std::string& path, const records::RunOptions& display,
           const std::optional<policy::Policy>& policy = std::nullopt);

}  // namespace station::terminal
