#pragma once
// Where every command of the service passes, whether it came over HTTP or
// the control port: who may give it (the station's token; beyond loopback
// only over TLS), the station's answer, and the log line of one taken (with
// its peer, never the token).
#include <optional>
#include <string>
#include <string_view>

#include "station/StationCommand.h"
#include "station/service/ServiceSource.h"
#include "station/service/Token.h"

namespace station::service {

/// A unit's identity as a command may give it: 1 to 64 visible ASCII
/// characters (no space), so that it reads the same in a line, a record and
/// a URL.
bool ValidUnit(std::string_view unit);

/// Why a command is not even tried.
enum class Access {
    Granted,
    NoToken,      // "unauthorized"
    WrongToken,   // "unauthorized"
    ReadingOnly,  // "tls-required": the service listens beyond loopback without TLS
};

class CommandDesk {
public:
    /// `token`: the station's (none: every command refused, as reading only).
    /// `readingOnly`: the service listens beyond loopback without TLS.
    CommandDesk(ServiceSource& source, const Token* token, bool readingOnly)
        : source_(source), token_(token), readingOnly_(readingOnly) {}

    bool ReadingOnly() const { return readingOnly_ || !token_; }
    /// Whether `offered` (none: no token given) lets its sender command. The
    /// token is not looked at when reading only: it may have crossed a
    /// network in the clear.
    Access Check(std::optional<std::string_view> offered) const;
    /// The refusal's code and text for `access` (not Granted).
    static CommandAnswer Refusal(Access access);

    /// Hands `command` to the station; one taken is logged as "`what` from
    /// `peer` (`via`)".
    CommandAnswer Run(const StationCommand& command, const std::string& what, const std::string& peer,
                      const char* via);

private:
    ServiceSource& source_;
    const Token* token_;
    bool readingOnly_;
};

}  // namespace station::service
