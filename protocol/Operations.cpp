#include "protocol/Operations.h"

#include <functional>

#include "protocol/Frames.h"
#include "protocol/Timeouts.h"

namespace protocol {
namespace {

using toolkit::clBlue;
using toolkit::clRed;

// When an operation empties ReplyText.
struct Emptying {
    bool beforeStart = false;  // before the start text and the request
    bool afterWrite = false;   // right after the request is written
    bool atEnd = false;
};

struct FramedOperation {
    const char* startText = nullptr;  // none: the status is left alone until there is a result
    Bytes request;
    milliseconds timeout;
    milliseconds timeoutFloor;  // the shortest the timer scale makes of it
    Emptying emptying;
    std::function<bool(const LineSession&)> succeeded;
    bool showsReply = false;  // the success display is the reply itself, else "OK"
    std::function<void(const std::string& reply)> onSuccess = nullptr;
    // Shows the outcome of a reply that passed the test, in place of the
    // blue display above.
    std::function<void(const std::string& reply)> judge = nullptr;
};

bool IsAck(const LineSession& line) { return line.ReplyText == kAck; }
bool HasFourCharacters(const LineSession& line) { return line.ReplyText.size() == 4; }

// The checksum query as both the button and the verify step send it: the
// reader's four characters are shown as they came.
FramedOperation ChecksumOperation() {
    return {.startText = kChecksumText,
            .request = kChecksumRequest,
            .timeout = kChecksumTimeout,
            .timeoutFloor = kChecksumTimeoutFloor,
            .emptying = {.afterWrite = true, .atEnd = true},
            .succeeded = HasFourCharacters,
            .showsReply = true};
}

// One pass's tests: the success test first, then an exact "!".
bool KeepWaiting(LineSession& line, const FramedOperation& op) {
    if (op.succeeded(line)) {
        if (op.judge)
            op.judge(line.ReplyText);
        else
            line.Report(clBlue, op.showsReply ? line.ReplyText : std::string(kOkText));
        if (op.onSuccess) op.onSuccess(line.ReplyText);
        line.OpDone = 1;
    }
    if (line.ReplyText == kRefused) {
        line.Report(clRed, kErrorText);
        line.OpDone = 1;
    }
    return line.OpDone <= 0;
}

void Run(LineSession& line, const FramedOperation& op) {
    OperationCleanup cleanup(line);
    if (op.emptying.beforeStart) line.ReplyText.clear();
    line.Show(clBlue, op.startText);
    line.Send(op.request);
    if (op.emptying.afterWrite) line.ReplyText.clear();
    line.OpDone = 0;
    line.Timer1().SetInterval(IntervalOf(op.timeout), op.timeoutFloor);
    line.Wait(&line.Timer1(), [&] { return KeepWaiting(line, op); });
    line.OpDone = 0;
    if (op.emptying.atEnd) line.ReplyText.clear();
    line.Timer1().SetEnabled(false);
}

}  // namespace

void Erase(LineSession& line) {
    Run(line, {.startText = kEraseText,
               .request = kEraseRequest,
               .timeout = kEraseTimeout,
               .timeoutFloor = kEraseTimeoutFloor,
               .emptying = {.afterWrite = true, .atEnd = true},
               .succeeded = IsAck});
}

void BlankCheck(LineSession& line) {
    Run(line, {.startText = kBlankCheckText,
               .request = kBlankCheckRequest,
               .timeout = kBlankCheckTimeout,
               .timeoutFloor = kBlankCheckTimeoutFloor,
               .emptying = {.atEnd = true},
               .succeeded = IsAck});
}

void ChecksumQuery(LineSession& line, const toolkit::TEdit& checksum, toolkit::TButton& appMode) {
    FramedOperation query = ChecksumOperation();
    query.onSuccess = [&](const std::string& reply) {
        if (checksum.Text() == reply) appMode.SetEnabled(true);
    };
    Run(line, query);
}

void VerifyChecksum(LineSession& line, const toolkit::TEdit& checksum,
                    const std::function<void(const std::string& reply, bool matches)>& onReply) {
    FramedOperation verify = ChecksumOperation();
    verify.judge = [&](const std::string& reply) {
        const bool matches = reply == checksum.Text();
        if (onReply) onReply(reply, matches);
        if (matches)
            line.Report(clBlue, reply);
        else
            line.Report(clRed, ChecksumMismatchText(reply, checksum.Text()));
    };
    Run(line, verify);
}

std::string ChecksumMismatchText(const std::string& reader, const std::string& image) {
    return "Checksum mismatch: reader " + reader + ", image " + image;
}

// The revision and "9" answers are collected for the whole second: their
// tests need OpDone to be 1 already, which only Timer1 (or an exact "!",
// tested after them) makes it.
void RevisionQuery(LineSession& line) {
    Run(line, {.startText = kRevisionText,
               .request = kRevisionRequest,
               .timeout = kRevisionTimeout,
               .timeoutFloor = kRevisionTimeoutFloor,
               .emptying = {.beforeStart = true},
               .succeeded = [](const LineSession& l) { return l.ReplyText.size() > 23 && l.OpDone == 1; },
               .showsReply = true});
}

// Timer2 rather than Timer1 ends the collection: Timer1's event paints
// "TimeOut" red, which would tell a station's lines of a failure where the
// download goes on.
void CollectRevision(LineSession& line, const std::function<void(const std::string& reply)>& onReply) {
    toolkit::TTimer& timer2 = line.Timer2();
    line.ReplyText.clear();
    line.Show(clBlue, kRevisionText);
    line.Send(kRevisionRequest);
    line.PaceFlag = kPaceReset;
    timer2.SetInterval(IntervalOf(kRevisionTimeout), kRevisionTimeoutFloor);
    line.Wait(&timer2, [&] { return line.PaceFlag <= 0; });
    timer2.SetEnabled(false);
    line.PaceFlag = kPaceReset;
    const std::string reply = line.ReplyText;
    line.ReplyText.clear();
    if (onReply) onReply(reply);
}

void NineQuery(LineSession& line) {
    // Unlike the framed operations it leaves the status alone until it has a
    // result, and OpDone (0 between operations) is not reset before the wait.
    OperationCleanup cleanup(line);
    const FramedOperation op{.request = {},
                             .timeout = kNineTimeout,
                             .timeoutFloor = kNineTimeoutFloor,
                             .emptying = {},
                             .succeeded = [](const LineSession& l) { return !l.ReplyText.empty() && l.OpDone == 1; },
                             .showsReply = true};
    line.ReplyText.clear();
    line.Send(kNine);
    line.Timer1().SetInterval(IntervalOf(op.timeout), op.timeoutFloor);
    line.Wait(&line.Timer1(), [&] { return KeepWaiting(line, op); });
    line.OpDone = 0;
    line.ReplyText.clear();
    line.Timer1().SetEnabled(false);
}

void AppMode(LineSession& line) { line.Send(kAppModeRequest); }

void PushBootMode(LineSession& line) { line.Report(clRed, kPushBootModeText); }

}  // namespace protocol
