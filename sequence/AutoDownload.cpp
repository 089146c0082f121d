#include "sequence/AutoDownload.h"

#include <optional>
#include <utility>

#include "protocol/Frames.h"
#include "protocol/Operations.h"
#include "protocol/Timeouts.h"

namespace sequence {
namespace {

using protocol::IntervalOf;
using toolkit::clBlue;
using toolkit::clRed;

// Tells the observer, when there is one, what the download does, and
// remembers the step it is in for the end.
class Announcer {
public:
    explicit Announcer(DownloadObserver* observer) : observer_(observer) {}
    void Step(sequence::Step step) {
        step_ = step;
        if (observer_) observer_->StepStarted(step);
    }
    void End(Result result, const std::string& status) const {
        if (observer_) observer_->Ended(result, step_, status);
    }

private:
    DownloadObserver* observer_;
    std::optional<sequence::Step> step_;
};

void Prepare(DownloadScope& s) {
    s.exitButton.SetEnabled(false);
    s.portList.SetEnabled(false);
    s.line.Tint(clBlue);
    s.portGroup.SetEnabled(false);
    s.busy.SetVisible(true);
    s.loadFile.SetEnabled(false);
    s.gauge.SetProgress(0);
    s.autoRun.SetEnabled(false);
    s.line.PaceFlag = protocol::kPaceReset;
}

// Up to three "m", each given a second for its "^".
bool ProbeLine(DownloadScope& s) {
    protocol::LineSession& line = s.line;
    toolkit::TTimer& timer2 = line.Timer2();
    for (int tries = 0; tries < protocol::kProbeTries;) {
        line.Say(kProbingText);
        line.ReplyText.clear();
        line.PaceFlag = protocol::kPaceArmed;
        line.Send(protocol::kProbe);
        timer2.SetInterval(IntervalOf(protocol::kProbeTimeout), protocol::kProbeTimeoutFloor);
        line.Wait(&timer2, [&] { return !(line.PaceFlag > 0 || line.ReplyText == protocol::kAck); });
        timer2.SetEnabled(false);
        ++tries;
        if (line.ReplyText == protocol::kAck) break;
    }
    timer2.SetInterval(IntervalOf(protocol::kBootLoaderTimeout), protocol::kBootLoaderTimeoutFloor);
    return line.ReplyText == protocol::kAck;
}

// A reader that does not say ":" is not a failure: the download goes on.
void EnterBootLoader(DownloadScope& s) {
    protocol::LineSession& line = s.line;
    toolkit::TTimer& timer2 = line.Timer2();
    line.ReplyText.clear();
    line.PaceFlag = protocol::kPaceReset;
    timer2.SetEnabled(false);
    line.Send(protocol::kBootLoaderRequest);
    line.Wait(&timer2, [&] { return !(line.PaceFlag > 0 || line.ReplyText == protocol::kBootLoaderActive); });
    if (line.PaceFlag == protocol::kPaceReset) {
        // ":" came before Timer2 fired.
        line.PaceFlag = protocol::kPaceArmed;
        line.Send(protocol::kProbe);
        // A new interval restarts the timer, which is still enabled.
        timer2.SetInterval(IntervalOf(protocol::kBootLoaderPause), protocol::kBootLoaderPauseFloor);
        line.Wait(&timer2, [&] { return line.PaceFlag <= 0; });
    }
}

void SetLine(DownloadScope& s) {
    // These are the values already in force: the line does not change.
    serial::TComm& comm = s.line.Comm();
    comm.SetFlowControl(serial::fcNone);
    s.busy.SetVisible(false);
    s.line.Say(kEnteringBootText);
    comm.SetBaudRate(serial::br19200);
    comm.SetDatabits(serial::da8);
    s.line.Timer2().SetEnabled(false);
    comm.SetParity(serial::paNone);
}

void Complete(DownloadScope& s) {
    protocol::LineSession& line = s.line;
    toolkit::TTimer& timer2 = line.Timer2();
    line.Say(kComplete);
    line.Send(protocol::kLeave);
    line.Send(protocol::kProbe);
    for (toolkit::TButton* button : s.serviceButtons) button->SetEnabled(true);
    s.servicePanel.SetEnabled(true);
    timer2.SetInterval(IntervalOf(protocol::kCompletionPause), protocol::kCompletionPauseFloor);
    timer2.SetEnabled(true);
    line.PaceFlag = protocol::kPaceReset;
    line.Wait(nullptr, [&] { return line.PaceFlag <= 0; });
    line.PaceFlag = protocol::kPaceReset;
    timer2.SetEnabled(false);
    s.appMode();
    s.timer3.SetEnabled(true);
    line.Comm().Close();
}

void FailA(DownloadScope& s) {
    s.autoRun.SetEnabled(true);
    s.portGroup.SetEnabled(true);
    s.portList.SetEnabled(true);
    s.loadFile.SetEnabled(true);
    s.line.Comm().Close();
    s.busy.SetVisible(false);
    s.line.Tint(clRed);
    s.exitButton.SetEnabled(true);
    s.line.Say(kFailA);
}

void FailB(DownloadScope& s) {
    s.autoRun.SetEnabled(true);
    s.loadFile.SetEnabled(true);
    s.line.Comm().Close();
    s.portList.SetEnabled(true);
    s.exitButton.SetEnabled(true);
    s.line.Say(kFailB);
}

// A step left the status red: failure path B, and the step's own text is
// what ended the download.
void EndFailed(DownloadScope& s, const Announcer& announce) {
    const std::string text = s.line.StatusText();
    FailB(s);
    announce.End(Result::Failed, text);
}

// Everything after the port has been opened.
void RunOpened(DownloadScope& s, Announcer& announce) {
    Prepare(s);
    announce.Step(Step::Probe);
    if (!ProbeLine(s)) {
        FailA(s);
        return announce.End(Result::Failed, kFailA);
    }
    announce.Step(Step::BootLoader);
    EnterBootLoader(s);
    SetLine(s);
    const std::pair<Step, std::function<void()>*> steps[] = {
        {Step::Erase, &s.erase}, {Step::BlankCheck, &s.blankCheck}, {Step::Program, &s.program}};
    for (const auto& [step, run] : steps) {
        announce.Step(step);
        (*run)();
        if (s.line.StepFailed()) return EndFailed(s, announce);
    }
    // The block protocol cannot tell a block stored twice or stored wrong;
    // the reader's sum of what it holds can.
    if (s.verify) {
        announce.Step(Step::Verify);
        s.verifyStep();
        if (s.line.StepFailed()) return EndFailed(s, announce);
    }
    announce.Step(Step::Completion);
    if (s.readRevision) s.revisionStep();
    Complete(s);
    announce.End(Result::Complete, kComplete);
}

}  // namespace

protocol::BlockCallback BlockForwarder(DownloadObserver* observer) {
    if (!observer) return {};
    return [observer](const protocol::BlockEnd& block) {
        if (block.accepted)
            observer->BlockAccepted({.number = block.number,
                                     .resends = block.resends,
                                     .bytes = block.bytes,
                                     .total = block.total,
                                     .percent = block.percent});
        else
            observer->BlockFailed({.number = block.number,
                                   .blocks = block.blocks,
                                   .resends = block.resends,
                                   .refused = block.refused,
                                   .flooded = block.flooded});
    };
}

std::function<void(const std::string&, bool)> VerifyForwarder(DownloadObserver* observer) {
    if (!observer) return {};
    return [observer](const std::string& reply, bool matches) { observer->VerifyReplied(reply, matches); };
}

std::function<void(const std::string&)> RevisionForwarder(DownloadObserver* observer) {
    if (!observer) return {};
    return [observer](const std::string& reply) { observer->RevisionReplied(reply); };
}

void AutoDownload(DownloadScope& s) {
    if (s.observer) s.observer->Started();
    Announcer announce(s.observer);
    s.line.Comm().SetFlowControl(serial::fcNone);
    try {
        s.line.Comm().Open();
    } catch (const std::exception& error) {
        // The error box follows from whoever called: the download ends here.
        announce.End(Result::Error, toolkit::TApplication::ErrorBoxText(error));
        throw;
    }
    try {
        RunOpened(s, announce);
    } catch (const serial::ECommError& error) {
        // The reader or its adapter went away mid-way. Say so, then leave the
        // tool as a failed step does, with the port released for the next run.
        s.line.Timer2().SetEnabled(false);
        s.line.PaceFlag = protocol::kPaceReset;
        s.busy.SetVisible(false);
        toolkit::Application().ShowException(error);
        s.line.Tint(clRed);
        FailB(s);
        announce.End(Result::Error, toolkit::TApplication::ErrorBoxText(error));
    } catch (const std::exception& error) {
        // Any other error ends the handler with its box, as every handler's does.
        announce.End(Result::Error, toolkit::TApplication::ErrorBoxText(error));
        throw;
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
            s.line.Tint(clRed);
            FailB(s);
        }
    } else {
        s.line.Comm().Close();
        exit();
        s.timer3.SetEnabled(false);
    }
}

}  // namespace sequence
