/*
 * Received bytes collect in ReplyText and two timer events raise the flags that waits test, while
 * progress shows on a panel whose font colour doubles as the failure signal.
 */
#include "serial/Link.h"

#include <algorithm>
#include <vector>

namespace serial {

void SetStatus(toolkit::TPanel& panel, toolkit::TColor color, const std::string& text) {
    panel.SetFontColor(color);
    panel.SetCaption(text);
}

void ShowStatus(toolkit::TPanel& panel, toolkit::TColor color, const std::string& text) {
    panel.SetFontColor(color);
    panel.SetVisible(true);
    panel.SetCaption(text);
}

bool StepFailed(const toolkit::TPanel& panel) { return panel.FontColor() == toolkit::clRed; }

void Comm1RxChar(TComm& comm, TLink& link, int count) {
    std::vector<char> scratch(static_cast<std::size_t>(comm.ReadBufSize()), '\0');
    const int wanted = std::min(count, static_cast<int>(scratch.size()));
    const int n = comm.Read(scratch.data(), wanted);
    if (n > 0) {
        // The inner min stops the unsigned subtraction from wrapping once the text reaches the
        // cap: with 65530 bytes held, room is 6 and a 10-byte read loses its last 4.
        const std::size_t room = kReplyTextCap - std::min(kReplyTextCap, link.ReplyText.size());
        link.ReplyText.append(scratch.data(), std::min(room, static_cast<std::size_t>(n)));
    }
    toolkit::Application().ProcessMessages();
}

void Timer1Timer(TLink& link, toolkit::TPanel& status) {
    link.OpDone = 1;
    // Red makes StepFailed true, so a time-out counts as a failed step.
    SetStatus(status, toolkit::clRed, "TimeOut");
}

void Timer2Timer(TLink& link) { link.PaceFlag = 1; }

}  // namespace serial
