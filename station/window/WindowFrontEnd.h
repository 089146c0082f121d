#pragma once
// The station in a window: the station window on the application's event
// loop, the operator's signals taken by the one signal watcher.
#include <optional>
#include <string>

#include "station/window/StationWindow.h"

namespace station::window {

/// What the window opens with: a station to run, a job file, or neither
/// (the setup panel; under a policy, its list of approved jobs).
struct WindowRequest {
    std::optional<StationSetup> setup;
    std::optional<std::string> job;
    std::optional<std::string> trace;  // for a job's ports
    bool verify = true;  // the setup panel's default
    std::optional<std::string> operatorName;  // --operator
    std::optional<policy::Policy> policy;     // the station policy, when there is one
};

/// Shows the window until it closes; the station's exit code (128 + n after
/// signal n with a download in flight). Needs the application object.
/// SIGINT, SIGTERM and SIGHUP stop the ports at once and close the window.
int Run(const WindowRequest& request);

}  // namespace station::window
