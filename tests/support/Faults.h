#pragma once
// The reader's faults as the suites give them to the simulated reader.
#include <chrono>
#include <string>

#include "sim/ReaderSim.h"
#include "tests/core/TestCore.h"

namespace testsupport {

sim::Behaviour Answer(std::string text, std::chrono::microseconds delay = {});
sim::Behaviour Silence();
sim::Behaviour Late(std::chrono::microseconds delay);
sim::Behaviour HangUpAfter(int bytes);
sim::Behaviour PlusTimes(int count);
sim::Behaviour PlusForever();
/// The normal answer, then `extra` after `gap` (a second, late "^").
sim::Behaviour AnswerTwice(std::string extra, std::chrono::microseconds gap);

}  // namespace testsupport
