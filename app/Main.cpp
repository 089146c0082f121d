// Program entry. Without arguments: the window titled "ZIZODU1Z". With
// --port and --file: the same window and handlers, headless, for a bench;
// with --station or several ports, a station of one process per port; with
// --window, the station's own window. app::Parse decides which.
#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/PolicyPath.h"
#include "app/StartPolicy.h"
#include "app/TimerScale.h"
#include "doctor/PortDoctor.h"
#include "form/RAVezo1rU.h"
#include "form/Title.h"
#include "headless/HeadlessRun.h"
#include "ravezo1r/Version.h"
#include "records/database/History.h"
#include "station/SerialRelease.h"
#include "station/policy/Policy.h"
#include "station/port/PortProcess.h"
#include "station/terminal/TerminalFrontEnd.h"
#include "station/window/WindowFrontEnd.h"
#include "toolkit/Application.h"
#include "toolkit/Dialogs.h"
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
int RunWindow(int argc, char** argv, bool verify) {
    if (!HasDisplay()) {
        std::cerr << "ravezo1r: no display: set DISPLAY, or give --port and --file for a download "
                     "without a window\n";
        return records::kExitUsage;
    }
    toolkit::TApplication application(argc, argv);
    application.SetTitle(kApplicationTitle);
    TForm1 form;
    form.VerifyDownload = verify;
    // The error box keeps its text; what the command line adds to the same
    // error (which device a COM name reaches, a group to join, who holds the
    // port) goes into its details, for an operator without a terminal.
    application.ErrorDetails = [&form](const std::exception& error) {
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

// A window refused by the station policy says why in a box as well: started
// from the desktop, nobody reads its standard error.
void ShowRefusal(int argc, char** argv, app::Mode mode, const std::string& problem) {
    const bool window = mode == app::Mode::Window || mode == app::Mode::StationWindow || mode == app::Mode::JobWindow;
    if (!window || !HasDisplay()) return;
    // Nobody sees a box on a screen of none (a test, a bench script).
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && (std::string(platform) == "offscreen" || std::string(platform) == "minimal")) return;
    toolkit::TApplication application(argc, argv);
    application.SetTitle(mode == app::Mode::Window ? kApplicationTitle : "Tavik station");
    application.Dialogs().MessageBox({"Not allowed on this station", problem, toolkit::TMsgButtons::Ok, toolkit::TMsgIcon::Stop, {}});
}

int RunDownload(int argc, char** argv, const records::RunOptions& options) {
    // The headless front end needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    toolkit::TApplication application(argc, argv);
    application.SetTitle(kApplicationTitle);
    return headless::Run(options, std::cout);
}

int RunStationWindow(int argc, char** argv, const app::Request& request,
                     const std::optional<station::policy::Policy>& policy) {
    if (!HasDisplay()) {
        std::cerr << "ravezo1r: no display: set DISPLAY, or run the station in a terminal without --window\n";
        return records::kExitUsage;
    }
    station::window::WindowRequest window;
    window.verify = request.download.verify;
    window.operatorName = request.download.operatorName;
    window.policy = policy;
    if (request.mode == app::Mode::StationWindow && !request.download.ports.empty())
        window.setup = station::window::StationSetup{request.download, {}, {}, {}, {}};
    if (request.mode == app::Mode::JobWindow) {
        window.job = *request.job;
        window.trace = request.download.trace;
    }
    toolkit::TApplication application(argc, argv);
    application.SetTitle("Tavik station");
    return station::window::Run(window);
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

    app::Request request = app::Parse(std::vector<std::string>(argv + 1, argv + argc));
    // What the bench PC's administrator allows, read once for the whole run
    // and handed to the front ends; a policy that cannot be trusted stops
    // everything it could speak of.
    std::optional<station::policy::Policy> policy;
    if (app::UnderPolicy(request.mode)) {
        std::string problem;
        policy = station::policy::ReadPolicy(app::PolicyPath(), problem);
        if (!problem.empty()) {
            std::cerr << "ravezo1r: " << problem << '\n';
            ShowRefusal(argc, argv, request.mode, problem);
            return records::kExitErrorBox;
        }
        if (policy) {
            if (const auto refused = app::ApplyPolicy(*policy, request)) {
                std::cerr << "ravezo1r: " << *refused << '\n';
                ShowRefusal(argc, argv, request.mode, *refused);
                return records::kExitErrorBox;
            }
        }
    }
    switch (request.mode) {
        case app::Mode::Usage: return UsageError(request.problem);
        case app::Mode::Help: std::cout << app::UsageText(); return 0;
        case app::Mode::Version: std::cout << "ravezo1r " << kToolVersion << '\n'; return 0;
        case app::Mode::ListPorts: doctor::ListPorts(std::cout); return 0;
        case app::Mode::ReleaseSerial:
            return station::ReleaseSerial(*request.job, *request.releaseSerial, std::cout, std::cerr);
        case app::Mode::History:
            return request.download.database
                       ? records::database::PrintHistoryFromDatabase({*request.download.database, {}}, *request.history,
                                                                      std::cout, std::cerr)
                       : records::database::PrintHistoryFromFile(*request.download.record, *request.history, std::cout,
                                                                 std::cerr);
        case app::Mode::Window: return RunWindow(argc, argv, request.download.verify);
        case app::Mode::Download: return RunDownload(argc, argv, request.download);
        case app::Mode::Station: return station::terminal::Run(request.download);
        case app::Mode::Job: return station::terminal::RunJob(*request.job, request.download, policy);
        case app::Mode::StationWindow:
        case app::Mode::JobWindow: return RunStationWindow(argc, argv, request, policy);
        case app::Mode::PortProcess: return station::port::Main(argc, argv);
    }
    return records::kExitUsage;
}
