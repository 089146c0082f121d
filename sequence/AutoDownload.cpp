#include "sequence/AutoDownload.h"

#include "protocol/Frames.h"
#include "protocol/Operations.h"
#include "protocol/Timeouts.h"

namespace sequence {
namespace {

using protocol::IntervalOf;
using toolkit::clBlue;
using toolkit::clRed;

void Prepare(DownloadScope& s) {
    s.exitButton.SetEnabled(false);
    s.portList.SetEnabled(false);
    s.status.SetFontColor(clBlue);
    s.portGroup.SetEnabled(false);
    s.busy.SetVisible(true);
    s.loadFile.SetEnabled(false);
    s.gauge.SetProgress(0);
    s.autoRun.SetEnabled(false);
    s.link.PaceFlag = 0;
}

// Up to three "m", each given a second for its "^".
bool ProbeLine(DownloadScope& s) {
    serial::TLink& link = s.link;
    for (int tries = 0; tries < protocol::kProbeTries;) {
        s.status.SetCaption("Baud rate detecting...");
        link.ReplyText.clear();
        link.PaceFlag = -1;
        protocol::Send(s.comm, protocol::kProbe);
        s.timer2.SetInterval(IntervalOf(protocol::kProbeTimeout));
        serial::Wait(s.comm, &s.timer2,
                     [&] { return !(link.PaceFlag > 0 || link.ReplyText == protocol::kAck); });
        s.timer2.SetEnabled(false);
        ++tries;
        if (link.ReplyText == protocol::kAck) break;
    }
    s.timer2.SetInterval(IntervalOf(protocol::kBootLoaderTimeout));
    return link.ReplyText == protocol::kAck;
}

// A reader that does not say ":" is not a failure: the download goes on.
void EnterBootLoader(DownloadScope& s) {
    serial::TLink& link = s.link;
    link.ReplyText.clear();
    link.PaceFlag = 0;
    s.timer2.SetEnabled(false);
    protocol::Send(s.comm, protocol::kBootLoaderRequest);
    serial::Wait(s.comm, &s.timer2, [&] {
        return !(link.PaceFlag > 0 || link.ReplyText == protocol::kBootLoaderActive);
    });
    if (link.PaceFlag == 0) {
        link.PaceFlag = -1;
        protocol::Send(s.comm, protocol::kProbe);
        // A new interval restarts the timer, which is still enabled.
        s.timer2.SetInterval(IntervalOf(protocol::kBootLoaderPause));
        serial::Wait(s.comm, &s.timer2, [&] { return link.PaceFlag <= 0; });
    }
}

void SetLine(DownloadScope& s) {
    // These are the values already in force: the line does not change.
    s.comm.SetFlowControl(serial::fcNone);
    s.busy.SetVisible(false);
    s.status.SetCaption("Entering boot mode...");
    s.comm.SetBaudRate(serial::br19200);
    s.comm.SetDatabits(serial::da8);
    s.timer2.SetEnabled(false);
    s.comm.SetParity(serial::paNone);
}

void Complete(DownloadScope& s) {
    s.status.SetCaption(kComplete);
    protocol::Send(s.comm, protocol::kLeave);
    protocol::Send(s.comm, protocol::kProbe);
    for (toolkit::TButton* button : s.serviceButtons) button->SetEnabled(true);
    s.servicePanel.SetEnabled(true);
    s.timer2.SetInterval(IntervalOf(protocol::kCompletionPause));
    s.timer2.SetEnabled(true);
    s.link.PaceFlag = 0;
    serial::Wait(s.comm, nullptr, [&] { return s.link.PaceFlag <= 0; });
    s.link.PaceFlag = 0;
    s.timer2.SetEnabled(false);
    s.appMode();
    s.timer3.SetEnabled(true);
    s.comm.Close();
}

void FailA(DownloadScope& s) {
    s.autoRun.SetEnabled(true);
    s.portGroup.SetEnabled(true);
    s.portList.SetEnabled(true);
    s.loadFile.SetEnabled(true);
    s.comm.Close();
    s.busy.SetVisible(false);
    s.status.SetFontColor(clRed);
    s.exitButton.SetEnabled(true);
    s.status.SetCaption(kFailA);
}

void FailB(DownloadScope& s) {
    s.autoRun.SetEnabled(true);
    s.loadFile.SetEnabled(true);
    s.comm.Close();
    s.portList.SetEnabled(true);
    s.exitButton.SetEnabled(true);
    s.status.SetCaption(kFailB);
}

// Everything after the port has been opened.
void RunOpened(DownloadScope& s) {
    Prepare(s);
    if (!ProbeLine(s)) return FailA(s);
    EnterBootLoader(s);
    SetLine(s);
    for (const auto* step : {&s.erase, &s.blankCheck, &s.program}) {
        (*step)();
        if (serial::StepFailed(s.status)) return FailB(s);
    }
    // The block protocol cannot tell a block stored twice or stored wrong;
    // the reader's sum of what it holds can.
    if (s.verify) {
        s.verifyStep();
        if (serial::StepFailed(s.status)) return FailB(s);
    }
    Complete(s);
}

}  // namespace

void AutoDownload(DownloadScope& s) {
    s.comm.SetFlowControl(serial::fcNone);
    s.comm.Open();
    try {
        RunOpened(s);
    } catch (const serial::ECommError& error) {
        // The reader or its adapter went away mid-way. Say so, then leave the
        // tool as a failed step does, with the port released for the next run.
        s.timer2.SetEnabled(false);
        s.link.PaceFlag = 0;
        s.busy.SetVisible(false);
        toolkit::Application().ShowException(error);
        s.status.SetFontColor(clRed);
        FailB(s);
    }
}

void ContinuePrompt(DownloadScope& s, const std::function<void()>& again,
                    const std::function<void()>& exit) {
    s.timer3.SetEnabled(false);
    const toolkit::TModalResult answer = toolkit::Application().MessageBox(
        kContinueText, kContinueCaption, toolkit::TMsgButtons::YesNo, toolkit::TMsgIcon::None);
    if (answer == toolkit::TModalResult::Yes) {
        s.autoRun.SetEnabled(true);
        try {
            again();
        } catch (const serial::ECommError& error) {
            // The port did not open again (the adapter was unplugged while
            // the prompt waited). Every control is still disabled from the
            // run before: leave the tool as a failed step does, or the
            // operator could neither choose another port nor leave.
            toolkit::Application().ShowException(error);
            s.status.SetFontColor(clRed);
            FailB(s);
        }
    } else {
        s.comm.Close();
        exit();
        s.timer3.SetEnabled(false);
    }
}

}  // namespace sequence
