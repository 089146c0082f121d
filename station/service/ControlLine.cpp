/*
 * Turns a line of the control port into a typed Request, and unit results back into lines.
 * ParseLine checks only the form: the number of words, the unit= prefix, no control characters.
 * Whether the fixture exists, the token fits or the unit's characters are allowed is left to the
 * caller. ResultLine words the outcome both for RESULT and, through EventLine, for EVENTS, so the
 * two read alike.
 */
#include "station/service/ControlLine.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "records/RunRecord.h"
#include "toolkit/TerminalText.h"

namespace station::service::control {
namespace {

// The words are views into `line`, valid only as long as its text, and RELEASE relies on that to
// find its place in the line. Runs of spaces yield no empty words.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::string Upper(std::string_view word) {
    std::string out(word);
    // toupper is undefined for a negative char, hence the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

Parsed Bad(std::string text) { return {std::nullopt, "bad-command", std::move(text)}; }

// One line of text: controls would let a reason end the answer early.
std::string OneLine(std::string_view text) { return toolkit::Printable(text); }

// The dash holds the step's place, so that a reason after it is not read as the step.
std::string StepOf(const UnitResult& unit) { return unit.step ? records::StepName(*unit.step) : "-"; }

}  // namespace

Parsed ParseLine(std::string_view line) {
    // A tab is refused here too, so a space is the only separator Words needs to know. Bytes from
    // 0x80 up pass.
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return Bad("a control character in the line");
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) return Bad("an empty line");
    const std::string verb = Upper(words[0]);
    const std::size_t arguments = words.size() - 1;
    const auto fixtureOnly = [&](auto request) -> Parsed {
        if (arguments != 1) return Bad(verb + " takes a fixture: " + verb + " <n>");
        request.fixture = std::string(words[1]);
        return {request, {}, {}};
    };
    if (verb == "AUTH") {
        if (arguments != 1) return Bad("AUTH takes the token: AUTH <token>");
        return {Auth{std::string(words[1])}, {}, {}};
    }
    if (verb == "START") {
        if (arguments < 1 || arguments > 2) return Bad("START takes a fixture and a unit: START <n> [unit=<id>]");
        Start start{std::string(words[1]), {}};
        if (arguments == 2) {
            const std::string_view unit = words[2];
            // The prefix must be in small letters, though the verb may be in either case. "START 2
            // unit=A7" gives the unit "A7"; a bare "unit=" has size 5 and is refused.
            if (unit.substr(0, 5) != "unit=" || unit.size() == 5) return Bad("START's second word is unit=<id>");
            start.unit = std::string(unit.substr(5));
        }
        return {start, {}, {}};
    }
    if (verb == "RELEASE") {
        if (arguments < 2) return Bad("RELEASE takes a fixture and who releases it: RELEASE <n> <name>");
        // The name is the rest of the line after the fixture, spaces and all.
        const std::size_t nameAt = static_cast<std::size_t>(words[2].data() - line.data());
        // For "RELEASE 2 night  shift " nameAt is 10, and the name becomes "night  shift": inner
        // spaces stay, trailing ones go.
        std::string_view by = line.substr(nameAt);
        while (!by.empty() && by.back() == ' ') by.remove_suffix(1);
        return {Release{std::string(words[1]), std::string(by)}, {}, {}};
    }
    if (verb == "HOLD") return fixtureOnly(Hold{});
    if (verb == "RESUME") return fixtureOnly(Resume{});
    if (verb == "RESULT") return fixtureOnly(Result{});
    if (verb == "STOP" || verb == "EVENTS") {
        if (arguments != 0) return Bad(verb + " takes nothing more");
        if (verb == "STOP") return {Stop{}, {}, {}};
        return {Events{}, {}, {}};
    }
    return {std::nullopt, "unknown-command",
            "no such command (AUTH, START, HOLD, RESUME, RELEASE, STOP, RESULT, EVENTS): " +
                OneLine(words[0].substr(0, 32))};
}

std::string ErrLine(std::string_view code, std::string_view text) {
    return "ERR " + std::string(code) + " " + OneLine(text) + "\n";
}

std::string ResultLine(const std::optional<UnitResult>& last, bool busy) {
    if (busy) return "BUSY\n";
    if (!last) return "NONE\n";
    // The status stands in for an empty reason; if both are empty, the line ends after the step.
    const std::string why = OneLine(last->reason.empty() ? last->status : last->reason);
    switch (last->result) {
        case sequence::Result::Complete: {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", last->seconds);
            return std::string("PASS seconds=") + seconds + (last->unit.empty() ? "" : " unit=" + last->unit) + "\n";
        }
        case sequence::Result::Failed: return "FAIL " + StepOf(*last) + (why.empty() ? "" : " " + why) + "\n";
        case sequence::Result::Error: return "ERROR " + StepOf(*last) + (why.empty() ? "" : " " + why) + "\n";
        case sequence::Result::Interrupted: return "INTERRUPTED " + StepOf(*last) + "\n";
    }
    return "NONE\n";
}

std::string EventLine(const UnitResult& unit) {
    // unit.fixture counts from 0 and the protocol from 1. The unit has ended, so busy is false.
    return "EVENT " + std::to_string(unit.fixture + 1) + " " + ResultLine(unit, false);
}

}  // namespace station::service::control
