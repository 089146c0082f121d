#pragma once
// What a test reads off a program's output and off the simulated reader.
#include <string>
#include <vector>

#include "sim/ReaderSim.h"

namespace testsupport {

/// The lines of `text` that hold `part`, in order.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part);

/// How many requests of this kind the reader has recorded.
int CountOf(const sim::ReaderSim& reader, sim::Request request);

}  // namespace testsupport
