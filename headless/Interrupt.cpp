/*
 * Ends the process from a signal handler callback, in a fixed order that finishes with the exit
 * code last_ returned.
 */
#include "headless/Interrupt.h"

#include <csignal>
#include <cstdlib>
#include <utility>

#include "toolkit/Application.h"

namespace headless {

Interrupt::Interrupt(serial::TComm& port, std::function<int(int signal)> last)
    : port_(port), last_(std::move(last)), watcher_({SIGINT, SIGTERM, SIGHUP}) {
    watcher_.OnSignal = [this](int signal) { Stop(signal); };
}

void Interrupt::Stop(int signal) {
    port_.Close();
    const int code = last_(signal);
    toolkit::Application().RemovePrivateDir();
    // _Exit runs no destructors, so whatever needs releasing must be done above.
    std::_Exit(code);
}

}  // namespace headless
