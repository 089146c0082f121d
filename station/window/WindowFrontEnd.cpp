/*
 * Runs the station window from opening to exit code. Run wires up the output streams, signals and
 * the two name prompts before it opens anything, since opening may already need them. A job is
 * preferred to a setup, a setup to the policy's list, and the setup panel is what remains.
 */
#include "station/window/WindowFrontEnd.h"

#include <signal.h>

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

#include "station/OutputWriter.h"
#include "station/Supervisor.h"
#include "toolkit/SignalWatcher.h"

namespace station::window {
namespace {

// The summary waits this long at most for a terminal that takes no output.
constexpr std::chrono::milliseconds kLastOutputWait{2000};

}  // namespace

int Run(const WindowRequest& request) {
    // The window, too, never waits on a terminal it was started from.
    OutputWriter output;
    // Declared after the output so that it is destroyed first, while the streams it was given
    // still exist.
    StationWindow window;
    window.SetSummaryStream(output.Out());
    window.SetErrorStream(output.Err());
    int code = 0;
    bool closed = false;
    QObject::connect(&window, &StationWindow::Closed, [&](int c) {
        code = c;
        closed = true;
        QCoreApplication::exit(c);
    });
    toolkit::SignalWatcher stops({SIGINT, SIGTERM, SIGHUP});
    stops.OnSignal = [&](int signal) { window.Interrupt(signal); };
    window.SetOperator(request.operatorName);
    window.SetPolicy(request.policy);
    window.AskOperator = [&window]() -> std::optional<QString> {
        bool ok = false;
        const QString name = QInputDialog::getText(&window, "Operator", "Scan your badge or type your name:",
                                                   QLineEdit::Normal, {}, &ok);
        // Cancel gives no value, while OK on an empty field gives an empty name; the window can
        // tell the two apart.
        if (!ok) return std::nullopt;
        return name;
    };
    window.AskTechnician = [&window](std::size_t index) -> std::optional<QString> {
        const std::string fixture = window.Station() ? window.Station()->Model().Fixtures().at(index).Name() : std::string();
        bool ok = false;
        const QString name = QInputDialog::getText(
            &window, "Release " + QString::fromStdString(fixture),
            "The fixture is locked out after failing units.\nTechnician: scan your badge or type your name:",
            QLineEdit::Normal, {}, &ok);
        if (!ok) return std::nullopt;
        return name;
    };
    window.show();
    if (request.job)
        window.OpenJob(*request.job, request.trace);
    else if (request.setup)
        window.Open(*request.setup);
    else if (request.policy)
        window.ShowApprovedJobs();
    else
        window.ShowSetupPanel(request.verify);
    // An exit() called before the event loop runs has no effect, so a window that closed while
    // opening must not enter exec(), which would wait on.
    const int exit = closed ? code : QApplication::exec();
    // Only after the loop has ended, so the closing summary is included.
    output.Drain(kLastOutputWait);
    return exit;
}

}  // namespace station::window
