// Program entry. Without arguments: the window titled "ZIZODU1Z". With
// --port and --file: the same window and handlers, headless, for a bench.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Headless.h"
#include "app/RAVezo1rU.h"
#include "app/Station.h"
#include "app/Title.h"
#include "doctor/PortDoctor.h"
#include "ravezo1r/Version.h"
#include "toolkit/Application.h"
#include "toolkit/SignalWatcher.h"

namespace {

int UsageError(const std::string& problem) {
    std::cerr << "ravezo1r: " << problem << "\ntry 'ravezo1r --help'\n";
    return headless::kExitUsage;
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

}  // namespace

int main(int argc, char** argv) {
    // Started with standard descriptors closed (some supervisors do), the
    // port would become standard output and the status lines go to the reader.
    toolkit::OpenMissingStandardDescriptors();
    // A closed standard output (`| head`) must never stop a download.
    std::signal(SIGPIPE, SIG_IGN);

    const cli::Request request = cli::Parse(std::vector<std::string>(argv + 1, argv + argc));
    switch (request.action) {
        case cli::Action::Usage:
            return UsageError(request.problem);
        case cli::Action::Help:
            std::cout << cli::UsageText();
            return 0;
        case cli::Action::Version:
            std::cout << "ravezo1r " << kToolVersion << '\n';
            return 0;
        case cli::Action::ListPorts:
            doctor::ListPorts(std::cout);
            return 0;
        case cli::Action::Download:
            // Several ports or a station: a process per port, each one of
            // these again with a single --port.
            if (station::Supervised(request.download)) return station::Run(request.download, std::cout);
            // The headless front end needs no display.
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            break;
        case cli::Action::Window:
            if (!HasDisplay()) {
                std::cerr << "ravezo1r: no display: set DISPLAY, or give --port and --file for a download "
                             "without a window\n";
                return headless::kExitUsage;
            }
            break;
    }

    toolkit::TApplication application(argc, argv);
    application.SetTitle(kApplicationTitle);
    if (request.action == cli::Action::Download) return headless::Run(request.download, std::cout);
    return RunWindow(application, request.download.verify);
}
