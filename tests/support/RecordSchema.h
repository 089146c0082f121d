#pragma once
// Record lines checked against the record file's JSON Schema
// (records/record-line.schema.json) by python3-jsonschema.
#include <string>

namespace testsupport {

/// What is wrong with the lines of `recordFile` (a unit line, a summary, a
/// lock-out or a release each): "" when every one is valid; the validator's problems otherwise
/// (also when the file has no line at all).
std::string RecordProblems(const std::string& recordFile);

}  // namespace testsupport
