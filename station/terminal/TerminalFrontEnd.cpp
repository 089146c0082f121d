#include "station/terminal/TerminalFrontEnd.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

#include "station/OutputWriter.h"
#include "station/Supervisor.h"
#include "station/policy/Approval.h"
#include "station/SupervisorDriver.h"
#include "station/service/StationService.h"
#include "station/service/SupervisorSource.h"
#include "toolkit/TerminalText.h"
#include "station/terminal/LineInput.h"
#include "station/terminal/StationTable.h"
#include "toolkit/SignalWatcher.h"

namespace station::terminal {

using toolkit::Printable;
namespace {

/// The summary waits this long at most for a terminal that takes no output;
/// its line is in the record file all the same.
constexpr std::chrono::milliseconds kLastOutputWait{2000};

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

int Refused(OutputWriter& output, const std::string& problem) {
    output.Out() << "error: " << Printable(problem) << '\n';
    output.Out().flush();
    output.Drain(kLastOutputWait);
    return records::kExitErrorBox;
}

std::string CommandsText(bool scans) {
    return std::string("a line beginning with / is a command: ") + (scans ? "/clear, " : "") + "/release FIXTURE NAME";
}

// "/clear" drops the scan kept; "/release FIXTURE NAME" releases a fixture
// locked out, NAME being the technician's (the rest of the line). A
// fixture's label may hold spaces: the longest one the line starts with.
std::string StdinCommand(Supervisor& supervisor, const std::string& line, bool scans) {
    if (scans && line == "/clear") {
        supervisor.ClearScan();
        return "the scan kept for the next unit is cleared";
    }
    const std::string release = "/release ";
    if (line.rfind(release, 0) != 0) return "unknown command " + line + " (" + CommandsText(scans) + ")";
    const std::string rest = line.substr(release.size());
    std::optional<std::size_t> fixture;
    std::size_t nameAt = 0;
    const std::vector<Fixture>& fixtures = supervisor.Model().Fixtures();
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        const std::string& name = fixtures[i].Name();
        if (rest.size() > name.size() && rest.compare(0, name.size(), name) == 0 && rest[name.size()] == ' ' &&
            name.size() + 1 > nameAt) {
            fixture = i;
            nameAt = name.size() + 1;
        }
    }
    if (!fixture) return "release refused: /release FIXTURE NAME names a fixture (its label, or its port) and who releases it";
    std::string by = rest.substr(nameAt);
    while (!by.empty() && by.front() == ' ') by.erase(by.begin());
    while (!by.empty() && by.back() == ' ') by.pop_back();
    const CommandAnswer answer = supervisor.Release(*fixture, by);
    return answer.taken ? answer.text : "release refused: " + answer.text;
}

int RunStation(const records::RunOptions& options, const std::string& job, std::vector<std::string> labels,
               const Job* fromJob = nullptr) {
    OutputWriter output;
    std::ostream& out = output.Out();
    Supervisor supervisor(options, job, std::move(labels));
    if (fromJob && fromJob->serial) supervisor.SetSerials(*fromJob->serial, LedgerPathOf(*fromJob));
    supervisor.SetErrorStream(output.Err());
    std::string problem;
    // The window asks for the operator at Start; a terminal has it given.
    if (options.operatorRequired && !options.operatorName)
        return Refused(output, (job.empty() ? std::string("this station") : "the job " + job) +
                                   " is run by a named operator: give --operator NAME");
    if (!supervisor.Prepare(problem)) return Refused(output, problem);
    // The terminal's station runs on the same kind of event loop as the
    // window's; a process that has one already (a test) keeps it.
    int argc = 1;
    char name[] = "ravezo1r";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> application;
    if (!QCoreApplication::instance()) application = std::make_unique<QCoreApplication>(argc, argv);

    // The network service, when the station has one: a port it cannot have
    // is refused before any fixture starts, as a record file is.
    service::SupervisorSource source;
    std::unique_ptr<service::StationService> network;
    if (const auto serviceOptions = service::ServiceOptionsOf(options, problem)) {
        network = std::make_unique<service::StationService>(source, *serviceOptions);
        if (!network->Start(problem)) return Refused(output, problem);
    } else if (!problem.empty()) {
        return Refused(output, problem);
    }

    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const StationTable::Form form = StationTable::FormFor(options.quiet, terminal, Term(), TerminalColumns());
    const char* noColor = std::getenv("NO_COLOR");
    const bool color = terminal && Term() != "dumb" && !(noColor && *noColor);
    StationTable table(out, form, supervisor.Model(), terminal ? TerminalColumns() : 1 << 16, color);
    table.Backlog = [&output] { return output.Backlog(); };
    // The table follows the model at most every kRedrawInterval, and once a
    // second for its clock; changes are drawn once the events at hand are in.
    QTimer redraw, changed;
    changed.setSingleShot(true);
    QObject::connect(&changed, &QTimer::timeout, [&] { table.Tick(Clock::now()); });
    QObject::connect(&redraw, &QTimer::timeout, [&] { table.Tick(Clock::now()); });
    // Only the table is redrawn; lines wake nothing of their own.
    const auto followForm = [&] {
        if (table.CurrentForm() != StationTable::Form::Table)
            redraw.stop();
        else if (!redraw.isActive())
            redraw.start(static_cast<int>(kRedrawInterval.count()));
    };
    followForm();
    supervisor.OnNotice = [&](std::size_t index, const Notice& notice) { table.OnNotice(index, notice); };
    supervisor.OnErrorLine = [&](std::size_t index, const std::string& line) { table.OnErrorLine(index, line); };
    supervisor.OnStationLine = [&](const std::string& line) { table.OnStationLine(Printable(line)); };
    supervisor.OnChange = [&] {
        table.Changed();
        if (!changed.isActive()) changed.start(0);
        source.Changed_();
    };
    table.PrintHeader();
    if (const auto left = supervisor.SerialsLeft()) {
        table.OnStationLine("serials: next " + (left->first ? std::to_string(*left->first) : std::string("none")) + ", " +
                            std::to_string(left->second) + " left");
        for (std::uint64_t n : supervisor.SerialsInDoubt())
            table.OnStationLine("serial " + std::to_string(n) +
                                " is in doubt (issued, no outcome): not issued again until released "
                                "(ravezo1r --release-serial " + std::to_string(n) + " --job FILE)");
    }
    if (network) {
        for (const std::string& line : network->StartLines()) table.OnStationLine(line);
        source.OnLog = [&](const std::string& line) { table.OnStationLine(line); };
        source.SetSupervisor(&supervisor);
    }

    // Scans and commands come on standard input: a line beginning with "/"
    // is a command, every other line a unit's identity.
    std::unique_ptr<LineInput> input;
    const bool scans = options.unitId == records::UnitIdSource::Scan;
    if (scans || options.lockoutAfter) {
        input = std::make_unique<LineInput>(STDIN_FILENO);
        input->OnLine = [&, scans](const std::string& line) {
            if (line.empty()) return;
            if (line[0] == '/') {
                table.OnStationLine(Printable(StdinCommand(supervisor, line, scans)));
                return;
            }
            if (!scans) {
                table.OnStationLine("this station's units are not named by a scan; " + Printable(CommandsText(scans)));
                return;
            }
            const ScanAnswer answer = supervisor.Scan(line);
            table.OnStationLine(Printable(answer.taken ? "scan " + answer.text : "scan refused: " + answer.text));
        };
        input->OnTooLong = [&] { table.OnStationLine("refused: a line longer than 4096 bytes"); };
    }

    SupervisorDriver driver(supervisor);
    toolkit::SignalWatcher stops({SIGINT, SIGTERM, SIGHUP, SIGWINCH});
    stops.OnSignal = [&](int signal) {
        if (signal == SIGWINCH) {
            table.Resize(TerminalColumns());
            followForm();
        } else {
            driver.Signal(signal);
        }
    };
    QObject::connect(&driver, &SupervisorDriver::Done, [] { QCoreApplication::exit(0); });
    driver.Start();
    if (!supervisor.Done()) QCoreApplication::exec();
    source.Ended();
    table.Flush(Clock::now());
    const int code = supervisor.Finish(out, terminal ? TerminalColumns() : 0);
    output.Drain(kLastOutputWait);
    return code;
}

}  // namespace

int Run(const records::RunOptions& options) { return RunStation(options, {}, {}); }

int Run(const Job& job, const records::RunOptions& display) {
    records::RunOptions options = StationOptions(job);
    options.quiet = display.quiet;
    options.trace = display.trace;
    options.operatorName = display.operatorName;
    options.operatorRequired = options.operatorRequired || display.operatorRequired;
    options.imageReadOnly = display.imageReadOnly;
    return RunStation(options, job.name, Labels(job), &job);
}

int RunJob(const std::string& path, const records::RunOptions& display, const std::optional<policy::Policy>& policy) {
    std::string problem;
    const std::optional<Job> job = policy::ReadJobUnder(policy, policy::Identity::OfProcess(), path, problem);
    if (!job) {
        OutputWriter output;
        return Refused(output, problem);
    }
    // An approved image is one the operator cannot write: read, never opened for writing.
    records::RunOptions shown = display;
    shown.imageReadOnly = policy.has_value();
    return Run(*job, shown);
}

}  // namespace station::terminal
