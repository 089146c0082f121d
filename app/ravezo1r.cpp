// Program entry. Without arguments: the window titled "ZIZODU1Z". With
// --port and --file: the same window and handlers, headless, for a bench.
#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "headless/Session.h"
#include "form/RAVezo1rU.h"
#include "station/terminal/TerminalStation.h"
#include "station/window/WindowStation.h"
#include "app/TimerScale.h"
#include "form/Title.h"
#include "doctor/PortDoctor.h"
#include "ravezo1r/Version.h"
#include "toolkit/Application.h"
#include "toolkit/SignalWatcher.h"

namespace {

int UsageError(const std::string& problem) {
    std::cerr << "ravezo1r: " << problem << "\ntry 'ravezo1r --help'\n";
    return records::kExitUsage;
}

bool HasDisplay() {
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return true;
    }
    return false;
}

// The window's way out after SIGINT, SIGTERM or SIGHUP: the port closed as
// "Exit" would close it (exclusive flag cleared, settings as found, lock
// released), then at once, without unwinding the waits the signal came in.
int RunWindow(toolkit::TApplication& application, bool verify) {
    TForm1 form;
    form.VerifyDownload = verify;
    // The error box keeps its text; what the command line adds to the same
    // error (which device a COM name reaches, a group to join, who holds the
    // port) goes into its details, for an operator without a terminal.
    application.errorDetails = [&form](const std::exception& error) {
        std::string details;
        for (const std::string& hint : doctor::PortHints(form.Comm1.DeviceName(), error))
            details += (details.empty() ? "" : "\n") + hint;
        return details;
    };
    toolkit::SignalWatcher interrupts({SIGINT, SIGTERM, SIGHUP});
    interrupts.OnSignal = [&](int signal) {
        form.Comm1.Close();
        application.RemovePrivateDir();
        std::_Exit(128 + signal);
    };
    return application.Run(form);
}

// The station window: its signals are blocked before Qt starts a thread.
int RunStationWindow(const app::Request& request, int argc, char** argv) {
    if (!HasDisplay()) {
        std::cerr << "ravezo1r: no display: set DISPLAY, or run the station in a terminal without --window\n";
        return records::kExitUsage;
    }
    station::window::WindowRequest window;
    window.verify = request.download.verify;
    if (request.action == app::Action::Download) window.setup = station::window::StationSetup{request.download, {}, {}};
    if (request.action == app::Action::Job) {
        window.job = *request.job;
        window.trace = request.download.trace;
    }
    station::window::StopSignals stops;
    toolkit::TApplication application(argc, argv);
    application.SetTitle("Tavik station");
    return station::window::Run(window, stops);
}

}  // namespace

int main(int argc, char** argv) {
    app::TakeTestTimerScale();
    // Started with standard descriptors closed (some supervisors do), the
    // port would become standard output and the status lines go to the reader.
    toolkit::OpenMissingStandardDescriptors();
    // A station's ports are this program again, started through
    // /proc/self/exe: without this `ps`, `top` and the holder hints would
    // call them "exe".
    ::prctl(PR_SET_NAME, doctor::kProgramName);
    // A closed standard output (`| head`) must never stop a download.
    std::signal(SIGPIPE, SIG_IGN);
    // A record file at its size limit must fail the write (EFBIG), which is
    // said and kept, not kill the tool in the middle of a download.
    std::signal(SIGXFSZ, SIG_IGN);

    const app::Request request = app::Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (request.stationWindow && (request.action == app::Action::Download || request.action == app::Action::Window ||
                                  request.action == app::Action::Job))
        return RunStationWindow(request, argc, argv);
    switch (request.action) {
        case app::Action::Usage:
            return UsageError(request.problem);
        case app::Action::Help:
            std::cout << app::UsageText();
            return 0;
        case app::Action::Version:
            std::cout << "ravezo1r " << kToolVersion << '\n';
            return 0;
        case app::Action::ListPorts:
            doctor::ListPorts(std::cout);
            return 0;
        case app::Action::Download:
            // Several ports or a station: a process per port, each one of
            // these again with a single --port.
            if (station::Supervised(request.download)) return station::Run(request.download, std::cout);
            // The headless front end needs no display.
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            break;
        case app::Action::Job:
            return station::RunJob(*request.job, request.download, std::cout);
        case app::Action::Window:
            if (!HasDisplay()) {
                std::cerr << "ravezo1r: no display: set DISPLAY, or give --port and --file for a download "
                             "without a window\n";
                return records::kExitUsage;
            }
            break;
    }

    toolkit::TApplication application(argc, argv);
    application.SetTitle(kApplicationTitle);
    if (request.action == app::Action::Download) return headless::Run(request.download, std::cout);
    return RunWindow(application, request.download.verify);
}
