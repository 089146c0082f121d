// reader-sim: the simulated reader as a program, for the demo and for trying
// the tool without hardware.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ravezo1r/Version.h"
#include "sim/ReaderSim.h"
#include "sim/SimOptions.h"
#include "sim/UnitPlayer.h"

namespace {

constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "reader-sim " << kToolVersion << '\n';
        return 0;
    }
    sim::SimCommandLine commandLine;
    try {
        commandLine = sim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& error) {
        std::cerr << "reader-sim: " << error.what() << "\n(see reader-sim --help)\n";
        return kUsageError;
    }
    if (commandLine.help) {
        std::cout << sim::kUsage;
        return 0;
    }

    // Blocked before the serving thread exists, so it inherits the mask and
    // the signals reach only sigwait() below; the sim's destructor then
    // removes the link on the way out.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        sim::ReaderSim reader(commandLine.options);
        reader.SetLog([](const std::string& line) {
            std::cout << line << std::endl;  // flushed: someone is watching
        });
        for (const auto& [request, behaviour] : commandLine.behaviours)
            reader.Set(request, behaviour);
        for (const auto& [n, behaviour] : commandLine.blockBehaviours)
            reader.SetBlock(n, behaviour);
        if (!commandLine.link.empty()) reader.Link(commandLine.link);
        std::cout << "reader-sim: slave " << reader.SlavePath();
        if (!commandLine.link.empty()) std::cout << ", link " << commandLine.link;
        std::cout << (commandLine.options.lineRate ? ", line rate " : ", no line rate")
                  << (commandLine.options.lineRate ? std::to_string(commandLine.options.baud) : "")
                  << std::endl;
        if (commandLine.flood) reader.SetFlood(true);
        if (!commandLine.inject.empty()) reader.Inject(commandLine.inject);
        std::unique_ptr<sim::UnitPlayer> units;
        if (commandLine.units > 0) {
            sim::UnitOptions play;
            play.units = commandLine.units;
            play.gap = std::chrono::milliseconds(commandLine.gapMs);
            play.silentGap = commandLine.silentGap;
            play.link = commandLine.link;
            play.restoreBehaviours = [&commandLine](sim::ReaderSim& r) {
                for (const auto& [request, behaviour] : commandLine.behaviours) r.Set(request, behaviour);
                for (const auto& [n, behaviour] : commandLine.blockBehaviours) r.SetBlock(n, behaviour);
            };
            play.log = [](const std::string& line) { std::cout << "reader-sim: " << line << std::endl; };
            units = std::make_unique<sim::UnitPlayer>(reader, play);
        }

        int received = 0;
        sigwait(&stopSignals, &received);
        units.reset();
        std::cout << "reader-sim: stopped by signal " << received << std::endl;
        if (commandLine.options.lineRate) {
            const sim::ReaderSim::Lateness late = reader.OutputLateness();
            std::cout << "reader-sim: " << late.writes
                      << " writes, late against the line by median " << late.median.count()
                      << " us, 99 % within " << late.p99.count() << " us, worst "
                      << late.worst.count() << " us" << std::endl;
        }
    } catch (const std::exception& error) {
        std::cerr << "reader-sim: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
