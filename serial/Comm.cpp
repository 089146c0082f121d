#include "serial/Comm.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "serial/PortFile.h"
#include "serial/PortName.h"
#include "toolkit/Application.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

// Sleep at least this long between looks at the output queue, so that a line
// held back by flow control is not polled in a tight loop.
constexpr std::chrono::milliseconds kMinDrainSleep{1};
constexpr int kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

int CeilMilliseconds(Clock::duration duration) {
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(duration).count());
}

}  // namespace

ECommError::ECommError(const std::string& text, int code)
    : toolkit::Exception(text + " (Error: " + std::to_string(code) + ") "),
      text_(text),
      code_(code) {}

// One session of an open port. The watcher is declared after the file so that
// it goes first: no notifier outlives its descriptor.
class TComm::Port {
public:
    enum class HangUp { None, Pending, Reported };

    std::unique_ptr<detail::PortFile> file;
    detail::LineSettings line;  // what the driver holds now
    std::unique_ptr<QSocketNotifier> watcher;
    HangUp hangUp = HangUp::None;
    std::optional<ECommError> pending;
};

TComm::TComm() = default;

TComm::~TComm() {
    Close();
}

void TComm::SetDeviceName(const std::string& name) {
    if (port_ && ResolveDevice(name) != port_->file->Path()) throw ECommError(kErrPortOpen, -1);
    deviceName_ = name;
}

void TComm::SetBaudRate(TBaudRate value) {
    if (value == baudRate_) return;
    baudRate_ = value;
    Reconfigure();
}

void TComm::SetDatabits(TDatabits value) {
    if (value == databits_) return;
    databits_ = value;
    Reconfigure();
}

void TComm::SetParity(TParity value) {
    if (value == parity_) return;
    parity_ = value;
    Reconfigure();
}

void TComm::SetStopbits(TStopbits value) {
    if (value == stopbits_) return;
    stopbits_ = value;
    Reconfigure();
}

void TComm::SetFlowControl(TFlowControl value) {
    if (value == flowControl_) return;
    flowControl_ = value;
    Reconfigure();
}

void TComm::SetReadBufSize(int bytes) {
    if (bytes == readBufSize_) return;
    if (port_) throw ECommError(kErrPortOpen, -1);
    readBufSize_ = bytes;
}

void TComm::SetWriteBufSize(int bytes) {
    if (bytes == writeBufSize_) return;
    if (port_) throw ECommError(kErrPortOpen, -1);
    writeBufSize_ = bytes;
}

void TComm::Reconfigure() {
    if (!port_) return;
    const detail::LineSettings line{baudRate_, databits_, parity_, stopbits_, flowControl_};
    port_->file->ApplyLine(line);
    port_->line = line;
}

void TComm::Open() {
    if (port_) throw ECommError(kErrPortOpen, -1);
    auto port = std::make_unique<Port>();
    port->line = {baudRate_, databits_, parity_, stopbits_, flowControl_};
    port->file = detail::PortFile::Open(ResolveDevice(deviceName_), port->line);
    wakeups_ = 0;
    if (toolkit::HasApplication()) {
        // The notifier lives on the user-interface thread, so received bytes
        // are reported only while that thread processes messages.
        port->watcher = std::make_unique<QSocketNotifier>(port->file->Fd(), QSocketNotifier::Read);
        QSocketNotifier* watcher = port->watcher.get();
        QObject::connect(watcher, &QSocketNotifier::activated, watcher,
                         [this, watcher] { OnLineActivity(watcher); });
    }
    port_ = std::move(port);
}

void TComm::Close() {
    if (!port_) return;
    StopWatching();
    port_.reset();
}

bool TComm::Enabled() const {
    return port_ != nullptr;
}

void TComm::StopWatching() {
    QSocketNotifier* watcher = port_->watcher.get();
    if (!watcher) return;
    watcher->setEnabled(false);
    // Inside OnRxChar the notifier is still emitting the signal that led
    // here; it may only go once control is back in the event loop.
    if (inRxEvent_)
        port_->watcher.release()->deleteLater();
    else
        port_->watcher.reset();
}

void TComm::OnLineActivity(QSocketNotifier* source) {
    ++wakeups_;
    if (!port_ || port_->watcher.get() != source || inRxEvent_) {
        // This session's notifier while its event runs, or one of a session
        // that the running OnRxChar closed and reopened: it waits until that
        // event has returned.
        source->setEnabled(false);
        return;
    }
    const int fd = port_->file->Fd();
    int count = 0;
    const bool unreadable = ::ioctl(fd, FIONREAD, &count) != 0;
    // Bytes that came before a hang-up are still handed over; the hang-up
    // itself is looked for only when there is nothing to read, which keeps
    // a syscall off the path from an answer to the next request.
    const bool hungUp = !unreadable && count <= 0 && HungUp();
    if (unreadable || hungUp) {
        // After an unplug the descriptor stays readable for ever; a notifier
        // left enabled would wake this thread hundreds of thousands of times
        // a second. Stop for good and let the next wait raise the error.
        const int code = hungUp ? EIO : errno;
        source->setEnabled(false);
        if (port_->hangUp == Port::HangUp::None) {
            port_->hangUp = Port::HangUp::Pending;
            port_->pending.emplace(kErrRead, code);
        }
        return;
    }
    if (count <= 0) return;

    // A handler that processes messages must not be entered again for the
    // bytes that arrive meanwhile: an activation during it disables the
    // notifier (above), and a later event reports those bytes. The notifier
    // is not switched off and on around every event, since that costs a
    // re-registration with the event loop between a block's answer and the
    // next block.
    inRxEvent_ = true;
    toolkit::Application().Dispatch([this, count] {
        if (OnRxChar) OnRxChar(*this, count);
    });
    inRxEvent_ = false;
    // The handler may have closed the port, or closed and reopened it: only
    // the notifier of the session open now is armed again.
    if (port_ && port_->watcher && port_->hangUp == Port::HangUp::None && !port_->watcher->isEnabled())
        port_->watcher->setEnabled(true);
}

bool TComm::HungUp() const {
    pollfd state{port_->file->Fd(), POLLIN | POLLOUT, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & kHangUpEvents) != 0;
}

void TComm::RaiseHangUp(const char* text, int code) {
    if (port_->watcher) port_->watcher->setEnabled(false);
    port_->hangUp = Port::HangUp::Reported;
    port_->pending.reset();
    throw ECommError(text, code);
}

void TComm::ThrowPendingError() {
    if (!port_ || !port_->pending) return;
    ECommError error = std::move(*port_->pending);
    port_->pending.reset();
    port_->hangUp = Port::HangUp::Reported;
    throw error;
}

void TComm::Trace(TraceDirection direction, const std::uint8_t* bytes, std::size_t count) const {
    if (OnTrace) OnTrace(direction, std::span<const std::uint8_t>(bytes, count));
}

int TComm::Write(const void* buffer, int count) {
    if (!port_) throw ECommError(kErrWrite, EBADF);
    if (count <= 0) return 0;
    const Clock::time_point deadline = Clock::now() + writeTimeout_;
    const int fd = port_->file->Fd();
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const auto total = static_cast<std::size_t>(count);
    const auto fail = [this](int code) {
        if (HungUp() && port_->hangUp != Port::HangUp::Reported) RaiseHangUp(kErrWrite, code);
        throw ECommError(kErrWrite, code);
    };

    std::size_t done = 0;
    while (done < total) {
        const ssize_t n = ::write(fd, bytes + done, total - done);
        if (n > 0) {
            Trace(TraceDirection::Out, bytes + done, static_cast<std::size_t>(n));
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) fail(errno);
        // The driver's queue is full: wait for room, up to the deadline.
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return -1;
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, CeilMilliseconds(left)) < 0 && errno != EINTR) fail(errno);
    }

    // Written is not sent: wait for the output queue to drain, sleeping for
    // the line time of what is still queued.
    const long bitsPerSecond = detail::BitsPerSecond(port_->line.baudRate);
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0) {
            if (errno == ENOTTY || errno == EINVAL) return count;  // cannot tell: no wait
            fail(errno);
        }
        if (queued <= 0) return count;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return -1;
        const auto lineTime = std::chrono::microseconds(static_cast<long long>(queued) *
                                                        kBitsPerByte * 1'000'000 / bitsPerSecond);
        const Clock::duration sleep = std::min<Clock::duration>(
            std::max<Clock::duration>(lineTime, kMinDrainSleep), deadline - now);
        std::this_thread::sleep_for(sleep);
    }
}

int TComm::Read(void* buffer, int count) {
    if (!port_) throw ECommError(kErrRead, EBADF);
    if (count <= 0) return 0;
    const int fd = port_->file->Fd();
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(count));
        if (n > 0) {
            Trace(TraceDirection::In, static_cast<const std::uint8_t*>(buffer),
                  static_cast<std::size_t>(n));
            return static_cast<int>(n);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        const int code = n < 0 ? errno : EIO;
        // With VMIN = 0 a read of 0 bytes is no proof of a hang-up; POLLHUP is.
        if (HungUp() && port_->hangUp != Port::HangUp::Reported) RaiseHangUp(kErrRead, code);
        if (n == 0) return 0;
        throw ECommError(kErrRead, code);
    }
}

}  // namespace serial
