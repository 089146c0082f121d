/*
 * Runs a station's Supervisor from a terminal on the calling thread. One poll loop waits on the
 * ports' descriptors and on a signalfd and hands what arrives to the supervisor, whose callbacks
 * feed a StationTable writing to `out`. Both forms of Run and RunJob end in RunStation and differ
 * in where options, job name and labels come from. Order matters there: Prepare, then the blocked
 * signals, the callbacks and the header, then Start, the loop until Done, and last Flush and
 * Finish, whose result is the exit code.
 */
#include "station/terminal/TerminalStation.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <thread>
#include <vector>

#include "station/terminal/StationTable.h"
#include "station/Supervisor.h"

namespace station {
namespace {

// The supervisor takes its ports' events together, at most this often.
constexpr std::chrono::milliseconds kGatherInterval{100};

// Asks the terminal first, then COLUMNS, then settles for 80. A pipe fails the ioctl, and atoi
// turns text such as "abc" into 0, so both fall through to the next choice.
int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char* columns = std::getenv("COLUMNS");
    const int value = columns ? std::atoi(columns) : 0;
    return value > 0 ? value : 80;
}

std::string Term() {
    const char* term = std::getenv("TERM");
    return term ? term : "";
}

int RunStation(const records::RunOptions& options, const std::string& job, std::vector<std::string> labels,
               std::ostream& out) {
    Supervisor supervisor(options, job, std::move(labels));
    std::string problem;
    // A failed Prepare returns before the signal mask is touched, so there is nothing to restore
    // on this path.
    if (!supervisor.Prepare(problem)) {
        out << "error: " << problem << '\n';
        out.flush();
        return records::kExitErrorBox;
    }

    sigset_t stops, original;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaddset(&stops, s);
    ::sigprocmask(SIG_BLOCK, &stops, &original);
    // Non-blocking, because the loop below reads until no whole record is left; a blocking
    // descriptor would hang on the read after the last signal.
    const int signalFd = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);

    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const StationTable::Form form = StationTable::FormFor(options.quiet, terminal, Term(), TerminalColumns());
    const char* noColor = std::getenv("NO_COLOR");
    const bool color = terminal && Term() != "dumb" && !(noColor && *noColor);
    StationTable table(out, form, supervisor.Model(), terminal ? TerminalColumns() : 1 << 16, color);
    supervisor.OnNotice = [&](std::size_t index, const Notice& notice) { table.OnNotice(index, notice); };
    supervisor.OnErrorLine = [&](std::size_t index, const std::string& line) { table.OnErrorLine(index, line); };
    supervisor.OnChange = [&] { table.Changed(); };
    table.PrintHeader();
    // Start gets the mask from before the blocking: a blocked signal stays blocked across fork and
    // exec, so a process started under this loop's mask would not react to SIGINT.
    supervisor.Start(original);

    while (!supervisor.Done()) {
        // Restarts first: a process started now has descriptors to watch.
        const auto now = Clock::now();
        const std::optional<Clock::time_point> due = supervisor.Tick(now);
        std::vector<pollfd> polls;
        if (signalFd >= 0) polls.push_back({signalFd, POLLIN, 0});
        // One copy serves both the poll and the dispatch, so fds[k] keeps matching its poll entry
        // even if Readable changes the supervisor's set.
        const std::vector<int> fds = supervisor.Descriptors();
        for (int fd : fds) polls.push_back({fd, POLLIN, 0});
        int timeout = table.CurrentForm() == StationTable::Form::Table ? static_cast<int>(kRedrawInterval.count()) : -1;
        if (due) {
            // Rounded up so that the timeout does not end before `due`: 250.3 ms becomes 251. A
            // timeout of -1 means no limit and is replaced outright, since min(-1, 251) would keep
            // -1 and sleep past the restart.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
            timeout = timeout < 0 ? static_cast<int>(wait) : std::min(timeout, static_cast<int>(wait));
        }
        if (::poll(polls.data(), polls.size(), timeout) < 0 && errno != EINTR) break;
        std::size_t at = 0;
        if (signalFd >= 0) {
            if (polls[0].revents & POLLIN) {
                signalfd_siginfo info{};
                while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    if (static_cast<int>(info.ssi_signo) == SIGWINCH)
                        table.Resize(TerminalColumns());
                    else
                        supervisor.Signal(static_cast<int>(info.ssi_signo));
                }
            }
            // The signal descriptor, when present, holds entry 0 and moves the ports up by one:
            // fds[2] is then polls[3].
            at = 1;
        }
        for (std::size_t k = 0; k < fds.size(); ++k)
            if (polls[at + k].revents & (POLLIN | POLLHUP | POLLERR)) supervisor.Readable(fds[k]);
        table.Tick(Clock::now());
        // Sixteen ports' events come one by one: taken together every
        // kGatherInterval, they wake the supervisor a few times a second,
        // not at every event. Nothing here waits on a reader.
        const auto woke = Clock::now();
        std::this_thread::sleep_until(woke + kGatherInterval);
    }
    // The table's last output goes out before Finish writes the summary to the same stream.
    table.Flush(Clock::now());
    if (signalFd >= 0) ::close(signalFd);
    ::sigprocmask(SIG_SETMASK, &original, nullptr);
    return supervisor.Finish(out, terminal ? TerminalColumns() : 0);
}

}  // namespace

// A childEvents of 0 or more rules supervision out whatever else is set; otherwise two ports,
// `station` or `quiet` is each enough.
bool Supervised(const records::RunOptions& options) {
    return options.childEvents < 0 && (options.ports.size() > 1 || options.station || options.quiet);
}

int Run(const records::RunOptions& options, std::ostream& out) { return RunStation(options, {}, {}, out); }

int Run(const Job& job, const records::RunOptions& display, std::ostream& out) {
    // The job decides everything but quiet and trace; other settings in `display` are dropped
    // here.
    records::RunOptions options = StationOptions(job);
    options.quiet = display.quiet;
    options.trace = display.trace;
    return RunStation(options, job.name, Labels(job), out);
}

int RunJob(const std::string& path, const records::RunOptions& display, std::ostream& out) {
    std::string problem;
    const std::optional<Job> job = ReadJob(path, problem);
    if (!job) {
        out << "error: " << problem << '\n';
        out.flush();
        return records::kExitErrorBox;
    }
    return Run(*job, display, out);
}

}  // namespace station
