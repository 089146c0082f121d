#pragma once
// What the station policy makes of a request, decided once, as the mode is.
#include <optional>
#include <string>

#include "app/CommandLine.h"
#include "station/policy/Policy.h"

namespace app {

/// Whether `mode` runs anything the policy speaks of: everything but
/// --help, --version, --list-ports, a usage error and a station's own port
/// process (its supervisor has read the policy).
bool UnderPolicy(Mode mode);

/// Applies `policy` to `request`: why it may not start ("single": false
/// refuses the download window and a single headless download; "setup":
/// false a station of the operator's own making, --station or --window with
/// --port), or none, with every station's and job's operator required when
/// the policy says "operator": "required".
std::optional<std::string> ApplyPolicy(const station::policy::Policy& policy, Request& request);

}  // namespace app
