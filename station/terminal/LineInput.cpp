/*
 * Cuts the bytes arriving on a descriptor into lines on Qt's event loop. The notifier calls Read,
 * which empties the descriptor and hands over each finished line. pending_ and dropping_ carry an
 * unfinished line from one call to the next.
 */
#include "station/terminal/LineInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace station::terminal {

LineInput::LineInput(int fd, QObject* parent) : QObject(parent), fd_(fd) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Read(); });
}

// Defined here, where QSocketNotifier is a complete type, as unique_ptr needs to delete it.
LineInput::~LineInput() = default;

void LineInput::Read() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {  // the end of the input (or it failed): nothing more comes
            // At the end of input the descriptor stays readable, so the notifier would fire
            // without end.
            notifier_->setEnabled(false);
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
                if (!dropping_ && OnLine) OnLine(pending_);
                pending_.clear();
                dropping_ = false;
            } else if (!dropping_) {
                pending_ += c;
                // A '\r' counts too: 4096 characters fit, the 4097th drops the line and reports it
                // once.
                if (pending_.size() > kMostInputLine) {
                    pending_.clear();
                    dropping_ = true;
                    if (OnTooLong) OnTooLong();
                }
            }
        }
    }
}

}  // namespace station::terminal
