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
    } else if (const auto* records = std::get_if<wire::RecordsWaiting>(&event)) {
        if (records->kept == kept_) return true;
        kept_ = records->kept;
    }
    return false;
}

void EventWriter::Send(const wire::PortEvent& event) {
    if (fd_ < 0 || Repeats(event)) return;
    Write(wire::Encode(event));
}

void EventWriter::Write(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fd_ = -1;  // the supervisor is gone: the download goes on
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace station::port
