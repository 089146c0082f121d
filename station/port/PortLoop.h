#pragma once
// The station's loop on one port: wait until the port opens, wait until a
// unit answers the probe, download it, wait until it has been taken out,
// and again, until the supervisor says to finish. The port stays open while
// waiting ("m" once a second through Comm1): every open moves a real
// adapter's modem lines, so it is opened once per wait, not once per probe.
// A port that does not open is a port error, shown with its reason and
// tried again every second; the fixture never ends by itself.
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "station/wire/FixtureState.h"
#include "toolkit/Timer.h"

class TForm1;

namespace station::port {

/// One probe every kStationProbeInterval (scaled by the timer scale); a
/// port that does not open is tried again as often.
inline constexpr std::chrono::milliseconds kStationProbeInterval{1000};
/// A unit has left when this many probes in a row went unanswered (2 s).
inline constexpr int kUnansweredProbesToLeave = 2;

/// What the loop tells of the fixture, and asks.
class PortLoopClient {
public:
    virtual ~PortLoopClient() = default;
    /// What the fixture does now; for a port error or a record error, the
    /// reason and what to do about it.
    virtual void FixtureChanged(wire::FixtureState state, const std::string& text,
                                const std::vector<std::string>& hints) = 0;
    /// The device that was looked for has come or gone.
    virtual void DeviceSeen(bool present) = 0;
};

class PortLoop {
public:
    PortLoop(TForm1& form, PortLoopClient& client);
    PortLoop(const PortLoop&) = delete;
    PortLoop& operator=(const PortLoop&) = delete;

    /// Waits until the port's device exists, looking once a second.
    void WaitForDevice();
    /// Waits until the port opens, trying once a second, with a port error
    /// meanwhile; it is left closed. False when told to finish meanwhile.
    bool WaitForPort();
    /// Waits until a unit answers "^" and closes the port right before
    /// returning true, so that "Auto Run" can open it. A port that does not
    /// open meanwhile is a port error, tried again every second. False
    /// when told to finish or to hold meanwhile.
    bool WaitForUnit();
    /// After a download: probes until the device disappears, does not open,
    /// or kUnansweredProbesToLeave probes in a row go unanswered. The port
    /// is left open for the next WaitForUnit when it is there. False when
    /// told to finish meanwhile.
    bool WaitUntilGone();
    /// The loop: units until told to finish. With `unitInFixture` a unit is
    /// there already (its download was cut short): it is to be taken out
    /// before the next.
    void Run(bool unitInFixture);

    /// The supervisor's messages: no new unit until resumed (`reason`: the
    /// record error that holds the whole station, said as the fixture's
    /// state); end after the download in flight, or now.
    void Hold(bool on, std::string reason = {}) {
        held_ = on;
        holdReason_ = on ? std::move(reason) : std::string();
    }
    void Finish() { finishing_ = true; }
    bool Finishing() const { return finishing_; }

    /// True while one of the waits runs: an error box raised meanwhile by the
    /// line watcher (the unit unplugged) is part of waiting, not an error.
    bool Waiting() const { return waiting_; }
    /// Shows an error of the port (one that did not open) as a port error.
    void ReportPortError(const std::exception& error);

private:
    enum class Probe { Answered, Silent, Gone };
    bool DevicePresent() const;
    // Opens the port unless it is open; false with it closed when it does
    // not open (a port error when `report`).
    bool EnsureOpen(bool report);
    Probe ProbeOnce(bool report);
    // Whether a new unit may start; waits meanwhile (held, blocked). False
    // when told to finish.
    bool MayStart();
    void CloseQuietly();
    void WaitTick();
    void SeeDevice(bool present);
    void Say(wire::FixtureState state, const std::string& text = {}, const std::vector<std::string>& hints = {});

    TForm1& form_;
    PortLoopClient& client_;
    toolkit::TTimer tick_;
    bool ticked_ = false;
    bool waiting_ = false;
    bool held_ = false;
    std::string holdReason_;
    bool finishing_ = false;
    bool portError_ = false;  // the last open failed
    int seen_ = -1;  // device last seen present (1), missing (0), not yet (-1)
};

}  // namespace station::port
