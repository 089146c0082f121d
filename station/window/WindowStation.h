#pragma once
// The station in a window: the supervisor in the window's event loop, the
// operator's signals through a signalfd watched by that loop.
#include <signal.h>

#include <optional>
#include <string>

#include "station/window/StationWindow.h"

namespace station::window {

/// SIGINT, SIGTERM and SIGHUP blocked for the whole process and read from a
/// signalfd. Made before the Qt application, whose threads inherit the mask
/// (a thread that did not block them would take the signal's default action).
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int Fd() const { return fd_; }
    /// The mask from before, which the ports' processes start with.
    const sigset_t& Original() const { return original_; }

private:
    int fd_ = -1;
    sigset_t original_{};
};

/// What the window opens with: a station to run, a job file, or neither
/// (the setup panel).
struct WindowRequest {
    std::optional<StationSetup> setup;
    std::optional<std::string> job;
    std::optional<std::string> trace;  // for a job's ports
    bool verify = true;  // the setup panel's default
};

/// Shows the window until it closes; the station's exit code (128 + n after
/// signal n with a download in flight). Needs the application object.
int Run(const WindowRequest& request, StopSignals& stops);

}  // namespace station::window
