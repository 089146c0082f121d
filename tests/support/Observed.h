#pragma once
// What a test reads off a program's output and off the simulated reader.
#include <QJsonObject>
#include <string>
#include <vector>

#include "sim/ReaderSim.h"

namespace testsupport {

/// The lines of `text` that hold `part`, in order.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part);

/// The JSON objects of the lines of `text` (JSON Lines: records, a port's
/// events), in order, blank lines skipped. Every other line must be an
/// object (a failure names the line), unless `othersToo` says the text holds
/// other lines as well (a program's standard error), which are skipped.
std::vector<QJsonObject> JsonLines(const std::string& text, bool othersToo = false);
/// The unit lines (no summary) of the record file at `path`, its whole
/// lines only: a station may be writing the next one.
std::vector<QJsonObject> UnitRecords(const std::string& path);
/// One line that must be a JSON object.
QJsonObject JsonLine(const std::string& line);

/// How many requests of this kind the reader has recorded.
int CountOf(const sim::ReaderSim& reader, sim::Request request);

}  // namespace testsupport
