// reader-sim: the simulated reader as a program, for the demo and for trying
// the tool without hardware.
#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ravezo1r/Version.h"
#include "sim/ReaderSim.h"
#include "sim/SimOptions.h"
#include "sim/UnitPlayer.h"

namespace {

constexpr int kUsageError = 2;

// A JSON string whose characters are the bytes of `bytes`, one each: a
// reader's answer may be any bytes, and a reader of the file gets them back
// exactly by taking every character's code (0..255) as a byte.
std::string JsonBytes(const std::string& bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            std::array<char, 8> escape{};
            std::snprintf(escape.data(), escape.size(), "\\u%04X", byte);
            out += escape.data();
        }
    }
    return out + '"';
}

// One line for a program (the bench) to read in place of the log: the
// lateness figures and what the reader answered to every block.
// Seconds from `origin` to `at`, three decimals.
std::string Seconds(std::chrono::steady_clock::time_point origin, std::chrono::steady_clock::time_point at) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(at - origin).count());
    return text;
}

// What the unit held at a completed download (the application-mode
// request): ,"stored_sha256":...,"stored_size":..., both null without one.
std::string StoredJson(const sim::Exchange* completed) {
    if (!completed || !completed->storedSize) return ",\"stored_sha256\":null,\"stored_size\":null";
    return ",\"stored_sha256\":\"" + completed->storedSha256 + "\",\"stored_size\":" +
           std::to_string(*completed->storedSize);
}

// Each unit the player served, as the reader saw it: when it arrived, when
// its boot loader was asked for, and when its download completed (the
// application-mode request), in seconds from the first unit's arrival, and
// what it held then.
std::string UnitsJson(const sim::ReaderSim& reader, const std::vector<std::chrono::steady_clock::time_point>& arrivals) {
    const std::vector<sim::Exchange> exchanges = reader.Exchanges();
    std::string json = ",\"units\":[";
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const auto until = i + 1 < arrivals.size() ? arrivals[i + 1] : std::chrono::steady_clock::time_point::max();
        std::optional<std::chrono::steady_clock::time_point> bootLoader;
        const sim::Exchange* completed = nullptr;
        for (const sim::Exchange& e : exchanges) {
            if (e.at < arrivals[i] || e.at >= until) continue;
            if (e.request == sim::Request::BootLoader && !bootLoader) bootLoader = e.at;
            if (e.request == sim::Request::AppMode && bootLoader && !completed) completed = &e;
        }
        json += (i ? "," : "") + std::string("{\"arrived\":") + Seconds(arrivals.front(), arrivals[i]) +
                ",\"boot_loader\":" + (bootLoader ? Seconds(arrivals.front(), *bootLoader) : "null") +
                ",\"completed\":" + (completed ? Seconds(arrivals.front(), completed->at) : "null") +
                StoredJson(completed) + "}";
    }
    return json + "]";
}

std::string StatsLine(const sim::ReaderSim& reader, const sim::Options& options, int stopSignal,
                      const std::vector<std::chrono::steady_clock::time_point>& arrivals) {
    const sim::ReaderSim::Lateness late = reader.OutputLateness();
    std::string line = "{\"signal\":" + std::to_string(stopSignal) +
                       ",\"line_rate\":" + (options.lineRate ? "true" : "false") +
                       ",\"baud\":" + std::to_string(options.baud) +
                       ",\"writes\":" + std::to_string(late.writes) +
                       ",\"median_us\":" + std::to_string(late.median.count()) +
                       ",\"p99_us\":" + std::to_string(late.p99.count()) +
                       ",\"worst_us\":" + std::to_string(late.worst.count()) + ",\"blocks\":[";
    bool first = true;
    for (const sim::Exchange& exchange : reader.Exchanges()) {
        if (exchange.request != sim::Request::Block) continue;
        line += first ? "" : ",";
        first = false;
        line += "{\"index\":" + std::to_string(exchange.block) +
                ",\"size\":" + std::to_string(exchange.bytes.size()) +
                ",\"answer\":" + JsonBytes(exchange.answer) + "}";
    }
    line += "]";
    if (!arrivals.empty()) return line + UnitsJson(reader, arrivals) + "}\n";
    // One unit: what it held at its last completed download.
    const std::vector<sim::Exchange> exchanges = reader.Exchanges();
    const auto last = std::find_if(exchanges.rbegin(), exchanges.rend(),
                                   [](const sim::Exchange& e) { return e.request == sim::Request::AppMode; });
    line += StoredJson(last == exchanges.rend() ? nullptr : &*last);
    return line + "}\n";
}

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

    // Opened now, so that a path it cannot write fails at the start rather
    // than unseen at the end.
    std::ofstream stats;
    if (!commandLine.stats.empty()) {
        stats.open(commandLine.stats, std::ios::out | std::ios::trunc);
        if (!stats) {
            std::cerr << "reader-sim: --stats " << commandLine.stats << ": " << std::strerror(errno) << '\n';
            return 1;
        }
    }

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
        std::mutex arrivalsMutex;
        std::vector<std::chrono::steady_clock::time_point> arrivals;
        if (commandLine.units > 0) {
            arrivals.push_back(std::chrono::steady_clock::now());  // the first unit is there from the start
            sim::UnitOptions play;
            play.units = commandLine.units;
            play.gap = std::chrono::milliseconds(commandLine.gapMs);
            play.silentGap = commandLine.silentGap;
            play.restoreBehaviours = [&commandLine](sim::ReaderSim& r) {
                for (const auto& [request, behaviour] : commandLine.behaviours) r.Set(request, behaviour);
                for (const auto& [n, behaviour] : commandLine.blockBehaviours) r.SetBlock(n, behaviour);
            };
            play.log = [&](const std::string& line) {
                if (line.size() >= 7 && line.compare(line.size() - 7, 7, "arrives") == 0) {
                    std::lock_guard<std::mutex> lock(arrivalsMutex);
                    arrivals.push_back(std::chrono::steady_clock::now());
                }
                std::cout << "reader-sim: " << line << std::endl;
            };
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
        if (stats.is_open()) {
            std::lock_guard<std::mutex> lock(arrivalsMutex);
            stats << StatsLine(reader, commandLine.options, received, arrivals);
            stats.close();
            if (!stats) {
                std::cerr << "reader-sim: --stats " << commandLine.stats << ": write failed\n";
                return 1;
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "reader-sim: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
