#include "tests/support/Observed.h"

#include <sstream>

namespace testsupport {

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) lines.push_back(line);
    return lines;
}

int CountOf(const sim::ReaderSim& reader, sim::Request request) {
    int n = 0;
    for (const sim::Exchange& e : reader.Exchanges()) n += e.request == request;
    return n;
}

}  // namespace testsupport
