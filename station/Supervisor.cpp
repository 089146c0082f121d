#include "serial/PortName.h"
#include "station/Supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "records/ChildEvents.h"
#include "records/RunRecord.h"
#include "station/StationSummary.h"
#include "station/StationTable.h"
#include "ravezo1r/Version.h"
#include "serial/Comm.h"

namespace station {
namespace {

// The descriptor on which a port's process writes its events.
constexpr int kEventFd = 3;
constexpr int kExecFailed = 127;

int Rank(int code) {
    if (code > 128) return 4;
    if (code == records::kExitOk) return 0;
    if (code == records::kExitFailed) return 1;
    return 3;  // an error box, or a port's process that could not run at all
}

// Lines as they come, a piece at a time, from one pipe.
struct LinePipe {
    int fd = -1;
    std::string pending;
    template <class OnLine>
    bool Drain(OnLine&& onLine) {  // false at the end of the pipe
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) {
            if (!pending.empty()) onLine(pending);
            pending.clear();
            ::close(fd);
            fd = -1;
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            onLine(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        return true;
    }
};

struct Port {
    pid_t pid = -1;
    LinePipe events, errors;
    bool exited = false;
    int exitCode = 0;
    Clock::time_point start, lastEnd;
    PortSummary summary;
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
    args.insert(args.end(), {"--child-events", std::to_string(kEventFd)});
    return args;
}

// Starts one port's process. The signal mask that the supervisor blocks for
// its signalfd is inherited through exec: it is restored in the child first.
bool Start(Port& port, const std::vector<std::string>& arguments, const sigset_t& original) {
    int events[2], errors[2];
    if (::pipe2(events, O_CLOEXEC) != 0) return false;
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        ::close(events[0]);
        ::close(events[1]);
        return false;
    }
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t supervisor = ::getpid();
    port.pid = ::fork();
    if (port.pid == 0) {
        // A supervisor that dies (even by SIGKILL) stops its ports as SIGTERM
        // does: ports closed, a download in flight recorded as interrupted.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != supervisor) ::_exit(kExecFailed);
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(errors[1], 2);
        if (events[1] == kEventFd)
            ::fcntl(kEventFd, F_SETFD, 0);
        else
            ::dup2(events[1], kEventFd);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(kExecFailed);
    }
    ::close(events[1]);
    ::close(errors[1]);
    if (port.pid < 0) {
        ::close(events[0]);
        ::close(errors[0]);
        return false;
    }
    port.events.fd = events[0];
    port.errors.fd = errors[0];
    return true;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return records::kExitErrorBox;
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

int Worse(int a, int b) {
    return Rank(b) > Rank(a) ? b : a;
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
    const int signals = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);

    const auto systemStart = std::chrono::system_clock::now();
    std::vector<Port> ports(options.ports.size());
    std::vector<PortView> views;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        PortView view;
        view.port = options.ports[i];
        view.device = serial::ResolveDevice(options.ports[i]);
        views.push_back(view);
        ports[i].summary.port = view.port;
        ports[i].summary.device = view.device;
    }
    const StationTable::Form form = options.quiet                  ? StationTable::Form::Quiet
                                    : ::isatty(STDOUT_FILENO) == 1 ? StationTable::Form::Table
                                                                   : StationTable::Form::Lines;
    StationTable table(out, form, views);

    for (std::size_t i = 0; i < ports.size(); ++i) {
        Port& port = ports[i];
        port.start = port.lastEnd = Clock::now();
        if (!Start(port, ChildArguments(options, i + 1), original)) {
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
        if (signals >= 0) polls.push_back({signals, POLLIN, 0});
        for (std::size_t i = 0; i < ports.size(); ++i) {
            for (LinePipe* pipe : {&ports[i].events, &ports[i].errors}) {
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
        if (signals >= 0) {
            if (polls[0].revents & POLLIN) {
                signalfd_siginfo info{};
                while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    for (const Port& port : ports)
                        if (!port.exited && port.pid > 0)
                            ::kill(port.pid, static_cast<int>(info.ssi_signo));
                }
            }
            at = 1;
        }
        for (std::size_t k = 0; k < owners.size(); ++k) {
            if (!(polls[at + k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto [index, pipe] = owners[k];
            Port& port = ports[index];
            if (pipe == &port.events) {
                pipe->Drain([&](const std::string& line) {
                    const auto event = records::ParseChildEvent(line);
                    if (!event) return;
                    const auto now = Clock::now();
                    if (event->kind == "device") port.summary.device = event->Field("device");
                    if (event->kind == "result" && event->Field("result") != "interrupted") {
                        port.summary.cycleSeconds +=
                            std::chrono::duration<double>(now - port.lastEnd).count();
                        port.lastEnd = now;
                        ++(event->Field("result") == "complete" ? port.summary.passed
                                                                : port.summary.failed);
                    }
                    table.OnEvent(index, *event, now);
                });
            } else {
                pipe->Drain([&](const std::string& line) { table.OnErrorLine(index, line); });
            }
            if (port.events.fd < 0 && port.errors.fd < 0 && !port.exited) {
                int status = 0;
                while (::waitpid(port.pid, &status, 0) < 0 && errno == EINTR) {
                }
                port.exited = true;
                port.exitCode = ExitCodeOf(status);
                if (port.exitCode == kExecFailed) port.exitCode = records::kExitErrorBox;
                port.summary.exitCode = port.exitCode;
                table.OnExit(index, port.exitCode, Clock::now());
            }
        }
        table.Tick(Clock::now());
    }
    table.Flush();
    if (signals >= 0) ::close(signals);
    ::sigprocmask(SIG_SETMASK, &original, nullptr);

    Summary summary;
    summary.start = systemStart;
    summary.end = std::chrono::system_clock::now();
    for (const Port& port : ports) {
        summary.ports.push_back(port.summary);
        summary.exitCode = Worse(summary.exitCode, port.exitCode);
    }
    out << SummaryTable(summary);
    if (record) {
        std::string reason;
        if (!record->Append(SummaryJsonLine(summary, kToolVersion, HostName()), reason)) {
            out << "error: cannot write the record file " << *options.record << ": " << reason
                << '\n';
            summary.exitCode = Worse(summary.exitCode, records::kExitErrorBox);
        }
    }
    out << "exit " << summary.exitCode << '\n';
    out.flush();
    return summary.exitCode;
}

}  // namespace station
