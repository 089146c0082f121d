/*
 * Sorts modes into those the station policy governs and those it leaves alone, then checks a
 * governed request against it. main reads the policy only when UnderPolicy says so; ApplyPolicy
 * then returns a refusal text or adjusts the request in place before dispatch.
 */
#include "app/StartPolicy.h"

namespace app {

bool UnderPolicy(Mode mode) {
    switch (mode) {
        case Mode::Window:
        case Mode::Download:
        case Mode::Station:
        case Mode::Job:
        case Mode::StationWindow:
        case Mode::JobWindow:
        case Mode::ReleaseSerial: return true;
        case Mode::PortProcess:
        case Mode::History:  // only reads what records there are
        case Mode::ListPorts:
        case Mode::Help:
        case Mode::Version:
        case Mode::Usage: return false;
    }
    // Reached only by a value outside the enumerators, which then counts as governed.
    return true;
}

std::optional<std::string> ApplyPolicy(const station::policy::Policy& policy, Request& request) {
    const std::string by = "the station policy " + policy.path;
    const bool single = request.mode == Mode::Window || request.mode == Mode::Download;
    if (single && !policy.single)
        return by + " allows no single download (\"single\": false): run a job (ravezo1r --job FILE)";
    // Several ports without --station are a station as well.
    const bool ownStation =
        request.mode == Mode::Station || (request.mode == Mode::StationWindow && !request.download.ports.empty());
    if (ownStation && !policy.setup)
        return by + " allows no station but a job's (\"setup\": false): run a job (ravezo1r --job FILE, or the "
                    "station window's list of approved jobs: ravezo1r --station --window)";
    // StationWindow without ports passes the setup check above, yet still counts as a station
    // here.
    const bool station = ownStation || request.mode == Mode::StationWindow || request.mode == Mode::Job ||
                         request.mode == Mode::JobWindow;
    // Only ever raised: a policy without the requirement leaves a true already in the request.
    if (station && policy.operatorRequired) request.download.operatorRequired = true;
    return std::nullopt;
}

}  // namespace app
