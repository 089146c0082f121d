#include "station/window/WindowFrontEnd.h"

#include <signal.h>

#include <QApplication>

#include "toolkit/SignalWatcher.h"

namespace station::window {

int Run(const WindowRequest& request) {
    StationWindow window;
    int code = 0;
    bool closed = false;
    QObject::connect(&window, &StationWindow::Closed, [&](int c) {
        code = c;
        closed = true;
        QCoreApplication::exit(c);
    });
    toolkit::SignalWatcher stops({SIGINT, SIGTERM, SIGHUP});
    stops.OnSignal = [&](int signal) { window.Interrupt(signal); };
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
