#pragma once
// What may be asked of a running station from outside it (the network
// service's commands), and the station's answer: taken, or refused with a
// code and the reason. A command is never queued silently.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace station {

/// Start the unit in fixture `fixture` (from 0) of a fixture whose trigger
/// is remote; `unit` is the unit's identity for its record ("" for none).
struct StartUnit {
    std::size_t fixture = 0;
    std::string unit;
};
/// No new unit on the fixture until resumed (a hold of its own: a record
/// error's hold and its release never lift it).
struct HoldFixture {
    std::size_t fixture = 0;
};
struct ResumeFixture {
    std::size_t fixture = 0;
};
/// A fixture locked out after failing units takes units again, released
/// by the technician `by` (their name, for the record file).
struct ReleaseFixture {
    std::size_t fixture = 0;
    std::string by;
};
/// Finish the downloads in flight and stop, as the window's Stop (in the
/// window, a remote StartUnit starts it again).
struct StopStation {};

using StationCommand = std::variant<StartUnit, HoldFixture, ResumeFixture, ReleaseFixture, StopStation>;

/// Where a scan went: to a fixture's waiting unit (from 0), or kept for the
/// next unit found; refused with the reason.
struct ScanAnswer {
    bool taken = false;
    std::optional<std::size_t> fixture;  // none: kept for the next unit
    std::string text;                    // what happened, for the operator
};

struct CommandAnswer {
    bool taken = false;
    /// Why not, for a machine: "unknown-fixture", "no-unit", "busy",
    /// "port-error", "held", "not-remote", "stopped", "record-error",
    /// "order-complete", "not-locked-out", "bad-name".
    std::string code;
    std::string text;  // for a person
};

}  // namespace station
