#pragma once
// The headless front end: the very same window and handlers on Qt's offscreen
// platform, driven the way an operator drives them, for a production bench.
#include <iosfwd>

#include "records/ExitCodes.h"
#include "records/RunOptions.h"

namespace headless {

/// Runs the downloads; the application object must exist already. Prints
/// one line per status change, the gauge as it moves, and every error box.
int Run(const records::RunOptions& options, std::ostream& out);

}  // namespace headless
