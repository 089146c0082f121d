#include "station/Supervisor.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ravezo1r/Version.h"
#include "records/ChildEvent.h"
#include "records/Outcome.h"
#include "records/RecordFile.h"
#include "serial/PortName.h"
#include "station/ChildProcess.h"
#include "station/StationSummary.h"
#include "station/StationTable.h"

namespace station {
namespace {

struct Port {
    ChildProcess process;
    bool exited = false;
    int exitCode = 0;
    Clock::time_point start, lastEnd;
    double cycleSeconds = 0;  // the sum over the port's units
};

// Port n's process (from 1, in --port order). Several ports do not share a
// trace: each writes FILE.n.
std::vector<std::string> ChildArguments(const records::RunOptions& options, std::size_t n) {
    const std::string& port = options.ports[n - 1];
    std::vector<std::string> args{"ravezo1r", "--port", port, "--file", options.file};
    if (options.repeat != 1) args.insert(args.end(), {"--repeat", std::to_string(options.repeat)});
    if (options.trace)
        args.insert(args.end(),
                    {"--trace", options.ports.size() > 1 ? *options.trace + "." + std::to_string(n)
                                                         : *options.trace});
    if (options.verify) args.emplace_back("--verify");
    if (options.expectChecksum)
        args.insert(args.end(), {"--expect-checksum", *options.expectChecksum});
    if (options.expectSha256) args.insert(args.end(), {"--expect-sha256", *options.expectSha256});
    if (options.record) args.insert(args.end(), {"--record", *options.record});
    if (options.station) args.emplace_back("--station");
    args.insert(args.end(), {"--child-events", std::to_string(ChildProcess::kEventFd)});
    return args;
}

std::string HostName() {
    char host[256] = {};
    return ::gethostname(host, sizeof host - 1) == 0 ? host : "";
}

}  // namespace

bool Supervised(const records::RunOptions& options) {
    return options.childEvents < 0 &&
           (options.ports.size() > 1 || options.station || options.quiet);
}

int Run(const records::RunOptions& options, std::ostream& out) {
    // The summary's record line is checked first: a bench must not flash
    // units it cannot record (the ports check the same file for their lines).
    std::unique_ptr<records::RecordFile> record;
    if (options.record) {
        std::string reason;
        record = records::RecordFile::Open(*options.record, reason);
        if (!record) {
            out << "error: cannot open the record file " << *options.record << ": " << reason
                << '\n';
            return records::kExitErrorBox;
        }
    }
    sigset_t stops, original;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    ::sigprocmask(SIG_BLOCK, &stops, &original);
    const int stopSignals = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);

    const auto systemStart = std::chrono::system_clock::now();
    std::vector<Port> ports(options.ports.size());
    std::vector<PortView> views;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        PortView view;
        view.port = options.ports[i];
        view.device = serial::ResolveDevice(options.ports[i]);
        views.push_back(view);
    }
    const StationTable::Form form = options.quiet                  ? StationTable::Form::Quiet
                                    : ::isatty(STDOUT_FILENO) == 1 ? StationTable::Form::Table
                                                                   : StationTable::Form::Lines;
    StationTable table(out, form, views);

    for (std::size_t i = 0; i < ports.size(); ++i) {
        Port& port = ports[i];
        port.start = port.lastEnd = Clock::now();
        if (!port.process.Start(ChildArguments(options, i + 1), original)) {
            table.OnErrorLine(
                i, std::string("error: cannot start the port's process: ") + std::strerror(errno));
            port.exited = true;
            port.exitCode = records::kExitErrorBox;
            table.OnExit(i, port.exitCode, Clock::now());
        }
    }

    for (;;) {
        std::vector<pollfd> polls;
        std::vector<std::pair<std::size_t, LinePipe*>> owners;
        if (stopSignals >= 0) polls.push_back({stopSignals, POLLIN, 0});
        for (std::size_t i = 0; i < ports.size(); ++i) {
            for (LinePipe* pipe : {&ports[i].process.events, &ports[i].process.errors}) {
                if (pipe->fd < 0) continue;
                polls.push_back({pipe->fd, POLLIN, 0});
                owners.emplace_back(i, pipe);
            }
        }
        if (owners.empty()) break;
        const int timeout =
            form == StationTable::Form::Table ? static_cast<int>(kRedrawInterval.count()) : -1;
        if (::poll(polls.data(), polls.size(), timeout) < 0 && errno != EINTR) break;
        std::size_t at = 0;
        if (stopSignals >= 0) {
            if (polls[0].revents & POLLIN) {
                signalfd_siginfo info{};
                while (::read(stopSignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    for (const Port& port : ports) port.process.Signal(static_cast<int>(info.ssi_signo));
                }
            }
            at = 1;
        }
        for (std::size_t k = 0; k < owners.size(); ++k) {
            if (!(polls[at + k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto [index, pipe] = owners[k];
            Port& port = ports[index];
            if (pipe == &port.process.events) {
                pipe->Drain([&](const std::string& line) {
                    const auto event = records::ParseChildEvent(line);
                    if (!event) return;
                    const auto now = Clock::now();
                    if (event->kind == "result" && event->Result() &&
                        *event->Result() != sequence::Result::Interrupted) {
                        port.cycleSeconds += std::chrono::duration<double>(now - port.lastEnd).count();
                        port.lastEnd = now;
                    }
                    table.OnEvent(index, *event, now);
                });
            } else {
                pipe->Drain([&](const std::string& line) { table.OnErrorLine(index, line); });
            }
            if (port.process.PipesClosed() && !port.exited) {
                port.exited = true;
                port.exitCode = port.process.Reap();
                if (port.exitCode == ChildProcess::kExecFailed) port.exitCode = records::kExitErrorBox;
                table.OnExit(index, port.exitCode, Clock::now());
            }
        }
        table.Tick(Clock::now());
    }
    table.Flush();
    if (stopSignals >= 0) ::close(stopSignals);
    ::sigprocmask(SIG_SETMASK, &original, nullptr);

    Summary summary;
    summary.start = systemStart;
    summary.end = std::chrono::system_clock::now();
    // The units as the table counted them from the ports' events.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortView& view = table.Ports()[i];
        summary.ports.push_back({view.port, view.device, view.passed, view.failed, ports[i].cycleSeconds,
                                 ports[i].exitCode});
        summary.exitCode = records::WorseExit(summary.exitCode, ports[i].exitCode);
    }
    out << SummaryTable(summary);
    if (record) {
        std::string reason;
        if (!record->Append(SummaryJsonLine(summary, kToolVersion, HostName()), reason)) {
            out << "error: cannot write the record file " << *options.record << ": " << reason
                << '\n';
            summary.exitCode = records::WorseExit(summary.exitCode, records::kExitErrorBox);
        }
    }
    out << "exit " << summary.exitCode << '\n';
    out.flush();
    return summary.exitCode;
}

}  // namespace station
