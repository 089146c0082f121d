/*
 * Runs the station window with stop signals read as data from a descriptor. StopSignals blocks
 * them and opens the signalfd; Run watches that descriptor in the event loop and hands each signal
 * to the window, so its StopSignals must outlive the call.
 */
#include "station/window/WindowStation.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

namespace station::window {

StopSignals::StopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    ::sigprocmask(SIG_BLOCK, &stops, &original_);
    // A signalfd delivers only signals that are blocked, hence the mask first.
    fd_ = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals() {
    if (fd_ >= 0) ::close(fd_);
    ::sigprocmask(SIG_SETMASK, &original_, nullptr);
}

int Run(const WindowRequest& request, StopSignals& stops) {
    StationWindow window;
    window.SetSignalMask(stops.Original());
    int code = 0;
    bool closed = false;
    QObject::connect(&window, &StationWindow::Closed, [&](int c) {
        code = c;
        closed = true;
        QCoreApplication::exit(c);
    });
    QSocketNotifier notifier(stops.Fd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info{};
        // Drains everything pending; the descriptor is non-blocking, so the read that finds
        // nothing fails and ends the loop instead of stalling the window.
        while (::read(stops.Fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            window.Interrupt(static_cast<int>(info.ssi_signo));
    });
    window.show();
    if (request.job)
        window.OpenJob(*request.job, request.trace);
    else if (request.setup)
        window.Open(*request.setup);
    else
        window.ShowSetupPanel(request.verify);
    if (closed) return code;
    return QApplication::exec();
}

}  // namespace station::window
