/*
 * Encodes events and writes them to a descriptor until a write fails; from then on Send returns
 * false at once.
 */
#include "station/port/EventWriter.h"

#include <unistd.h>

#include <cerrno>

#include "station/wire/Codec.h"

namespace station::port {

bool EventWriter::Repeats(const wire::PortEvent& event) {
    if (const auto* change = std::get_if<wire::StateChanged>(&event)) {
        auto now = std::make_tuple(change->state, change->step, change->text);
        if (state_ == now) return true;
        state_ = std::move(now);
    }
    return false;
}

bool EventWriter::Send(const wire::PortEvent& event) {
    if (fd_ < 0) return false;
    // A repeat counts as sent, since false tells the caller that the supervisor is gone.
    if (Repeats(event)) return true;
    return Write(wire::Encode(event));
}

bool EventWriter::Write(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fd_ = -1;  // the supervisor is gone: the download goes on
            return false;
        }
        // After a write that took 60 of 100 bytes, the next pass offers the other 40.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace station::port
