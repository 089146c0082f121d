// Program entry: the application titled "ZIZODU1Z" and its one window.
#include <cstring>
#include <iostream>

#include "app/RAVezo1rU.h"
#include "toolkit/Application.h"

namespace {

constexpr const char* kUsage =
    "usage: ravezo1r\n"
    "\n"
    "Opens the Tavik firmware download window. Choose the reader's port, press\n"
    "\"Load File\" to pick a raw firmware image (1 ... 262144 bytes) and \"Auto Run\"\n"
    "to download it.\n"
    "\n"
    "Ports: COMn opens /dev/ttyS<n-1>, or the device named by the environment\n"
    "variable RAVEZO1R_COM<n> (for example RAVEZO1R_COM4=/dev/ttyUSB0).\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        }
    }
    toolkit::TApplication application(argc, argv);
    application.SetTitle("ZIZODU1Z");
    TForm1 form;
    return application.Run(form);
}
