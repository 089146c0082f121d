#pragma once
// The station's wait around each download, on one port: wait until a unit
// answers the probe, and after its download wait until it has left. The
// port stays open while waiting ("m" once a second through Comm1): every
// open moves a real adapter's modem lines, so it is opened once per wait,
// not once per probe. A missing device is waited for, never an error box.
#include <chrono>
#include <functional>
#include <string>

#include "toolkit/Timer.h"

class TForm1;

namespace headless {

/// One probe every kStationProbeInterval (scaled by the timer scale).
inline constexpr std::chrono::milliseconds kStationProbeInterval{1000};
/// A unit has left when this many probes in a row went unanswered (2 s).
inline constexpr int kUnansweredProbesToLeave = 2;

class StationLoop {
public:
    explicit StationLoop(TForm1& form);
    StationLoop(const StationLoop&) = delete;
    StationLoop& operator=(const StationLoop&) = delete;

    /// The port's station: wait for a unit, "Auto Run" it, wait until it
    /// has left, and again, until the port cannot be opened.
    void Run();
    /// Before each wait for a unit, and after each unit's download.
    std::function<void()> OnWaitingForUnit;
    std::function<void()> OnUnitDone;

    /// Waits until the port's device exists, looking once a second.
    void WaitForDevice();
    /// Waits until a unit answers "^" and closes the port right before
    /// returning true, so that "Auto Run" can open it. False when the port
    /// could not be opened although its device is there: the error box has
    /// been shown and the port ends.
    bool WaitForUnit();
    /// After a download: reopens the port and probes until the device
    /// disappears or kUnansweredProbesToLeave probes in a row go unanswered.
    /// The port is left open for the next WaitForUnit when it is there.
    /// False as WaitForUnit.
    bool WaitUntilGone();
    /// True while one of the waits runs: an error box raised meanwhile by the
    /// line watcher (the unit unplugged) is part of waiting, not an error.
    bool Waiting() const { return waiting_; }
    /// The device that was looked for has come or gone.
    std::function<void(bool present)> OnDevice;

private:
    enum class Probe { Answered, Silent, Gone };
    bool DevicePresent() const;
    // Opens the port when its device is there; false with open_ = false when
    // it is missing. Sets failed_ when it cannot be opened otherwise.
    bool EnsureOpen();
    Probe ProbeOnce();
    void CloseQuietly();
    void WaitTick();
    void SeeDevice(bool present);

    TForm1& form_;
    toolkit::TTimer tick_;
    bool ticked_ = false;
    bool waiting_ = false;
    bool failed_ = false;
    int seen_ = -1;  // device last seen present (1), missing (0), not yet (-1)
};

}  // namespace headless
