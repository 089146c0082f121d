// Program entry. Without arguments: the window titled "ZIZODU1Z". With
// --port and --file: the same window and handlers, headless, for a bench.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/Headless.h"
#include "app/PortDoctor.h"
#include "app/RAVezo1rU.h"
#include "ravezo1r/Version.h"
#include "toolkit/Application.h"

namespace {

constexpr const char* kUsage = R"(usage: ravezo1r                       open the download window
       ravezo1r --port PORT --file IMAGE [--repeat N] [--trace FILE|-]
       ravezo1r --list-ports
       ravezo1r --help

The window: choose the reader's port, press "Load File" to pick a raw firmware
image (1 ... 262144 bytes) and "Auto Run" to download it.

Headless download (the same window and handlers on Qt's offscreen platform):
  --port PORT     COM1 ... COM16 (any case), picked as in the port list, or a
                  device path such as /dev/ttyUSB0
  --file IMAGE    the image, loaded as "Load File" loads it
  --repeat N      downloads to run: "Continue?" is answered Yes until N have
                  run, then No (default 1)
  --trace FILE    write every byte written and received, with time stamps, in
                  hex and text; "-" for standard output
  Prints one line per status change ("ok" or "fail" for blue or red), the
  gauge a few times a second, and every error box as "error: TEXT".
  Exit codes: 0 every download ended with "Download Complete"; 1 a step
  ended in a red status; 2 bad usage; 3 an error box ended it (port or file).

  --list-ports    COM1 ... COM16: the device each resolves to, whether it
                  exists, what it is, whether you may open it and who holds it

Ports: COMn opens /dev/ttyS<n-1>, or the device named by the environment
variable RAVEZO1R_COM<n> (for example RAVEZO1R_COM4=/dev/ttyUSB0).
)";

int Usage(const std::string& problem) {
    std::cerr << "ravezo1r: " << problem << "\n\n" << kUsage;
    return headless::kExitUsage;
}

bool ParseCount(const char* text, int& value) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < 1 || n > 1000000) return false;
    value = static_cast<int>(n);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything else is parsed or set up: help2man and package
    // tools ask it on machines without a display or a port.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "ravezo1r " << kToolVersion << '\n';
        return 0;
    }
    headless::Options options;
    bool headlessRun = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--list-ports") {
            headless::ListPorts(std::cout);
            return 0;
        } else if (arg == "--port" && hasValue) {
            options.port = argv[++i];
            headlessRun = true;
        } else if (arg == "--file" && hasValue) {
            options.file = argv[++i];
            headlessRun = true;
        } else if (arg == "--repeat" && hasValue) {
            if (!ParseCount(argv[++i], options.repeat)) return Usage("--repeat takes a whole number from 1");
            headlessRun = true;
        } else if (arg == "--trace" && hasValue) {
            options.trace = argv[++i];
            headlessRun = true;
        } else {
            return Usage("unknown or incomplete argument '" + arg + "'");
        }
    }
    if (headlessRun && (options.port.empty() || options.file.empty()))
        return Usage("a headless download needs both --port and --file");

    // The headless front end needs no display.
    if (headlessRun) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    toolkit::TApplication application(argc, argv);
    application.SetTitle("ZIZODU1Z");
    if (headlessRun) return headless::Run(options, std::cout);
    TForm1 form;
    return application.Run(form);
}
