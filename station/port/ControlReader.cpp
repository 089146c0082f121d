/*
 * Turns the bytes of a pipe into control messages, one for each line ended by a newline. ReadStart
 * waits for the first line and hands back what it read beyond it; given to a ControlReader as its
 * pending text, those bytes are not lost. From then on Qt's event loop calls Read, which appends
 * to the buffer that TakePending empties.
 */
#include "station/port/ControlReader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "station/wire/Codec.h"

namespace station::port {

ControlReader::ControlReader(int fd, std::string pending) : fd_(fd), pending_(std::move(pending)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
}

ControlReader::~ControlReader() = default;

void ControlReader::TakePending() {
    // Takes the whole lines in order and keeps an unfinished one for the next read: of "a\nb\nc",
    // a and b are decoded and "c" stays.
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, end);
        // Removed before OnMessage runs, so that a handler that calls back into here does not meet
        // the same line again.
        pending_.erase(0, end + 1);
        const wire::Decoded<wire::ControlMessage> message = wire::DecodeControl(line);
        if (!message.value) {
            std::cerr << "ignored a message of the station: " << message.problem << '\n';
            continue;
        }
        if (OnMessage) OnMessage(*message.value);
    }
}

void ControlReader::Read() {
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // The supervisor is gone; its death stops this process as SIGTERM does.
        notifier_->setEnabled(false);
        return;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    TakePending();
}

std::optional<wire::Start> ReadStart(int fd, std::string& rest, std::string& problem) {
    std::string read;
    std::size_t end;
    while ((end = read.find('\n')) == std::string::npos) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A descriptor that is already non-blocking is waited on without a time limit instead of
        // being read in a busy loop.
        if (n < 0 && errno == EAGAIN) {
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, -1);
            continue;
        }
        if (n <= 0) {
            problem = n == 0 ? "the station's control pipe ended before its first message"
                             : std::string("cannot read the station's control pipe: ") + std::strerror(errno);
            return std::nullopt;
        }
        read.append(buffer, static_cast<std::size_t>(n));
    }
    // With "a\nb" read, end is 1 and rest becomes "b".
    rest = read.substr(end + 1);
    const wire::Decoded<wire::ControlMessage> message = wire::DecodeControl(read.substr(0, end));
    if (!message.value) {
        problem = "the station's first message cannot be read: " + message.problem;
        return std::nullopt;
    }
    if (const auto* start = std::get_if<wire::Start>(&*message.value)) return *start;
    problem = std::string("the station's first message is \"") + wire::KindOf(*message.value) + "\", not \"start\"";
    return std::nullopt;
}

}  // namespace station::port
