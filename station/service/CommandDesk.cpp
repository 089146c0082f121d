/*
 * Decides whether a sender may command the station and passes the command on. Check yields an
 * Access, Refusal turns one that is not Granted into an answer, and Run looks at no token itself,
 * so its caller must have settled the access first.
 */
#include "station/service/CommandDesk.h"

#include "toolkit/TerminalText.h"

namespace station::service {

bool ValidUnit(std::string_view unit) {
    if (unit.empty() || unit.size() > 64) return false;
    // A byte from 0x80 up is refused whether char is signed (negative, so below 0x21) or unsigned
    // (above 0x7E).
    for (const char c : unit)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

Access CommandDesk::Check(std::optional<std::string_view> offered) const {
    // Comes first because ReadingOnly is also true for a null token_, which the last line
    // dereferences.
    if (ReadingOnly()) return Access::ReadingOnly;
    if (!offered) return Access::NoToken;
    return token_->Matches(*offered) ? Access::Granted : Access::WrongToken;
}

CommandAnswer CommandDesk::Refusal(Access access) {
    switch (access) {
        case Access::Granted: break;
        case Access::NoToken: return {false, "unauthorized", "a command needs the station's token"};
        case Access::WrongToken: return {false, "unauthorized", "that is not the station's token"};
        case Access::ReadingOnly:
            return {false, "tls-required",
                    "this service listens beyond loopback without TLS: it serves reading only"};
    }
    return {false, "unauthorized", "a command needs the station's token"};
}

CommandAnswer CommandDesk::Run(const StationCommand& command, const std::string& what, const std::string& peer,
                               const char* via) {
    CommandAnswer answer = source_.Command(command);
    if (answer.taken) source_.Log("command " + toolkit::Printable(what) + " from " + peer + " (" + via + ")");
    return answer;
}

}  // namespace station::service
