#pragma once
// SIGINT, SIGTERM and SIGHUP stop a headless run at once, wherever it is:
// the port is closed as a normal close does (exclusive flag cleared,
// settings as found, lock released), the run says its last words, and the
// program ends without unwinding the waits the signal came in.
#include <functional>

#include "serial/Comm.h"
#include "toolkit/SignalWatcher.h"

namespace headless {

class Interrupt {
public:
    /// `last` runs after the port is closed, with the signal's number, and
    /// returns the code to exit with.
    Interrupt(serial::TComm& port, std::function<int(int signal)> last);

private:
    [[noreturn]] void Stop(int signal);

    serial::TComm& port_;
    std::function<int(int)> last_;
    toolkit::SignalWatcher watcher_;
};

}  // namespace headless
