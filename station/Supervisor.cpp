#include "station/Supervisor.h"

#include <unistd.h>

#include <cstring>
#include <iostream>

#include "image/Image.h"
#include "image/ImageFile.h"
#include "ravezo1r/Version.h"
#include "records/ChildEvent.h"
#include "records/RunRecord.h"
#include "serial/PortName.h"
#include "station/StationSummary.h"

namespace station {
namespace {

std::string HostName() {
    char host[256] = {};
    return ::gethostname(host, sizeof host - 1) == 0 ? host : "";
}

}  // namespace

Supervisor::Supervisor(const records::RunOptions& options, std::string job, std::vector<std::string> labels)
    : options_(options), job_(std::move(job)), labels_(std::move(labels)) {
    for (std::size_t i = 0; i < options_.ports.size(); ++i) ports_.push_back(std::make_unique<Port>());
}

Supervisor::~Supervisor() {
    for (const auto& port : ports_) {
        if (!port->process.Running()) continue;
        port->process.Signal(SIGKILL);
        port->process.Reap();
    }
}

bool Supervisor::Prepare(std::string& problem) {
    image::TImage image;
    image::ReadOutcome read = image::ReadOutcome::Empty;
    try {
        read = image::ReadImageFile(options_.file, image);
    } catch (const image::EInOutError& error) {
        problem = "cannot load the image " + options_.file + ": " + error.Message();
        return false;
    }
    switch (read) {
        case image::ReadOutcome::Loaded: break;
        case image::ReadOutcome::SizeError:
            problem = "cannot load the image " + options_.file + ": it is not a file of 1 ... " +
                      std::to_string(image::kMaxImageSize) + " bytes";
            return false;
        case image::ReadOutcome::AccessCheck:
            problem = "cannot load the image " + options_.file + ": it may not be opened for writing";
            return false;
        case image::ReadOutcome::Empty:
            problem = "cannot load the image " + options_.file + ": it is empty";
            return false;
    }
    const image::ImageIdentity identity = image::ImageIdentity::Of(image.Bytes(), options_.file);
    if (const auto mismatch = identity.Mismatch(options_.expectChecksum, options_.expectSha256)) {
        // A job's operator did not type the hash: say whose it is.
        problem = job_.empty() ? *mismatch : "the image " + options_.file + " is not the job's: " + *mismatch;
        return false;
    }
    // A bench must not flash units it cannot record (the ports check the
    // same file for their own lines).
    if (options_.record) {
        std::string reason;
        record_ = records::RecordFile::Open(*options_.record, reason);
        if (!record_) {
            problem = "cannot open the record file " + *options_.record + ": " + reason;
            return false;
        }
    }
    std::vector<Fixture> fixtures;
    for (std::size_t i = 0; i < options_.ports.size(); ++i) {
        Fixture f;
        f.port = options_.ports[i];
        f.device = serial::ResolveDevice(f.port);
        if (i < labels_.size()) f.label = labels_[i];
        fixtures.push_back(f);
    }
    model_ = std::make_unique<StationModel>(StationInfo{job_, identity, options_.verify, options_.record},
                                            std::move(fixtures), Clock::now());
    return true;
}

// Port n's process (from 1, in --port order). Several ports do not share a
// trace: each writes FILE.n.
std::vector<std::string> Supervisor::Arguments(std::size_t index, bool unitInFixture) const {
    const std::string& port = options_.ports[index];
    std::vector<std::string> args{"ravezo1r", "--port", port, "--file", options_.file};
    if (options_.repeat != 1) args.insert(args.end(), {"--repeat", std::to_string(options_.repeat)});
    if (options_.trace)
        args.insert(args.end(), {"--trace", options_.ports.size() > 1
                                                 ? *options_.trace + "." + std::to_string(index + 1)
                                                 : *options_.trace});
    if (options_.verify) args.emplace_back("--verify");
    if (options_.station && !options_.verify) args.emplace_back("--no-verify");
    if (options_.expectChecksum) args.insert(args.end(), {"--expect-checksum", *options_.expectChecksum});
    if (options_.expectSha256) args.insert(args.end(), {"--expect-sha256", *options_.expectSha256});
    if (options_.record) args.insert(args.end(), {"--record", *options_.record});
    if (options_.station) args.emplace_back("--station");
    if (unitInFixture) args.emplace_back("--child-after-unit");
    args.insert(args.end(), {"--child-events", std::to_string(ChildProcess::kEventFd), "--child-control",
                             std::to_string(ChildProcess::kControlFd)});
    return args;
}

void Supervisor::Start(const sigset_t& mask) {
    mask_ = mask;
    systemStart_ = std::chrono::system_clock::now();
    for (std::size_t i = 0; i < ports_.size(); ++i) StartPort(i, false);
}

void Supervisor::StartPort(std::size_t index, bool unitInFixture) {
    Port& port = *ports_[index];
    port.started = Clock::now();
    port.restartAt.reset();
    port.unitInFixture = false;
    model_->ProcessStarted(index);
    if (!port.process.Start(program_, Arguments(index, unitInFixture), mask_)) {
        Notify(index, {{Notice::Kind::Process, std::string("cannot start the port's process: ") + std::strerror(errno),
                        true}});
        worstExit_ = records::WorseExit(worstExit_, records::kExitErrorBox);
        if (options_.station && !stopping_)
            port.restartAt = port.started + kRestartInterval;
        else
            port.ended = true;
        if (port.ended) model_->ProcessDone(index);
    }
    if (OnChange) OnChange();
}

std::vector<int> Supervisor::Descriptors() const {
    std::vector<int> fds;
    for (const auto& port : ports_)
        for (const LinePipe* pipe : {&port->process.events, &port->process.errors})
            if (pipe->fd >= 0) fds.push_back(pipe->fd);
    return fds;
}

void Supervisor::Readable(int fd) {
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        ChildProcess& process = ports_[i]->process;
        if (process.events.fd == fd)
            process.events.Drain([&](const std::string& line) { Events(i, line); });
        else if (process.errors.fd == fd)
            process.errors.Drain([&](const std::string& line) {
                if (OnErrorLine) OnErrorLine(i, line);
            });
        else
            continue;
        if (process.PipesClosed() && process.Running()) Ended(i);
        return;
    }
}

void Supervisor::Notify(std::size_t index, const std::vector<Notice>& notices) {
    if (OnNotice)
        for (const Notice& notice : notices) OnNotice(index, notice);
}

void Supervisor::Events(std::size_t index, const std::string& line) {
    const std::optional<records::ChildEvent> event = records::ParseChildEvent(line);
    if (!event) return;
    const std::vector<Notice> notices = model_->Apply(index, *event, Clock::now());
    if (event->kind == "result")
        if (const auto result = event->Result()) outcome_.DownloadEnded(*result);
    if (event->kind == "record-lost") outcome_.RecordLost();
    Notify(index, notices);
    if (event->kind == "state" || event->kind == "records") HoldForRecords();
    if (OnChange) OnChange();
}

// A record that cannot be written holds every fixture, not only the one
// that found out: no unit is flashed that might go unrecorded.
void Supervisor::HoldForRecords() {
    bool blocked = false;
    for (const Fixture& f : model_->Fixtures())
        blocked = blocked || f.recordsKept > 0 || f.state == records::FixtureState::RecordError;
    if (blocked == heldForRecords_) return;
    heldForRecords_ = blocked;
    for (const auto& port : ports_)
        port->process.Send(records::WireName(blocked ? records::ControlMessage::Hold : records::ControlMessage::Resume));
}

void Supervisor::Ended(std::size_t index) {
    Port& port = *ports_[index];
    int code = port.process.Reap();
    if (code == ChildProcess::kExecFailed) code = records::kExitErrorBox;
    worstExit_ = records::WorseExit(worstExit_, code);
    const Fixture& before = model_->Fixtures()[index];
    const bool unitThere = before.InFlight() || before.state == records::FixtureState::Remove;
    const auto now = Clock::now();
    std::optional<CutShort> cutShort;
    std::vector<Notice> notices = model_->ProcessEnded(index, code, now, cutShort);
    Notify(index, notices);
    if (cutShort) {
        // The unit it had in flight is recorded as far as it got.
        outcome_.DownloadEnded(sequence::Result::Error);
        const Fixture& f = model_->Fixtures()[index];
        records::RunRecord r;
        r.start = cutShort->start;
        r.end = std::chrono::system_clock::now();
        r.port = f.port;
        r.device = f.device;
        r.image = model_->Info().image.path;
        r.size = model_->Info().image.size;
        r.checksum = model_->Info().image.checksum;
        r.sha256 = model_->Info().image.sha256;
        r.result = sequence::Result::Error;
        r.status = cutShort->status;
        r.failedStep = cutShort->step;
        r.blocks = cutShort->blocks;
        r.resends = cutShort->resends;
        r.run = f.Units() + f.interrupted;
        r.tool = kToolVersion;
        r.host = HostName();
        WriteRecord(index, records::ToJsonLine(r));
    }
    if (options_.station && !stopping_) {
        port.restartAt = std::max(now, port.started + kRestartInterval);
        port.unitInFixture = unitThere;
    } else {
        port.ended = true;
        model_->ProcessDone(index);
    }
    if (OnChange) OnChange();
}

void Supervisor::WriteRecord(std::size_t index, const std::string& line) {
    if (!record_) return;
    std::string reason;
    if (!record_->Append(line, reason))
        Notify(index, {{Notice::Kind::Error, "cannot write the record file " + *options_.record + ": " + reason, true}});
}

std::optional<Clock::time_point> Supervisor::Tick(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        Port& port = *ports_[i];
        if (!port.restartAt) continue;
        if (*port.restartAt <= now) {
            const bool unitInFixture = port.unitInFixture;
            StartPort(i, unitInFixture);
            Notify(i, {{Notice::Kind::Process, unitInFixture ? "port process started again; the unit in the fixture "
                                                              "is to be taken out first"
                                                            : "port process started again"}});
        } else if (!next || *port.restartAt < *next) {
            next = port.restartAt;
        }
    }
    return next;
}

void Supervisor::Send(records::ControlMessage message) {
    if (message == records::ControlMessage::Finish) {
        stopping_ = true;
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            model_->Stopping(i);
            if (ports_[i]->restartAt) {
                ports_[i]->restartAt.reset();
                ports_[i]->ended = true;
                model_->ProcessDone(i);
            }
        }
    }
    for (const auto& port : ports_) port->process.Send(records::WireName(message));
    if (OnChange) OnChange();
}

void Supervisor::Signal(int signal) {
    if (!signal_) {
        signal_ = signal;
        inFlightAtSignal_ = model_->AnyInFlight();
    }
    stopping_ = true;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        Port& port = *ports_[i];
        port.process.Signal(signal);
        if (port.restartAt) {
            port.restartAt.reset();
            port.ended = true;
            model_->ProcessDone(i);
        }
    }
}

bool Supervisor::Done() const {
    for (const auto& port : ports_)
        if (!port->ended) return false;
    return true;
}

int Supervisor::Finish(std::ostream& out, int columns) {
    int code = worstExit_;
    if (options_.station)
        code = signal_ ? outcome_.ExitCodeAfterSignal(*signal_, inFlightAtSignal_) : outcome_.ExitCode();
    const Summary summary = SummaryOf(*model_, Clock::now(), systemStart_, code);
    out << SummaryTable(summary, columns);
    if (record_) {
        std::string reason;
        record_->Append(SummaryJsonLine(summary, kToolVersion, HostName()), reason);
        if (!record_->Kept().empty()) {
            out << "error: cannot write the record file " << *options_.record << ": " << reason << '\n';
            // Not lost for good: whoever reads standard error still has them.
            for (const std::string& line : record_->Kept()) std::cerr << line;
            std::cerr.flush();
            outcome_.RecordLost();
            code = records::WorseExit(code, records::kExitErrorBox);
        }
    }
    out << "exit " << code << '\n';
    out.flush();
    return code;
}

}  // namespace station
