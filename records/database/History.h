#pragma once
// A unit's history: every record of one unit, by its identity or its
// serial, from the database or from a record file, oldest first.
#include <iosfwd>
#include <string>

#include "records/database/ConnInfo.h"

namespace records::database {

/// One record as the history prints it: time, host, fixture (its label, or
/// its port), job, result, failed step, status, operator.
struct HistoryLine {
    std::string time, host, fixture, job, result, step, status, operatorName;
};

/// The line as printed: the fields two spaces apart, "-" for none, every
/// byte a terminal would act on escaped.
std::string HistoryText(const HistoryLine& line);

/// Prints `unit`'s records from the database `target` (its schema's unit
/// records) to `out`: 0 when one was found, 1 when none, 3 when the database
/// could not be asked (the reason to `err`).
int PrintHistoryFromDatabase(const Target& target, const std::string& unit, std::ostream& out, std::ostream& err);
/// The same from the record file at `path` (its unit lines only; lines
/// that are not JSON are skipped).
int PrintHistoryFromFile(const std::string& path, const std::string& unit, std::ostream& out, std::ostream& err);

}  // namespace records::database
