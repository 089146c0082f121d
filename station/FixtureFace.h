#pragma once
// What a fixture shows an operator, from the station model alone, computed
// here once for every front end: the tile's face (a state word with a symbol
// and a tone, never the colour alone; what the operator is to do; why the
// last unit failed or the port does not open; the gauge of the step in
// flight; the fixture's counts) and the table's words for its state. Kept
// apart from the widgets so that every state's words can be read and
// checked without painting.
#include <optional>
#include <string>

#include "station/Fixture.h"
#include "station/StationModel.h"

namespace station {

/// The colour family of a fixture's state; the word and the symbol say the same.
enum class Tone { Idle, Busy, Pass, Fail, Problem };

/// A tone's colours, as "#rrggbb": the face's background and its text.
struct ToneColours {
    const char* background;
    const char* text;
};
ToneColours ColoursOf(Tone tone);

struct FixtureFace {
    std::string symbol;       // "✔", "✖", "⚠" ...
    std::string word;         // "PASS", "PROGRAMMING", "PORT ERROR" ...
    Tone tone = Tone::Idle;
    std::string instruction;  // "REMOVE THE UNIT", "WAITING FOR UNIT", "stopping"; "" for none
    std::string detail;       // the reason and the step, or the port's error and its hint
    std::optional<int> percent;  // the gauge of the step in flight, with its percentage
    bool checkFixture = false;   // failures in a row: the banner beside the state
    std::string counts;          // "passed 12  failed 1  last 14:02:11"
    bool release = false;        // locked out: a technician may release it here
};

/// The face of `fixture`; `started`: the station runs (or has run).
FixtureFace FaceOf(const Fixture& fixture, bool started);

/// The order as the header says it: "order 312 of 500", "ORDER COMPLETE 500 of 500".
std::string OrderText(const OrderFigures& order);
/// A job's figures from its record file, as the header and the table say
/// them beside those since Start: "job: units 312  passed 300  failed 12  yield 96.2 %".
std::string JobFiguresText(const Figures& figures);

/// Every state word a face can show, for a check that each one fits.
const char* const* AllStateWords();

/// The table's word for a step: "probing", "erasing" ...
const char* StepText(sequence::Step step);
/// What a fixture does, in the table's words: "waiting for unit",
/// "erasing", "PASS, remove unit", "port error" ...
std::string StateText(const Fixture& fixture);

}  // namespace station
