#pragma once
// The program's test build started as a station's operator would start it:
// nothing of the suite's environment but a home, a scratch folder, a plain
// PATH and the timer scale that only the test build reads.
#include <string>

#include "tests/core/Program.h"

namespace testsupport {

/// A launch of `program` (the test build) with HOME and TMPDIR at `home`,
/// PATH /usr/bin:/bin, its timers scaled by `timerScale`, and no other
/// variable.
Launch TestBuildLaunch(std::string program, const std::string& home, int timerScale);

}  // namespace testsupport
