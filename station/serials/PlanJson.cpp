/*
 * Turns a job's serial settings from JSON into a SerialPlan and back into one line of text.
 * Reading goes from PlanFromJson to FromObject, which refuses unknown keys, takes the format first
 * because it decides about the width, reads the numbers through Whole and hands the finished plan
 * to PlanProblem. The reason for a refusal travels in one shared string that has to start empty,
 * since some steps tell "left out" from "wrong" by it. The first problem found ends the reading.
 */
#include "station/serials/PlanJson.h"

#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace station::serials {
namespace {

constexpr const char* kWhere = "\"serial\": ";
// FromObject refuses a key that is not listed here, so a new field has to be added both here and
// to the message there.
constexpr std::initializer_list<const char*> kFields = {"offset", "format", "width",       "first",
                                                        "last",   "step",   "reuse_failed"};

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// A whole number >= 0 of the field `name`, if it is there. Beyond 2^53 a
// JSON number is no longer read exactly: it is refused as such, never
// rounded into range.
std::optional<std::uint64_t> Whole(const QJsonObject& object, const char* name, bool required,
                                   std::string& problem) {
    const QJsonValue value = object.value(QLatin1String(name));
    // An optional field that is absent gives nothing and leaves `problem` alone; callers tell this
    // from a refusal by looking at `problem`.
    if (value.isUndefined()) {
        if (required) problem = Quoted(name) + " is missing";
        return std::nullopt;
    }
    if (!value.isDouble()) {
        problem = Quoted(name) + " must be a number";
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (number < 0) {
        problem = Quoted(name) + " must not be negative";
        return std::nullopt;
    }
    // The comparison with floor catches 1.5 and NaN; infinity equals its own floor and needs the
    // second test.
    if (std::floor(number) != number || !std::isfinite(number)) {
        problem = Quoted(name) + " must be a whole number";
        return std::nullopt;
    }
    // 2^53 + 1 becomes 2^53 as a double, which is still above the limit, so rounding cannot bring
    // a number back into range. The cast below then has an exact value that fits.
    if (number > static_cast<double>(kMaxSerial)) {
        problem = Quoted(name) + " is above " + std::to_string(kMaxSerial) +
                  " (2^53 - 1, the largest number a record's JSON carries exactly)";
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(number);
}

std::optional<SerialPlan> FromObject(const QJsonObject& object, std::string& problem) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QByteArray key = it.key().toUtf8();
        if (std::none_of(kFields.begin(), kFields.end(),
                         [&](const char* name) { return key == name; })) {
            problem = "unknown field " + Quoted(key.toStdString()) +
                      " (a serial has \"offset\", \"format\", \"width\", \"first\", \"last\", "
                      "\"step\" and "
                      "\"reuse_failed\")";
            return std::nullopt;
        }
    }
    SerialPlan plan;
    const QJsonValue format = object.value(QLatin1String("format"));
    if (format.isUndefined()) {
        problem = "\"format\" is missing";
        return std::nullopt;
    }
    const auto parsed =
        format.isString() ? ParseFormat(format.toString().toStdString()) : std::nullopt;
    if (!parsed) {
        problem =
            "\"format\" must be \"u32le\", \"u32be\", \"u16le\", \"u16be\", \"ascii-dec\" or "
            "\"ascii-hex\"";
        return std::nullopt;
    }
    plan.format = *parsed;
    const auto offset = Whole(object, "offset", true, problem);
    if (!offset) return std::nullopt;
    plan.offset = static_cast<std::int64_t>(*offset);
    const bool ascii = IsAscii(plan.format);
    const auto width = Whole(object, "width", ascii, problem);
    // For a binary format a missing width is no problem, so the empty optional alone does not mean
    // failure.
    if (!problem.empty()) {
        if (ascii && !object.contains(QLatin1String("width")))
            problem += " (" + std::string(FormatName(plan.format)) + " needs it)";
        return std::nullopt;
    }
    // Even "width": 0 is refused for a binary format here, though PlanProblem would accept that
    // value.
    if (width) {
        if (!ascii) {
            problem = "\"width\" is for the ASCII formats only, not " +
                      std::string(FormatName(plan.format));
            return std::nullopt;
        }
        // Capped at 21 before narrowing: 4294967304 would otherwise turn into 8 as a 32-bit int
        // and pass. PlanProblem refuses the 21.
        plan.width = static_cast<int>(std::min<std::uint64_t>(*width, kMaxWidth + 1));
    }
    for (auto [name, target] : {std::pair{"first", &plan.first}, {"last", &plan.last}}) {
        const auto value = Whole(object, name, true, problem);
        if (!value) return std::nullopt;
        *target = *value;
    }
    // Left out, the step keeps the plan's default of 1. A given 0 passes Whole and is refused by
    // PlanProblem.
    if (const auto step = Whole(object, "step", false, problem))
        plan.step = *step;
    else if (!problem.empty())
        return std::nullopt;
    const QJsonValue reuse = object.value(QLatin1String("reuse_failed"));
    // A JSON null is not undefined, so it is refused like any other value that is no bool.
    if (!reuse.isUndefined()) {
        if (!reuse.isBool()) {
            problem = "\"reuse_failed\" must be true or false";
            return std::nullopt;
        }
        plan.reuseFailed = reuse.toBool();
    }
    if (const auto wrong = PlanProblem(plan)) {
        problem = *wrong;
        return std::nullopt;
    }
    return plan;
}

}  // namespace

std::optional<SerialPlan> PlanFromJson(const QJsonValue& value, std::string& problem) {
    // FromObject relies on this: text left from an earlier call would make an absent optional
    // field look like a refusal.
    problem.clear();
    std::optional<SerialPlan> plan;
    if (!value.isObject())
        problem =
            "must be an object {\"offset\": ..., \"format\": ..., \"first\": ..., \"last\": ...}";
    else
        plan = FromObject(value.toObject(), problem);
    if (!plan) problem = kWhere + problem;
    return plan;
}

std::string PlanJson(const SerialPlan& plan) {
    std::string text = "{\"offset\": " + std::to_string(plan.offset) + ", \"format\": \"" +
                       std::string(FormatName(plan.format)) + "\"";
    // Written for the ASCII formats alone, because PlanFromJson refuses a width on a binary one.
    if (IsAscii(plan.format)) text += ", \"width\": " + std::to_string(plan.width);
    text +=
        ", \"first\": " + std::to_string(plan.first) + ", \"last\": " + std::to_string(plan.last);
    text += ", \"step\": " + std::to_string(plan.step);
    text += std::string(", \"reuse_failed\": ") + (plan.reuseFailed ? "true" : "false") + "}";
    return text;
}

}  // namespace station::serials
