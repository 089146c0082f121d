#pragma once
// Reply collection and the one wait pattern that every operation uses, plus
// the status panel's door: the panel is how every operation reports, and its
// font colour is how the download sequence learns that a step failed.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "serial/Comm.h"
#include "toolkit/Application.h"
#include "toolkit/Colors.h"
#include "toolkit/Controls.h"
#include "toolkit/Timer.h"

namespace serial {

/// ReplyText keeps at most this many bytes. Every test made of it (equal to
/// "^", four characters, more than 23, two or more, not empty) decides the same
/// on a capped text, and a reader that floods the line cannot exhaust memory.
inline constexpr std::size_t kReplyTextCap = 64 * 1024;

/// The state the waits share: the reply collected from the reader and the two
/// flags that end waits.
struct TLink {
    std::string ReplyText;  // every received byte, 0x00 included
    std::int32_t OpDone = 0;
    std::int32_t PaceFlag = 0;
};

/// Status font colour and text; visibility is left alone.
void SetStatus(toolkit::TPanel& panel, toolkit::TColor color, const std::string& text);
/// Status font colour, shown, and text: how an operation starts or reports.
void ShowStatus(toolkit::TPanel& panel, toolkit::TColor color, const std::string& text);
/// A step failed when the status font colour is exactly clRed.
bool StepFailed(const toolkit::TPanel& panel);

/// The receive event: read what is waiting (never more than ReadBufSize) into
/// a zeroed scratch buffer, append it to ReplyText, process messages once.
void Comm1RxChar(TComm& comm, TLink& link, int count);
/// Timer1's event: the operation's time-out.
void Timer1Timer(TLink& link, toolkit::TPanel& status);
/// Timer2's event: the sequence's pace.
void Timer2Timer(TLink& link);

/// The wait pattern. Each pass processes the pending messages, raises a line
/// failure noticed meanwhile, enables `timer` (when given) and runs `pass`,
/// which tests ReplyText, acts, and returns whether to keep waiting. Between
/// passes the loop sleeps until the next message arrives instead of spinning:
/// nothing a pass tests can change without a message (a received byte, a
/// timer, a click).
template <class Pass>
void Wait(TComm& comm, toolkit::TTimer* timer, Pass&& pass) {
    toolkit::TApplication& app = toolkit::Application();
    app.ProcessMessages();
    for (;;) {
        comm.ThrowPendingError();
        if (timer) timer->SetEnabled(true);
        if (!pass()) return;
        app.WaitForMessages();
    }
}

/// Leaves Timer1 disabled and OpDone at 0 when an error ends an operation
/// early, so that no late "TimeOut" paints over the error.
class OperationCleanup {
public:
    OperationCleanup(toolkit::TTimer& timer, TLink& link)
        : timer_(timer), link_(link), exceptions_(std::uncaught_exceptions()) {}
    ~OperationCleanup() {
        if (std::uncaught_exceptions() > exceptions_) {
            timer_.SetEnabled(false);
            link_.OpDone = 0;
        }
    }
    OperationCleanup(const OperationCleanup&) = delete;
    OperationCleanup& operator=(const OperationCleanup&) = delete;

private:
    toolkit::TTimer& timer_;
    TLink& link_;
    int exceptions_;
};

}  // namespace serial
