#pragma once
// What a fixture (one port of the station) is doing, as its process tells
// the supervisor.
#include <optional>
#include <string_view>

namespace station::wire {

enum class FixtureState {
    Waiting,      // for a unit: the empty fixture is probed (its device looked for)
    Ready,        // a unit answers: its download starts when the supervisor says so
    Downloading,  // a unit's download, in one of its steps
    Remove,       // the unit's download is over: it is to be taken out
    PortError,    // the port does not open; it is tried again every second
    RecordError,  // a record could not be written: no new unit until it is
    Held,         // the supervisor holds it: no new unit until it resumes
};

/// The state's name in an event: "waiting", "ready", "downloading",
/// "remove", "port-error", "record-error", "held".
const char* WireName(FixtureState state);
std::optional<FixtureState> ParseFixtureState(std::string_view name);

}  // namespace station::wire
