/*
 * Turns control messages into their words on the pipe and back; parsing compares with WireName's
 * own words, so both directions share one spelling.
 */
#include "records/ControlMessage.h"

namespace records {

const char* WireName(ControlMessage message) {
    switch (message) {
        case ControlMessage::Hold: return "hold";
        case ControlMessage::Resume: return "resume";
        case ControlMessage::Finish: return "finish";
    }
    return "";
}

std::optional<ControlMessage> ParseControlMessage(std::string_view line) {
    // The match is exact, so the line must come without its newline; a message added to the enum
    // must join this list to be parsed.
    for (ControlMessage message : {ControlMessage::Hold, ControlMessage::Resume, ControlMessage::Finish})
        if (line == WireName(message)) return message;
    return std::nullopt;
}

}  // namespace records
