#pragma once
// One session on the line to the reader: the reply collected from it, the
// two flags that end waits, the bodies of the receive, time-out and pace
// handlers, the one wait pattern, and the status panel's door. The window
// builds it over Comm1, Timer1, Timer2 and Panel3; every operation and the
// download take it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "serial/Comm.h"
#include "toolkit/Application.h"
#include "toolkit/Colors.h"
#include "toolkit/Controls.h"
#include "toolkit/Timer.h"

namespace protocol {

/// Hears every text the status panel comes to show, with its colour: red
/// (`clRed`) or not. A text shown again unchanged is not told twice.
class StatusListener {
public:
    virtual ~StatusListener() = default;
    virtual void StatusShown(const std::string& text, bool red) = 0;
};

/// ReplyText keeps at most this many bytes. Every test made of it (equal to
/// "^", four characters, more than 23, two or more, not empty) decides the same
/// on a capped text, and a reader that floods the line cannot exhaust memory.
inline constexpr std::size_t kReplyTextCap = 64 * 1024;

/// PaceFlag's values: the download arms it before a probe's wait, resets it
/// before the other waits, and Timer2 fires it.
inline constexpr std::int32_t kPaceArmed = -1;
inline constexpr std::int32_t kPaceReset = 0;
inline constexpr std::int32_t kPaceFired = 1;

class LineSession {
public:
    LineSession(serial::TComm& comm, toolkit::TTimer& timer1, toolkit::TTimer& timer2, toolkit::TPanel& status)
        : comm_(comm), timer1_(timer1), timer2_(timer2), status_(status) {}
    LineSession(const LineSession&) = delete;
    LineSession& operator=(const LineSession&) = delete;

    // The state the waits share.
    std::string ReplyText;     // every received byte, 0x00 included
    std::int32_t OpDone = 0;   // the operation is decided (a reply, or Timer1)
    std::int32_t PaceFlag = kPaceReset;

    serial::TComm& Comm() { return comm_; }
    toolkit::TTimer& Timer1() { return timer1_; }  // the time-out of one operation
    toolkit::TTimer& Timer2() { return timer2_; }  // probes and pauses of the download

    /// Comm1's receive event: reads what is waiting (never more than
    /// ReadBufSize) into a zeroed scratch buffer, appends it to ReplyText,
    /// processes messages once.
    void Received(int count);
    /// Timer1's event: OpDone first, then red "TimeOut".
    void TimedOut();
    /// Timer2's event.
    void Paced() { PaceFlag = kPaceFired; }

    /// The wait pattern. Each pass processes the pending messages, raises a
    /// line failure noticed meanwhile, enables `timer` (when given) and runs
    /// `pass`, which tests ReplyText, acts, and returns whether to keep
    /// waiting. Between passes the loop sleeps until the next message arrives
    /// instead of spinning: nothing a pass tests can change without a message
    /// (a received byte, a timer, a click).
    template <class Pass>
    void Wait(toolkit::TTimer* timer, Pass&& pass) {
        toolkit::TApplication& app = toolkit::Application();
        app.ProcessMessages();
        for (;;) {
            comm_.ThrowPendingError();
            if (timer) timer->SetEnabled(true);
            if (!pass()) return;
            app.WaitForMessages();
        }
    }

    /// Writes bytes as one write; the count written is not looked at.
    void Send(std::span<const std::uint8_t> bytes);
    void Send(std::uint8_t byte);

    // The status door: every report goes through here, and the colour is
    // always set before the text, so that the listener hears each new text
    // with the colour it goes with.
    /// Colour, then text; visibility is left alone.
    void Report(toolkit::TColor color, const std::string& text);
    /// Colour, shown, then text: how an operation starts.
    void Show(toolkit::TColor color, const std::string& text);
    /// The text in the colour the panel has.
    void Say(const std::string& text);
    /// The colour alone, for the text that follows.
    void Tint(toolkit::TColor color) { status_.SetFontColor(color); }
    void SetStatusVisible(bool visible) { status_.SetVisible(visible); }
    /// The text the panel shows.
    const std::string& StatusText() const { return status_.Caption(); }
    /// A step failed when the status font colour is exactly clRed.
    bool StepFailed() const { return status_.FontColor() == toolkit::clRed; }
    /// Who hears each new status text (the headless front ends); none for
    /// the window.
    void SetStatusListener(StatusListener* listener) { listener_ = listener; }

private:
    serial::TComm& comm_;
    toolkit::TTimer& timer1_;
    toolkit::TTimer& timer2_;
    toolkit::TPanel& status_;
    StatusListener* listener_ = nullptr;
};

/// Leaves Timer1 disabled and OpDone at 0 when an error ends an operation
/// early, so that no late "TimeOut" paints over the error.
class OperationCleanup {
public:
    explicit OperationCleanup(LineSession& line) : line_(line), exceptions_(std::uncaught_exceptions()) {}
    ~OperationCleanup() {
        if (std::uncaught_exceptions() > exceptions_) {
            line_.Timer1().SetEnabled(false);
            line_.OpDone = 0;
        }
    }
    OperationCleanup(const OperationCleanup&) = delete;
    OperationCleanup& operator=(const OperationCleanup&) = delete;

private:
    LineSession& line_;
    int exceptions_;
};

}  // namespace protocol
