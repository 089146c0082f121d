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
    bool beforeStart;  // before the start text and the request
    bool afterWrite;   // right after the request is written
    bool atEnd;
};

struct FramedOperation {
    const char* startText;
    Bytes request;
    milliseconds timeout;
    Emptying emptying;
    std::function<bool(const serial::TLink&)> succeeded;
    bool showsReply;  // the success display is the reply itself, else "OK"
    std::function<void(const std::string& reply)> onSuccess;
    // Shows the outcome of a reply that passed the test, in place of the
    // blue display above.
    std::function<void(const std::string& reply)> judge = nullptr;
};

// One pass's tests: the success test first, then an exact "!".
bool KeepWaiting(OperationScope& scope, const FramedOperation& op) {
    serial::TLink& link = scope.link;
    if (op.succeeded(link)) {
        if (op.judge)
            op.judge(link.ReplyText);
        else
            serial::SetStatus(scope.status, clBlue, op.showsReply ? link.ReplyText : std::string("OK"));
        if (op.onSuccess) op.onSuccess(link.ReplyText);
        link.OpDone = 1;
    }
    if (link.ReplyText == kRefused) {
        serial::SetStatus(scope.status, clRed, "Error");
        link.OpDone = 1;
    }
    return link.OpDone <= 0;
}

void Run(OperationScope scope, const FramedOperation& op) {
    serial::OperationCleanup cleanup(scope.timer1, scope.link);
    if (op.emptying.beforeStart) scope.link.ReplyText.clear();
    serial::ShowStatus(scope.status, clBlue, op.startText);
    Send(scope.comm, op.request);
    if (op.emptying.afterWrite) scope.link.ReplyText.clear();
    scope.link.OpDone = 0;
    scope.timer1.SetInterval(IntervalOf(op.timeout));
    serial::Wait(scope.comm, &scope.timer1, [&] { return KeepWaiting(scope, op); });
    scope.link.OpDone = 0;
    if (op.emptying.atEnd) scope.link.ReplyText.clear();
    scope.timer1.SetEnabled(false);
}

bool IsAck(const serial::TLink& link) { return link.ReplyText == kAck; }

}  // namespace

void Send(serial::TComm& comm, std::span<const std::uint8_t> bytes) {
    comm.Write(bytes.data(), static_cast<int>(bytes.size()));
}

void Send(serial::TComm& comm, std::uint8_t byte) { comm.Write(&byte, 1); }

void Erase(OperationScope scope) {
    Run(scope, {"Erase system program...", kEraseRequest, kEraseTimeout, {false, true, true}, IsAck,
                false, nullptr});
}

void BlankCheck(OperationScope scope) {
    Run(scope, {"Blank checking...", kBlankCheckRequest, kBlankCheckTimeout, {false, false, true}, IsAck,
                false, nullptr});
}

void ChecksumQuery(OperationScope scope, const toolkit::TEdit& checksum, toolkit::TButton& appMode) {
    Run(scope, {"Checksum verifying...", kChecksumRequest, kChecksumTimeout, {false, true, true},
                [](const serial::TLink& link) { return link.ReplyText.size() == 4; }, true,
                [&](const std::string& reply) {
                    if (checksum.Text() == reply) appMode.SetEnabled(true);
                }});
}

void VerifyChecksum(OperationScope scope, const toolkit::TEdit& checksum) {
    toolkit::TPanel& status = scope.status;
    Run(scope, {"Checksum verifying...", kChecksumRequest, kChecksumTimeout, {false, true, true},
                [](const serial::TLink& link) { return link.ReplyText.size() == 4; }, true, nullptr,
                [&](const std::string& reply) {
                    if (reply == checksum.Text())
                        serial::SetStatus(status, clBlue, reply);
                    else
                        serial::SetStatus(status, clRed, ChecksumMismatchText(reply, checksum.Text()));
                }});
}

std::string ChecksumMismatchText(const std::string& reader, const std::string& image) {
    return "Checksum mismatch: reader " + reader + ", image " + image;
}

void RevisionQuery(OperationScope scope) {
    Run(scope, {"Reader Reving...", kRevisionRequest, kRevisionTimeout, {true, false, false},
                [](const serial::TLink& link) { return link.ReplyText.size() > 23 && link.OpDone == 1; },
                true, nullptr});
}

void NineQuery(OperationScope scope) {
    // Unlike the framed operations it leaves the status alone until it has a
    // result, and OpDone (0 between operations) is not reset before the wait.
    serial::OperationCleanup cleanup(scope.timer1, scope.link);
    const FramedOperation op{nullptr, {}, kNineTimeout, {true, false, true},
                             [](const serial::TLink& link) { return !link.ReplyText.empty() && link.OpDone == 1; },
                             true, nullptr};
    scope.link.ReplyText.clear();
    Send(scope.comm, kNine);
    scope.timer1.SetInterval(IntervalOf(kNineTimeout));
    serial::Wait(scope.comm, &scope.timer1, [&] { return KeepWaiting(scope, op); });
    scope.link.OpDone = 0;
    scope.link.ReplyText.clear();
    scope.timer1.SetEnabled(false);
}

void AppMode(serial::TComm& comm) { Send(comm, kAppModeRequest); }

void PushBootMode(toolkit::TPanel& status) {
    status.SetFontColor(clRed);
    status.SetCaption("Push Boot Mode button");
}

}  // namespace protocol
