/*
 * Checks a record file against the schema by running a Python validator on a tagged copy. Each
 * line gets its kind and a tab in front, and the validator's output comes back as the problem
 * text, empty when it exits with 0.
 */
#include "tests/support/RecordSchema.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/core/TestCore.h"

namespace testsupport {

std::string RecordProblems(const std::string& recordFile) {
    const TempDir dir;
    const std::string input = dir.At("lines"), output = dir.At("problems");
    {
        // Both streams close with this block, so the copy is complete before the command reads it.
        std::ifstream in(recordFile, std::ios::binary);
        std::ofstream lines(input, std::ios::binary);
        std::string line;
        // The match is on exact text, without a space after the colon: {"lockout":true} becomes
        // lockout, a tab and the line itself. Lines with none of the three marks count as units.
        while (std::getline(in, line))
            lines << (line.find("\"summary\":true") != std::string::npos   ? "summary\t"
                      : line.find("\"lockout\":true") != std::string::npos ? "lockout\t"
                      : line.find("\"release\":true") != std::string::npos ? "release\t"
                                                                           : "unit\t")
                  << line << '\n';
    }
    const std::string command = std::string("python3 '") + RAVEZO1R_VALIDATE_JSON + "' '" + RAVEZO1R_RECORD_SCHEMA +
                                "' < '" + input + "' > '" + output + "' 2>&1";
    const int status = std::system(command.c_str());
    if (status == 0) return {};
    const std::string problems = ReadFile(output);
    return problems.empty() ? "the validator failed to run (" + std::to_string(status) + ")" : problems;
}

}  // namespace testsupport
