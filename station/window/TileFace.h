#pragma once
// What a fixture's tile shows, from the station model alone: a state word
// with a symbol and a tone (never the colour alone), what the operator is
// to do, why the last unit failed or the port does not open, the gauge of
// the step in flight and the fixture's counts. Kept apart from the widgets
// so that every state's words can be read and checked without painting.
#include <optional>
#include <string>

#include "station/Fixture.h"
#include "station/StationModel.h"

namespace station::window {

/// The colour family of a tile's state; the word and the symbol say the same.
enum class Tone { Idle, Busy, Pass, Fail, Problem };

struct TileFace {
    std::string symbol;       // "✔", "✖", "⚠" ...
    std::string word;         // "PASS", "PROGRAMMING", "PORT ERROR" ...
    Tone tone = Tone::Idle;
    std::string instruction;  // "REMOVE THE UNIT", "WAITING FOR UNIT", "stopping"; "" for none
    std::string detail;       // the reason and the step, or the port's error and its hint
    std::optional<int> percent;  // the gauge of the step in flight, with its percentage
    bool checkFixture = false;   // failures in a row: the banner beside the state
    std::string counts;          // "passed 12  failed 1  last 14:02:11"
};

/// The tile of `fixture`; `started`: the station runs (or has run).
TileFace FaceOf(const Fixture& fixture, bool started);

/// Every state word a tile can show, for a check that each one fits.
const char* const* AllStateWords();

}  // namespace station::window
