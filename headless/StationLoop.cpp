#include "headless/StationLoop.h"

#include <filesystem>

#include "app/RAVezo1rU.h"
#include "protocol/Frames.h"
#include "serial/PortName.h"
#include "toolkit/Application.h"

namespace headless {

StationLoop::StationLoop(TForm1& form) : form_(form) {
    tick_.SetInterval(static_cast<int>(kStationProbeInterval.count()));
    tick_.OnTimer = [this] { ticked_ = true; };
}

bool StationLoop::DevicePresent() const {
    std::error_code ignored;  // a dangling link (its pty gone) counts as missing
    return std::filesystem::exists(serial::ResolveDevice(form_.Comm1.DeviceName()), ignored);
}

void StationLoop::SeeDevice(bool present) {
    if (seen_ == static_cast<int>(present)) return;
    seen_ = present;
    if (OnDevice) OnDevice(present);
}

void StationLoop::CloseQuietly() {
    try {
        form_.Comm1.Close();
    } catch (const std::exception&) {
        // A device that went away cannot be restored; it is closed all the same.
    }
}

bool StationLoop::EnsureOpen() {
    const bool present = DevicePresent();
    SeeDevice(present);
    if (form_.Comm1.Enabled()) {
        if (present) return true;
        CloseQuietly();
        return false;
    }
    if (!present) return false;
    try {
        form_.Comm1.Open();
        return true;
    } catch (const serial::ECommError& error) {
        CloseQuietly();
        // Gone between the look and the open: still waiting.
        if (!DevicePresent()) return false;
        waiting_ = false;
        toolkit::Application().ShowException(error);
        failed_ = true;
        return false;
    }
}

void StationLoop::WaitTick() {
    ticked_ = false;
    tick_.SetEnabled(true);
    while (!ticked_) toolkit::Application().WaitForMessages();
    tick_.SetEnabled(false);
}

// One "m", then up to one tick for an answer. Any byte back means a unit is
// there; the wait for a unit looks for exactly "^" as the line probe does.
StationLoop::Probe StationLoop::ProbeOnce() {
    if (!EnsureOpen()) {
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
        while (!ticked_ && link.ReplyText != protocol::kAck) {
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

void StationLoop::Run() {
    for (;;) {
        if (OnWaitingForUnit) OnWaitingForUnit();
        if (!WaitForUnit()) return;
        form_.Button1.Click();
        // No "Continue?": the next unit is the next download.
        form_.Timer3.SetEnabled(false);
        // An error box ends "Auto Run" with the port open and its button off.
        form_.Comm1.Close();
        form_.Button1.SetEnabled(true);
        if (OnUnitDone) OnUnitDone();
        if (!WaitUntilGone()) return;
    }
}

void StationLoop::WaitForDevice() {
    waiting_ = true;
    for (;;) {
        const bool present = DevicePresent();
        SeeDevice(present);
        if (present) break;
        WaitTick();
    }
    waiting_ = false;
}

bool StationLoop::WaitForUnit() {
    waiting_ = true;
    failed_ = false;
    for (;;) {
        const Probe probe = ProbeOnce();
        if (failed_) break;
        if (probe == Probe::Answered && form_.Line.ReplyText == protocol::kAck) break;
        // Noise or half an answer: let the line settle for the rest of the second.
        if (probe == Probe::Answered && !ticked_) WaitTick();
    }
    waiting_ = false;
    CloseQuietly();
    return !failed_;
}

bool StationLoop::WaitUntilGone() {
    waiting_ = true;
    failed_ = false;
    int unanswered = 0;
    while (unanswered < kUnansweredProbesToLeave) {
        const Probe probe = ProbeOnce();
        if (failed_) break;
        if (probe == Probe::Gone) break;
        if (probe == Probe::Silent) {
            ++unanswered;
            continue;
        }
        unanswered = 0;
        if (!ticked_) WaitTick();  // still there: the next probe a second later
    }
    waiting_ = false;
    return !failed_;
}

}  // namespace headless
