#include "station/port/PortLoop.h"

#include <filesystem>

#include "form/RAVezo1rU.h"
#include "doctor/PortDoctor.h"
#include "protocol/Frames.h"
#include "serial/PortName.h"
#include "toolkit/Application.h"

namespace station::port {

using wire::FixtureState;

PortLoop::PortLoop(TForm1& form, PortLoopClient& client) : form_(form), client_(client) {
    tick_.SetInterval(static_cast<int>(kStationProbeInterval.count()));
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

void PortLoop::Say(FixtureState state, const std::string& text, const std::vector<std::string>& hints) {
    client_.FixtureChanged(state, text, hints);
}

void PortLoop::CloseQuietly() {
    try {
        form_.Comm1.Close();
    } catch (const std::exception&) {
        // A device that went away cannot be restored; it is closed all the same.
    }
}

void PortLoop::ReportPortError(const std::exception& error) {
    portError_ = true;
    Say(FixtureState::PortError, toolkit::TApplication::ErrorBoxText(error),
        doctor::PortHints(form_.Comm1.DeviceName(), error));
}

bool PortLoop::EnsureOpen(bool report) {
    if (form_.Comm1.Enabled()) {
        if (DevicePresent()) return true;
        CloseQuietly();
    }
    try {
        form_.Comm1.Open();
        SeeDevice(true);
        portError_ = false;
        return true;
    } catch (const serial::ECommError& error) {
        CloseQuietly();
        SeeDevice(DevicePresent());
        if (report) ReportPortError(error);
        return false;
    }
}

void PortLoop::WaitTick() {
    ticked_ = false;
    tick_.SetEnabled(true);
    while (!ticked_ && !finishing_) toolkit::Application().WaitForMessages();
    tick_.SetEnabled(false);
}

// One "m", then up to one tick for an answer. Any byte back means a unit is
// there; the wait for a unit looks for exactly "^" as the line probe does.
PortLoop::Probe PortLoop::ProbeOnce(bool report) {
    if (!EnsureOpen(report)) {
        WaitTick();
        return Probe::Gone;
    }
    protocol::LineSession& link = form_.Line;
    toolkit::TApplication& app = toolkit::Application();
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
        if (!ticked_) WaitTick();
        return Probe::Gone;
    }
    if (link.ReplyText == protocol::kAck) return Probe::Answered;
    return link.ReplyText.empty() ? Probe::Silent : Probe::Answered;
}

void PortLoop::WaitForDevice() {
    waiting_ = true;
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
    while (!finishing_ && !EnsureOpen(true)) WaitTick();
    CloseQuietly();
    waiting_ = false;
    return !finishing_;
}

bool PortLoop::WaitForUnit() {
    waiting_ = true;
    for (;;) {
        if (finishing_ || held_) break;
        const bool hadError = portError_;
        const Probe probe = ProbeOnce(true);
        // The port is back: the fixture waits for its unit again.
        if (hadError && !portError_) Say(FixtureState::Waiting);
        if (probe == Probe::Answered && form_.Line.ReplyText == protocol::kAck) break;
        // Noise or half an answer: let the line settle for the rest of the second.
        if (probe == Probe::Answered && !ticked_) WaitTick();
    }
    waiting_ = false;
    CloseQuietly();
    return !finishing_ && !held_;
}

bool PortLoop::WaitUntilGone() {
    waiting_ = true;
    int unanswered = 0;
    while (unanswered < kUnansweredProbesToLeave && !finishing_) {
        // A port that no longer opens has lost its unit with its device.
        const Probe probe = ProbeOnce(false);
        if (probe == Probe::Gone) break;
        if (probe == Probe::Silent) {
            ++unanswered;
            continue;
        }
        unanswered = 0;
        if (!ticked_) WaitTick();  // still there: the next probe a second later
    }
    waiting_ = false;
    return !finishing_;
}

bool PortLoop::MayStart() {
    for (;;) {
        if (finishing_) return false;
        if (!held_) return true;
        // A record error holds every fixture of the station, each saying why.
        if (holdReason_.empty())
            Say(FixtureState::Held);
        else
            Say(FixtureState::RecordError, holdReason_);
        WaitTick();
    }
}

void PortLoop::Run(bool unitInFixture) {
    if (unitInFixture) {
        Say(FixtureState::Remove);
        if (!WaitUntilGone()) return;
    }
    for (;;) {
        if (!MayStart()) return;
        Say(FixtureState::Waiting);
        if (!WaitForUnit()) {
            if (finishing_) return;
            continue;  // held meanwhile
        }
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
