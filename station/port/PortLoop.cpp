#include "station/port/PortLoop.h"

#include <cerrno>
#include <filesystem>

#include "doctor/PortDoctor.h"
#include "form/RAVezo1rU.h"
#include "protocol/Frames.h"
#include "protocol/Timeouts.h"
#include "serial/PortName.h"
#include "toolkit/Application.h"

namespace station::port {

using wire::FixtureState;

PortLoop::PortLoop(TForm1& form, PortLoopClient& client) : form_(form), client_(client) {
    tick_.OnTimer = [this] { ticked_ = true; };
}

bool PortLoop::DevicePresent() const {
    std::error_code ignored;  // a dangling link (its pty gone) counts as missing
    return std::filesystem::exists(serial::ResolveDevice(form_.Comm1.DeviceName()), ignored);
}

void PortLoop::SeeDevice(bool present) {
    if (seen_ == static_cast<int>(present)) return;
    seen_ = present;
    client_.DeviceSeen(present);
}

void PortLoop::Say(FixtureState state, const std::string& text, const std::vector<std::string>& hints,
                   const std::string& headline) {
    client_.FixtureChanged(state, text, hints, headline);
}

namespace {

// What an operator reads first of a port that does not open: what it means
// at the bench, the system's text under it.
std::string Headline(int error, const std::string& device) {
    switch (error) {
        case EBUSY:
        case EAGAIN: return "Held by another program: " + device;
        case EACCES:
        case EPERM: return "Not permitted to open " + device;
        case ENOENT: return "No device at " + device;
        default: return "Cannot open " + device;
    }
}

}  // namespace

void PortLoop::CloseQuietly() {
    try {
        form_.Comm1.Close();
    } catch (const std::exception&) {
        // A device that went away cannot be restored; it is closed all the same.
    }
}

// No device is no error of the port: the fixture waits for its device (an
// adapter that travels with its unit) as it waits for a unit.
void PortLoop::ReportPortError(const std::exception& error) {
    const auto* comm = dynamic_cast<const serial::ECommError*>(&error);
    if (comm && comm->ErrorCode() == ENOENT) {
        if (!noDevice_ || portError_) Say(FixtureState::Waiting, kNoDeviceYet);
        noDevice_ = true;
        portError_ = false;
        return;
    }
    portError_ = true;
    noDevice_ = false;
    const std::string device = serial::ResolveDevice(form_.Comm1.DeviceName());
    Say(FixtureState::PortError, toolkit::TApplication::ErrorBoxText(error),
        doctor::PortHints(form_.Comm1.DeviceName(), error), Headline(comm ? comm->ErrorCode() : 0, device));
}

bool PortLoop::EnsureOpen(bool report) {
    if (form_.Comm1.Enabled()) {
        if (DevicePresent()) return true;
        CloseQuietly();
    }
    try {
        form_.Comm1.Open();
        SeeDevice(true);
        return true;
    } catch (const serial::ECommError& error) {
        CloseQuietly();
        SeeDevice(DevicePresent());
        if (report) {
            ReportPortError(error);
        } else {
            noDevice_ = error.ErrorCode() == ENOENT;
        }
        return false;
    }
}

void PortLoop::SetTick(std::chrono::milliseconds interval, std::chrono::milliseconds floor) {
    tick_.SetInterval(protocol::IntervalOf(interval), floor);
}

void PortLoop::WaitTick() {
    ticked_ = false;
    tick_.SetEnabled(true);
    while (!ticked_ && !finishing_) toolkit::Application().WaitForMessages();
    tick_.SetEnabled(false);
}

void PortLoop::WaitToRetry() {
    if (noDevice_)
        SetTick(protocol::kDeviceLookInterval, protocol::kDeviceLookIntervalFloor);
    else
        SetTick(protocol::kPortRetryInterval, protocol::kPortRetryIntervalFloor);
    WaitTick();
}

// One "m", then up to `window` for an answer. Any byte back means a unit is
// there; the wait for a unit looks for exactly "^" as the line probe does.
PortLoop::Probe PortLoop::ProbeOnce(bool report, std::chrono::milliseconds window, std::chrono::milliseconds floor) {
    if (!EnsureOpen(report)) {
        WaitToRetry();
        return Probe::Gone;
    }
    protocol::LineSession& link = form_.Line;
    toolkit::TApplication& app = toolkit::Application();
    SetTick(window, floor);
    try {
        app.ProcessMessages();
        link.ReplyText.clear();
        const char probe = static_cast<char>(protocol::kProbe);
        form_.Comm1.Write(&probe, 1);
        ticked_ = false;
        tick_.SetEnabled(true);
        while (!ticked_ && !finishing_ && link.ReplyText != protocol::kAck) {
            app.WaitForMessages();
            form_.Comm1.ThrowPendingError();
            if (!form_.Comm1.Enabled()) break;  // the receive event found it hung up
        }
        tick_.SetEnabled(false);
    } catch (const serial::ECommError&) {
        tick_.SetEnabled(false);
        CloseQuietly();
    }
    if (!form_.Comm1.Enabled()) {
        CloseQuietly();
        noDevice_ = !DevicePresent();
        if (!ticked_) WaitToRetry();
        return Probe::Gone;
    }
    if (link.ReplyText == protocol::kAck) return Probe::Answered;
    return link.ReplyText.empty() ? Probe::Silent : Probe::Answered;
}

void PortLoop::WaitForDevice() {
    waiting_ = true;
    SetTick(protocol::kDeviceLookInterval, protocol::kDeviceLookIntervalFloor);
    for (;;) {
        const bool present = DevicePresent();
        SeeDevice(present);
        if (present || finishing_) break;
        WaitTick();
    }
    waiting_ = false;
}

bool PortLoop::WaitForPort() {
    waiting_ = true;
    while (!finishing_ && !EnsureOpen(true)) WaitToRetry();
    CloseQuietly();
    waiting_ = false;
    return !finishing_;
}

bool PortLoop::WaitForUnit() {
    waiting_ = true;
    for (;;) {
        if (finishing_ || held_) break;
        const bool hadProblem = portError_ || noDevice_;
        const Probe probe = ProbeOnce(true, protocol::kUnitProbeInterval, protocol::kUnitProbeIntervalFloor);
        if (probe != Probe::Gone) portError_ = noDevice_ = false;
        // The port is back: the fixture waits for its unit again, and says so.
        if (hadProblem && !portError_ && !noDevice_) Say(FixtureState::Waiting);
        if (probe == Probe::Answered && form_.Line.ReplyText == protocol::kAck) break;
        // Noise or half an answer: let the line settle for the rest of the probe's time.
        if (probe == Probe::Answered && !ticked_) WaitTick();
    }
    waiting_ = false;
    CloseQuietly();
    return !finishing_ && !held_;
}

bool PortLoop::WaitForGo() {
    waiting_ = true;
    go_.reset();
    Say(FixtureState::Ready);
    bool gone = false;
    int misses = 0;
    Clock::time_point silentSince{};
    while (!finishing_ && !held_ && !go_ && !gone) {
        const auto sent = Clock::now();
        const Probe probe = ProbeOnce(false, protocol::kLeaveProbeInterval, protocol::kLeaveProbeIntervalFloor);
        if (probe == Probe::Gone) {
            gone = true;
        } else if (probe == Probe::Silent) {
            if (misses++ == 0) silentSince = sent;
            gone = misses >= protocol::kLeftAfterMisses && Clock::now() - silentSince >= protocol::kLeftAfterSilence;
        } else {
            misses = 0;
            if (!ticked_ && !go_) WaitTick();
        }
    }
    waiting_ = false;
    CloseQuietly();
    if (!go_ || finishing_ || held_) return false;
    given_ = *go_;
    go_.reset();
    return true;
}

// Waits until the unit has left: its device gone (at once), or no probe
// answered for kLeftAfterSilence. A probe answered late counts as answered
// by the next one, so one missed answer never makes a unit new.
bool PortLoop::WaitUntilGone() {
    waiting_ = true;
    int misses = 0;
    Clock::time_point silentSince{};
    while (!finishing_) {
        const auto sent = Clock::now();
        const Probe probe = ProbeOnce(false, protocol::kLeaveProbeInterval, protocol::kLeaveProbeIntervalFloor);
        if (probe == Probe::Gone) break;  // a port that no longer opens has lost its unit with its device
        if (probe == Probe::Silent) {
            if (misses++ == 0) silentSince = sent;
            if (misses >= protocol::kLeftAfterMisses && Clock::now() - silentSince >= protocol::kLeftAfterSilence)
                break;
            continue;
        }
        misses = 0;
        if (!ticked_) WaitTick();  // still there: the next probe an interval later
    }
    waiting_ = false;
    return !finishing_;
}

bool PortLoop::MayStart() {
    for (;;) {
        if (finishing_) return false;
        if (!held_) return true;
        // A record error holds every fixture of the station, each saying why.
        Say(holdForRecords_ ? FixtureState::RecordError : FixtureState::Held, holdReason_);
        SetTick(protocol::kPortRetryInterval, protocol::kPortRetryIntervalFloor);
        WaitTick();
    }
}

void PortLoop::Run(bool unitInFixture, bool waitForGo) {
    if (unitInFixture) {
        Say(FixtureState::Remove);
        if (!WaitUntilGone()) return;
    }
    for (;;) {
        if (!MayStart()) return;
        Say(FixtureState::Waiting, noDevice_ ? kNoDeviceYet : "");
        if (!WaitForUnit()) {
            if (finishing_) return;
            continue;  // held meanwhile
        }
        given_ = {};
        if (waitForGo && !WaitForGo()) {
            if (finishing_) return;
            continue;  // the unit left, or held, before its start
        }
        client_.UnitStarting(given_);
        form_.Button1.Click();
        // No "Continue?": the next unit is the next download.
        form_.Timer3.SetEnabled(false);
        // An error box ends "Auto Run" with the port open and its button off.
        CloseQuietly();
        form_.Button1.SetEnabled(true);
        // Passed or failed, the unit is done with: it is to be taken out,
        // and only a fixture seen empty takes the next.
        Say(FixtureState::Remove);
        if (finishing_ || !WaitUntilGone()) return;
    }
}

}  // namespace station::port
