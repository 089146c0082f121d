#pragma once
// The control port's line protocol, read and written in one place: one
// command a line, one answer a line.
//
//   AUTH <token>                 OK | ERR unauthorized ...
//   START <fixture> [unit=<id>]  OK | ERR <code> <text>
//   HOLD <fixture>, RESUME <fixture>, STOP
//   RELEASE <fixture> <name>     a fixture locked out, released by the technician <name> (the rest of the line)
//   RESULT <fixture>             PASS seconds=<s> [unit=<id>] | FAIL <step> <reason> |
//                                ERROR <step> <reason> | INTERRUPTED <step> | BUSY | NONE
//   EVENTS                       OK, then "EVENT <n> <result>" as each unit ends
//
// A fixture is its position from 1 or its label (one without spaces).
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "station/UnitLog.h"

namespace station::service::control {

struct Auth {
    std::string token;
};
struct Start {
    std::string fixture;
    std::string unit;  // "" for none
};
struct Hold {
    std::string fixture;
};
struct Resume {
    std::string fixture;
};
struct Release {
    std::string fixture;
    std::string by;
};
struct Stop {};
struct Result {
    std::string fixture;
};
struct Events {};

using Request = std::variant<Auth, Start, Hold, Resume, Release, Stop, Result, Events>;

/// A line read: its request, or the code and text to answer it with.
struct Parsed {
    std::optional<Request> request;
    std::string code;  // "unknown-command", "bad-command"
    std::string problem;
};

/// `line` without its line end.
Parsed ParseLine(std::string_view line);

/// "ERR <code> <text>\n", the text as one line of printable characters.
std::string ErrLine(std::string_view code, std::string_view text);
/// The answer to RESULT: `last` (none yet: NONE), BUSY while one is in flight.
std::string ResultLine(const std::optional<UnitResult>& last, bool busy);
/// What EVENTS sends as `unit` ends: "EVENT <n> <result>\n".
std::string EventLine(const UnitResult& unit);

}  // namespace station::service::control
