#pragma once
// The writing end of a port's event pipe: each event encoded by the one
// codec (station/wire/Codec.h) and sent in one write(2), so that the
// supervisor never reads half an event. A supervisor that went away costs
// the port nothing: the download goes on, its events go nowhere.
#include <optional>
#include <string>
#include <tuple>

#include "station/wire/PortEvent.h"

namespace station::port {

class EventWriter {
public:
    /// Without a descriptor (-1) every call does nothing.
    explicit EventWriter(int fd) : fd_(fd) {}
    bool Active() const { return fd_ >= 0; }

    /// Sends `event`, except a state change that says the state, step and
    /// text of the last one again. False when it could not be sent: the
    /// supervisor is gone.
    bool Send(const wire::PortEvent& event);

private:
    bool Repeats(const wire::PortEvent& event);
    bool Write(const std::string& line);

    int fd_;
    std::optional<std::tuple<wire::FixtureState, std::optional<sequence::Step>, std::string>> state_;
};

}  // namespace station::port
