/*
 * Moves bytes between the port and ReplyText, and passes status changes to the panel and its
 * listener. Received and TimedOut change the state that a running Wait tests on its next pass.
 */
#include "protocol/LineSession.h"

#include <algorithm>
#include <vector>

namespace protocol {

void LineSession::Received(int count) {
    std::vector<char> scratch(static_cast<std::size_t>(comm_.ReadBufSize()), '\0');
    const int wanted = std::min(count, static_cast<int>(scratch.size()));
    const int n = comm_.Read(scratch.data(), wanted);
    if (n > 0) {
        // With 65530 bytes already held, room is 6, so a read of 10 keeps the first 6 and drops 4.
        const std::size_t room = kReplyTextCap - std::min(kReplyTextCap, ReplyText.size());
        ReplyText.append(scratch.data(), std::min(room, static_cast<std::size_t>(n)));
    }
    toolkit::Application().ProcessMessages();
}

void LineSession::TimedOut() {
    OpDone = 1;
    Report(toolkit::clRed, "TimeOut");
}

void LineSession::Send(std::span<const std::uint8_t> bytes) {
    comm_.Write(bytes.data(), static_cast<int>(bytes.size()));
}

void LineSession::Send(std::uint8_t byte) { comm_.Write(&byte, 1); }

void LineSession::Report(toolkit::TColor color, const std::string& text) {
    status_.SetFontColor(color);
    Say(text);
}

void LineSession::Show(toolkit::TColor color, const std::string& text) {
    status_.SetFontColor(color);
    status_.SetVisible(true);
    Say(text);
}

void LineSession::Say(const std::string& text) {
    // An unchanged text returns here, so a change of colour alone does not reach the listener.
    if (text == status_.Caption()) return;
    status_.SetCaption(text);
    if (listener_) listener_->StatusShown(text, StepFailed());
}

}  // namespace protocol
