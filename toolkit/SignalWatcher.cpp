/*
 * Carries signals from the handler to the event loop through a pipe: the handler writes one byte
 * per signal, and the notifier on the read end calls Drain, which passes each byte to OnSignal.
 */
#include "toolkit/SignalWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace toolkit {
namespace {

int signalPipe = -1;  // write end, for the handler

extern "C" void OnProcessSignal(int signal) {
    // The handler may interrupt code that is about to read errno, and write() can change it.
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    if (signalPipe >= 0 && ::write(signalPipe, &number, 1) < 0) {
        // The pipe is full: an earlier signal is already on its way.
    }
    errno = saved;
}

}  // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> numbers) : signals_(numbers) {
    // Non-blocking at both ends: a full pipe cannot hang the handler, and Drain's loop ends when
    // the pipe is empty.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalPipe = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = OnProcessSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Installed last, when the pipe and its reader are ready.
    for (int signal : signals_) ::sigaction(signal, &action, nullptr);
}

SignalWatcher::~SignalWatcher() {
    // The handlers go first, so that none writes to a closed descriptor.
    for (int signal : signals_) ::signal(signal, SIG_DFL);
    signalPipe = -1;
    notifier_.reset();
    for (int fd : pipe_) {
        if (fd >= 0) ::close(fd);
    }
}

void SignalWatcher::Drain() {
    unsigned char numbers[64];
    for (ssize_t n; (n = ::read(pipe_[0], numbers, sizeof numbers)) > 0;)
        for (ssize_t i = 0; i < n; ++i)
            if (OnSignal) OnSignal(numbers[i]);
}

void OpenMissingStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

}  // namespace toolkit
