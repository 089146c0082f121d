/*
 * Maps fixture states to their names on the wire and back. Parsing compares against WireName's
 * output, so the spellings exist in one place only.
 */
#include "station/wire/FixtureState.h"

namespace station::wire {

const char* WireName(FixtureState state) {
    switch (state) {
        case FixtureState::Waiting: return "waiting";
        case FixtureState::Ready: return "ready";
        case FixtureState::Downloading: return "downloading";
        case FixtureState::Remove: return "remove";
        case FixtureState::PortError: return "port-error";
        case FixtureState::RecordError: return "record-error";
        case FixtureState::Held: return "held";
    }
    return "";
}

std::optional<FixtureState> ParseFixtureState(std::string_view name) {
    // A new state must be added here too, or its name is written but never parsed. The match is
    // exact: "Ready" gives none.
    for (FixtureState state : {FixtureState::Waiting, FixtureState::Ready, FixtureState::Downloading, FixtureState::Remove,
                               FixtureState::PortError, FixtureState::RecordError, FixtureState::Held})
        if (name == WireName(state)) return state;
    return std::nullopt;
}

}  // namespace station::wire
