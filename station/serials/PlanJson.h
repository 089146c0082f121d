#pragma once
// A job's "serial" field: the plan as JSON, read and written.
//
//   "serial": {"offset": 256, "format": "ascii-dec", "width": 8,
//              "first": 1000, "last": 99999999, "step": 1, "reuse_failed": false}
//
// "offset", "format", "first" and "last" must be there; "width" too for the
// ASCII formats (and never for the binary ones); "step" is 1 and
// "reuse_failed" false when left out.
#include <QJsonValue>
#include <optional>
#include <string>

#include "station/serials/SerialPlan.h"

namespace station::serials {

/// The plan a job's "serial" value gives, or nothing with the problem,
/// naming the field: "\"serial\": \"width\" is missing (ascii-dec needs it)".
/// Unknown fields, wrong types, negative or fractional numbers and whatever
/// PlanProblem refuses are refused.
std::optional<SerialPlan> PlanFromJson(const QJsonValue& value, std::string& problem);

/// The plan as the JSON object PlanFromJson reads, on one line.
std::string PlanJson(const SerialPlan& plan);

}  // namespace station::serials
