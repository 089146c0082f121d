#pragma once
// The station's loop on one port: wait until the port opens, wait until a
// unit answers the probe, download it, wait until it has been taken out,
// and again, until the supervisor says to finish. The port stays open while
// waiting ("m" every kUnitProbeInterval through Comm1): every open moves a
// real adapter's modem lines, so it is opened once per wait, not once per
// probe. A device that is not there (an adapter that travels with its unit)
// is waited for, looked at every kDeviceLookInterval; a port that does not
// open otherwise (busy, locked, not permitted) is a port error, shown with
// its reason and tried again every kPortRetryInterval; the fixture never
// ends by itself.
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "station/wire/ControlMessage.h"
#include "station/wire/FixtureState.h"
#include "toolkit/Timer.h"

class TForm1;

namespace station::port {

/// What a fixture without its device says beside waiting for a unit.
inline constexpr const char* kNoDeviceYet = "no device yet";

/// What the loop tells of the fixture, and asks.
class PortLoopClient {
public:
    virtual ~PortLoopClient() = default;
    /// What the fixture does now; for a port error or a record error, the
    /// reason and what to do about it; waiting, kNoDeviceYet while its
    /// device is not there.
    virtual void FixtureChanged(wire::FixtureState state, const std::string& text,
                                const std::vector<std::string>& hints, const std::string& headline) = 0;
    /// The device that was looked for has come or gone.
    virtual void DeviceSeen(bool present) = 0;
    /// The unit the supervisor said Go for starts now (its identity, its serial).
    virtual void UnitStarting(const wire::Go& go) = 0;
};

class PortLoop {
public:
    PortLoop(TForm1& form, PortLoopClient& client);
    PortLoop(const PortLoop&) = delete;
    PortLoop& operator=(const PortLoop&) = delete;

    /// Waits until the port's device exists.
    void WaitForDevice();
    /// Waits until the port opens, trying again meanwhile (waiting for its
    /// device, or a port error); it is left closed. False when told to
    /// finish meanwhile.
    bool WaitForPort();
    /// Waits until a unit answers "^" and closes the port right before
    /// returning true, so that "Auto Run" can open it. False when told to
    /// finish or to hold meanwhile.
    bool WaitForUnit();
    /// With a unit found: waits until the supervisor says Go (true, its
    /// identity in Given()); false when the unit leaves first (its port is
    /// then closed), or when told to finish or to hold.
    bool WaitForGo();
    /// After a download: probes until the device disappears or no probe has
    /// been answered for kLeftAfterSilence (kLeftAfterMisses at least). The
    /// port is left open for the next WaitForUnit when it is there. False
    /// when told to finish meanwhile.
    bool WaitUntilGone();
    /// The loop: units until told to finish. With `unitInFixture` a unit is
    /// there already (its download was cut short): it is to be taken out
    /// before the next. With `waitForGo` a unit found is ready, and starts
    /// when the supervisor says Go.
    void Run(bool unitInFixture, bool waitForGo = false);

    /// The supervisor's messages: no new unit until resumed (with the reason
    /// the fixture says; `recordError`: the record file's error that holds
    /// the whole station); start the ready unit; end after the download in
    /// flight, or now.
    void Hold(bool on, std::string reason = {}, bool recordError = false) {
        held_ = on;
        holdReason_ = on ? std::move(reason) : std::string();
        holdForRecords_ = on && recordError;
    }
    void Go(wire::Go go) { go_ = std::move(go); }
    void Finish() { finishing_ = true; }
    bool Finishing() const { return finishing_; }
    /// What the supervisor gave the unit in flight (its identity, "" for
    /// none; its serial).
    const wire::Go& Given() const { return given_; }

    /// True while one of the waits runs: an error box raised meanwhile by the
    /// line watcher (the unit unplugged) is part of waiting, not an error.
    bool Waiting() const { return waiting_; }
    /// Shows an error of the port (one that did not open) as a port error,
    /// or, for a device that is not there, as waiting for it.
    void ReportPortError(const std::exception& error);

private:
    enum class Probe { Answered, Silent, Gone };
    using Clock = std::chrono::steady_clock;
    bool DevicePresent() const;
    // Opens the port unless it is open; false with it closed when it does
    // not open (said when `report`).
    bool EnsureOpen(bool report);
    // One "m" and up to `window` for its answer.
    Probe ProbeOnce(bool report, std::chrono::milliseconds window, std::chrono::milliseconds floor);
    // Whether a new unit may start; waits meanwhile (held). False when told
    // to finish.
    bool MayStart();
    void CloseQuietly();
    // Waits for the tick (already armed by SetTick) or the end.
    void WaitTick();
    void SetTick(std::chrono::milliseconds interval, std::chrono::milliseconds floor);
    // Waits one try of a port that did not open: its device looked for, or
    // a port error's retry.
    void WaitToRetry();
    void SeeDevice(bool present);
    void Say(wire::FixtureState state, const std::string& text = {}, const std::vector<std::string>& hints = {},
             const std::string& headline = {});

    TForm1& form_;
    PortLoopClient& client_;
    toolkit::TTimer tick_;
    bool ticked_ = false;
    bool waiting_ = false;
    bool held_ = false;
    std::string holdReason_;
    bool holdForRecords_ = false;
    bool finishing_ = false;
    std::optional<wire::Go> go_;  // the supervisor's Go, not yet taken
    wire::Go given_;
    bool portError_ = false;  // the last open failed (a port error)
    bool noDevice_ = false;   // the last open found no device
    int seen_ = -1;  // device last seen present (1), missing (0), not yet (-1)
};

}  // namespace station::port
