/*
 * Turns bytes from a file descriptor into control messages: a notifier calls Read from the Qt
 * event loop, Read collects text in pending_, and each full line that parses goes to OnMessage.
 */
#include "headless/ControlPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace headless {

ControlPipe::ControlPipe(int fd) : fd_(fd) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
}

ControlPipe::~ControlPipe() = default;

void ControlPipe::Read() {
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // A descriptor at end of file stays readable, so a notifier left on would fire endlessly.
    if (n <= 0) {
        // The supervisor is gone; its death stops this process as SIGTERM does.
        notifier_->setEnabled(false);
        return;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    // One read may bring several lines or part of one; an unfinished line waits in pending_ for
    // the next read.
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        const std::optional<records::ControlMessage> message = records::ParseControlMessage(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        if (message && OnMessage) OnMessage(*message);
    }
}

}  // namespace headless
