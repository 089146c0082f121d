/*
 * Runs one child process per port and is the single place where their results meet: records,
 * serial numbers, scans, order limits and exit codes. A line from a child goes through Readable
 * and Events to the model first, and then to a Reaction that does the bookkeeping. The port index
 * ties everything together: ports_, the model's fixtures, issued_, admitted_ and downloading_ all
 * use it. Prepare has to succeed before Start. After that the caller feeds Readable with
 * descriptors and Tick with the time until Done, and then calls Finish. Whatever may stop a
 * fixture from taking units goes through HoldFor and UpdateHolds.
 */
#include "station/Supervisor.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "image/Image.h"
#include "image/ImageFile.h"
#include "ravezo1r/Version.h"
#include "records/RunRecord.h"
#include "records/database/Sink.h"
#include "records/database/Spool.h"
#include "serial/PortName.h"
#include "station/StationSummary.h"
#include "station/wire/Codec.h"

namespace station {

// The buffer is zeroed and gethostname is given one byte less than its size, so the name ends in a
// null byte even if it was cut short. A failed call gives an empty name.
std::string Supervisor::HostName() {
    char host[256] = {};
    return ::gethostname(host, sizeof host - 1) == 0 ? host : "";
}

// Each Port lives in its own allocation, so a reference to it stays valid however ports_ itself is
// stored. The processes are started later, by Start.
Supervisor::Supervisor(const records::RunOptions& options, std::string job, std::vector<std::string> labels)
    : options_(options), job_(std::move(job)), labels_(std::move(labels)), err_(&std::cerr) {
    for (std::size_t i = 0; i < options_.ports.size(); ++i) ports_.push_back(std::make_unique<Port>());
}

// Children that still run are killed outright and then reaped, so that none goes on using its
// port, or stays as a zombie, once the supervisor is gone. Ports whose child has been reaped are
// passed over.
Supervisor::~Supervisor() {
    for (const auto& port : ports_) {
        if (!port->process.Running()) continue;
        port->process.Signal(SIGKILL);
        port->process.Reap();
    }
}

// Does every check that can refuse the whole station before a process is started. The first
// failure puts its text in `problem` and returns false. The order of the steps matters: the serial
// plan is checked against the image's size, and the model needs the image's identity.
bool Supervisor::Prepare(std::string& problem) {
    image::TImage image;
    image::ReadOutcome read = image::ReadOutcome::Empty;
    try {
        read = image::ReadImageFile(options_.file, image,
                                    options_.imageReadOnly ? image::ImageAccess::ReadOnly : image::ImageAccess::ReadWrite);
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
    // The identity and the sealed copy are both made from the bytes just read, so the checksum
    // that is compared and recorded is that of the image handed to the port processes, even if the
    // file on disk changes afterwards.
    const image::ImageIdentity identity = image::ImageIdentity::Of(image.Bytes(), options_.file);
    image_ = SealedImage::Of(image.Bytes(), problem);
    if (!image_) return false;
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
    if (serialPlan_) {
        if (!ledgerPath_) {
            problem = "a job that writes serial numbers needs its ledger: name \"ledger\", or a record file beside which it goes";
            return false;
        }
        // The serial's place is checked against the image's real length here, before the ledger is
        // opened, so a plan that cannot work leaves the ledger untouched.
        if (const auto wrong = serials::FitProblem(*serialPlan_, static_cast<std::int64_t>(image.Bytes().size()))) {
            problem = "the job's serial does not fit the image " + options_.file + ": " + *wrong;
            return false;
        }
        ledger_ = serials::Ledger::Open(*ledgerPath_, *serialPlan_, problem);
        if (!ledger_) return false;
        // An empty pool does not make Prepare fail. The station starts with its fixtures held for
        // this reason, and SerialEnded lifts the hold when a number comes back. It compares this
        // very text, so both places must change together.
        if (ledger_->Left() == 0) serialsStop_ = "serials used up";
    }
    // One slot per port. issued_ holds the serial a unit in flight carries, downloading_ tells
    // whether that unit got as far as its download.
    issued_.assign(options_.ports.size(), std::nullopt);
    downloading_.assign(options_.ports.size(), false);
    names_ = UnitNames(options_.reflash);
    // Identities that passed in earlier runs are read back from the record file, so that Refusal
    // can know them after a restart of the station. Without a record file there is nothing to
    // read.
    if (options_.unitId != records::UnitIdSource::None && options_.record &&
        !names_.ReadPassed(*options_.record, problem))
        return false;
    std::vector<Fixture> fixtures;
    for (std::size_t i = 0; i < options_.ports.size(); ++i) {
        Fixture f;
        f.port = options_.ports[i];
        f.device = serial::ResolveDevice(f.port);
        // There may be fewer labels than ports; the ports beyond the last label keep an empty one,
        // and Stamp then leaves the label out of their records.
        if (i < labels_.size()) f.label = labels_[i];
        f.remote = options_.remoteTrigger;
        fixtures.push_back(f);
    }
    // From here on the fixtures belong to the model, in the same order as options_.ports. The
    // order and the database are opened after it.
    model_ = std::make_unique<StationModel>(
        StationInfo{job_, identity, options_.verify, options_.record,
                    options_.unitId == records::UnitIdSource::Scan, options_.operatorName, options_.jobSha256},
        std::move(fixtures), Clock::now());
    admitted_.assign(options_.ports.size(), false);
    failures_.assign(options_.ports.size(), {});
    return OpenOrder(problem) && OpenDatabase(problem);
}

// Port n's process (from 1, in --port order). Several ports do not share a
// trace: each writes FILE.n.
wire::PortOptions Supervisor::PortOptionsOf(std::size_t index, bool unitInFixture) const {
    wire::PortOptions p;
    p.port = options_.ports[index];
    p.file = options_.file;
    p.imageHandedOver = image_ != nullptr;
    p.repeat = options_.repeat;
    if (model_) {
        const Fixture& f = model_->Fixtures()[index];
        // Units that ended plus units cut short, so a process started again goes on counting where
        // the last one stopped: after 5 ended and 1 interrupted it is given 6. Ended numbers its
        // own records with the same sum.
        p.runsBefore = f.Units() + f.interrupted;
    }
    if (options_.trace)
        p.trace = options_.ports.size() > 1 ? *options_.trace + "." + std::to_string(index + 1) : *options_.trace;
    p.verify = options_.verify;
    p.readRevision = options_.readRevision;
    p.expectChecksum = options_.expectChecksum;
    p.expectSha256 = options_.expectSha256;
    p.record = options_.record;
    p.station = options_.station;
    // A unit found starts on a command, or once it has its scan or its serial.
    // Under an order's limit, once it is let in.
    p.waitForGo = options_.remoteTrigger || options_.unitId == records::UnitIdSource::Scan ||
                  options_.unitId == records::UnitIdSource::Serial || options_.limit.has_value();
    p.unitInFixture = unitInFixture;
    return p;
}

void Supervisor::Start() {
    systemStart_ = std::chrono::system_clock::now();
    StartDatabase();
    for (std::size_t i = 0; i < ports_.size(); ++i) StartPort(i, false);
}

// Used for the first start and, from Tick, for each restart. Everything that belonged to the last
// process is cleared, `heard` among it, so the new one has to say its version again before its
// events count.
void Supervisor::StartPort(std::size_t index, bool unitInFixture) {
    Port& port = *ports_[index];
    // Taken before the attempt, because the restart interval is counted from start to start and a
    // failed attempt counts as one too.
    port.started = Clock::now();
    port.restartAt.reset();
    port.unitInFixture = false;
    port.heard = port.unreadableSaid = false;
    model_->ProcessStarted(index);
    // The port's name in its command line is for `ps` and the holder hints
    // of another program; what it runs comes in its first message.
    const std::vector<std::string> arguments{"ravezo1r", "--port-process", options_.ports[index]};
    const std::string start = wire::Encode(wire::Start{wire::kVersion, PortOptionsOf(index, unitInFixture)});
    // The start message carries the options and the descriptor carries the image; -1 stands for no
    // image.
    const bool started = port.process.Start(program_, arguments, start, image_ ? image_->Fd() : -1);
    // A process started again is held as its fixture is.
    port.hold.reset();
    // With port.hold empty, HoldFor's answer differs from it exactly when a hold applies, so the
    // new process is sent its hold and a free one is sent nothing.
    if (started) UpdateHolds();
    if (!started) {
        Notify(index, {{Notice::Kind::Process, std::string("cannot start the port's process: ") + std::strerror(errno),
                        true}});
        worstExit_ = records::WorseExit(worstExit_, records::kExitErrorBox);
        // In station mode a failed start is tried again after the interval. Otherwise, or once the
        // station is stopping, the port is ended here, because no process will ever end to do it
        // and Done would wait for good.
        if (options_.station && !stopping_)
            port.restartAt = port.started + kRestartInterval;
        else
            port.ended = true;
        if (port.ended) model_->ProcessDone(index);
    }
    if (OnChange) OnChange();
}

// Both pipes of each port, without those already closed (below 0). Readable finds the port again
// from the descriptor, so no other mapping is kept.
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
        // A port counts as ended only when both its pipes are closed and the process has not been
        // reaped yet. Its last events and error lines are therefore handled before its exit is,
        // and one pipe closing early ends nothing.
        if (process.PipesClosed() && process.Running()) Ended(i);
        return;
    }
}

void Supervisor::Notify(std::size_t index, const std::vector<Notice>& notices) {
    if (OnNotice)
        for (const Notice& notice : notices) OnNotice(index, notice);
}

// What the supervisor itself does with each kind of event; the model takes
// them all. A kind without its line here does not compile.
struct Supervisor::Reaction {
    Supervisor& s;
    std::size_t index;

    void operator()(const wire::Hello&) {}
    // The supervisor reacts to states, ends and records; the kinds with an empty body here matter
    // to the model alone.
    void operator()(const wire::StateChanged& e) { s.UnitStateChanged(index, e.state); }
    void operator()(const wire::DeviceFound&) {}
    void operator()(const wire::GaugeMoved&) {}
    void operator()(const wire::BlockTaken&) {}
    void operator()(const wire::StatusShown&) {}
    void operator()(const wire::ErrorShown&) {}
    // A unit's end and its record are two events. This one feeds the exit code and the log of last
    // units; the serial, the record file and the order wait for RecordMade.
    void operator()(const wire::UnitEnded& e) {
        s.outcome_.DownloadEnded(e.result);
        s.LogUnit(index, e.result, e.step, e.status, e.reason, e.seconds);
    }
    void operator()(const wire::RecordMade& e) {
        // Only a complete unit's identity is marked as passed. One that failed is not, so it does
        // not stand in the way of another try.
        if (e.record.result == sequence::Result::Complete && e.record.unit) s.names_.Passed(*e.record.unit);
        // Runs before the record is written, so the ledger has the serial's outcome first. Ended
        // keeps the same order of serial, record and order for a unit cut short.
        s.SerialEnded(index, e.record.result, e.record.failedStep);
        s.WriteRecord(index, e.record);
        // Counted once its record is written: the order's count is the
        // record file's, and a lock-out's line comes after its unit's.
        s.OrderUnitEnded(index, e.record.result, e.record.failedStep, e.record.reason.value_or(e.record.status));
    }
};

void Supervisor::Events(std::size_t index, const std::string& line) {
    Port& port = *ports_[index];
    const wire::Decoded<wire::PortEvent> decoded = wire::DecodeEvent(line);
    if (!decoded.value) {
        // Said once a process, not at every line of a process gone astray.
        if (!port.unreadableSaid) {
            port.unreadableSaid = true;
            Notify(index, {{Notice::Kind::Process, "ignored an event the station cannot read: " + decoded.problem,
                            true}});
        }
        return;
    }
    const wire::PortEvent& event = *decoded.value;
    if (!Heard(index, event)) return;
    // The model takes the event before the Reaction runs, because the Reaction reads the model:
    // LogUnit takes the unit's identity from it and HoldFor the fixture's flags.
    const std::vector<Notice> notices = model_->Apply(index, event, Clock::now());
    Notify(index, notices);
    std::visit(Reaction{*this, index}, event);
    if (OnChange) OnChange();
}

// A port's process first says the version of the pipes' format it speaks; one
// of another version (the package upgraded under a running station, then a
// restart) is stopped with that reason, and not started again.
bool Supervisor::Heard(std::size_t index, const wire::PortEvent& event) {
    Port& port = *ports_[index];
    if (port.refused) return false;
    if (port.heard) return true;
    // Null when the first message is of another kind, which is refused like a wrong version, with
    // its own text. A good Hello returns true and so still reaches the model.
    const auto* hello = std::get_if<wire::Hello>(&event);
    if (hello && hello->version == wire::kVersion) {
        port.heard = true;
        return true;
    }
    Refuse(index, hello ? "its port process speaks version " + std::to_string(hello->version) +
                              " of the station's pipes, the station version " + std::to_string(wire::kVersion) +
                              ": start the station again"
                        : std::string("its port process did not say its version: start the station again"));
    return false;
}

void Supervisor::Refuse(std::size_t index, const std::string& reason) {
    Port& port = *ports_[index];
    // Set before the signal is sent: events still in the pipe are dropped by Heard, and Ended sees
    // the flag and does not start the port again. The port is not ended here but when its pipes
    // close.
    port.refused = true;
    port.process.Signal(SIGTERM);
    model_->ProcessRefused(index, reason);
    Notify(index, {{Notice::Kind::Process, reason, true}});
    if (OnChange) OnChange();
}

// A record that cannot be written holds every fixture, not only the one
// whose record it is: no unit is flashed that might go unrecorded.
void Supervisor::HoldForRecords() {
    // Works in both directions. It is called after a failure and after a success, and looks at the
    // kept records afresh each time, so the hold goes only when none is left.
    heldForRecords_ = record_ && !record_->Kept().empty();
    model_->RecordsKept(record_ ? static_cast<int>(record_->Kept().size()) : 0, recordReason_);
    UpdateHolds();
}

// The first reason that applies wins, in the order of these tests. When it goes while another
// still applies, UpdateHolds sends the next reason instead of a Resume. An empty result means the
// fixture is free.
std::optional<wire::Hold> Supervisor::HoldFor(std::size_t index) const {
    // A unit in flight keeps its serial; no new one starts without.
    if (!serialsStop_.empty() && !issued_[index])
        return wire::Hold{.reason = serialsStop_, .recordError = false};
    if (heldForRecords_)
        return wire::Hold{.reason = "cannot write the record file " + *options_.record + ": " + recordReason_,
                          .recordError = true};
    // The reasons above concern the record file and the serials; those below come from the order
    // file and from the fixture's own flags in the model.
    const Fixture& f = model_->Fixtures()[index];
    if (!orderProblem_.empty()) return wire::Hold{.reason = orderProblem_, .recordError = false};
    if (f.orderComplete) return wire::Hold{.reason = "the order is complete", .recordError = false};
    if (f.lockedOut)
        return wire::Hold{.reason = "locked out: it takes units again once a technician has released it",
                          .recordError = false};
    if (f.remoteHold)
        return wire::Hold{.reason = "held by a command: it takes units again when resumed", .recordError = false};
    return std::nullopt;
}

// port.hold is what the process was last told, and only a difference is sent. So this may be
// called after any change, however small: the same hold twice sends nothing, a new reason sends a
// new Hold, and none at all sends Resume.
void Supervisor::UpdateHolds() {
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        Port& port = *ports_[i];
        const std::optional<wire::Hold> wanted = HoldFor(i);
        if (wanted == port.hold) continue;
        port.hold = wanted;
        port.process.Send(wanted ? wire::Encode(*wanted) : wire::Encode(wire::Resume{}));
    }
}

// The station's last units, for its network service.
void Supervisor::LogUnit(std::size_t index, sequence::Result result, std::optional<sequence::Step> step,
                         const std::string& status, const std::string& reason, double seconds) {
    UnitResult unit;
    unit.end = std::chrono::system_clock::now();
    unit.fixture = index;
    unit.result = result;
    // A complete unit carries neither step nor reason. For any other, an empty reason is replaced
    // by the status text, so the log says why it ended whenever either text is there.
    unit.step = result == sequence::Result::Complete ? std::nullopt : step;
    unit.status = status;
    unit.reason = result == sequence::Result::Complete ? std::string() : (reason.empty() ? status : reason);
    unit.seconds = seconds;
    unit.unit = model_->Fixtures()[index].unit;
    units_.Add(std::move(unit));
    if (OnUnitLogged) OnUnitLogged(units_.Last());
}

// Called by Readable once both pipes are closed. It reaps the process, books a unit that was cut
// short, gives back its place in the order, and then either plans a restart or ends the port.
void Supervisor::Ended(std::size_t index) {
    Port& port = *ports_[index];
    int code = port.process.Reap();
    // The child ran but could not become the port program. That code is internal to ChildProcess,
    // so it is turned into an ordinary error exit before it can reach worstExit_.
    if (code == ChildProcess::kExecFailed) code = records::kExitErrorBox;
    worstExit_ = records::WorseExit(worstExit_, code);
    const Fixture& before = model_->Fixtures()[index];
    // Has to be worked out before ProcessEnded below changes the model, since `before` is a
    // reference into it and not a copy.
    const bool unitThere = before.InFlight() || before.state == wire::FixtureState::Remove;
    const auto now = Clock::now();
    std::optional<CutShort> cutShort;
    // A unit in flight when the operator stopped the station by a signal is
    // interrupted, whatever ended its process (a stopped one is killed).
    std::vector<Notice> notices = model_->ProcessEnded(index, code, now, cutShort, signal_.has_value());
    Notify(index, notices);
    if (cutShort) {
        // The unit it had in flight is recorded as far as it got.
        outcome_.DownloadEnded(cutShort->result);
        // The empty reason makes LogUnit use the status instead. The duration comes from the
        // system clock because the unit's start is a system time as well.
        LogUnit(index, cutShort->result, cutShort->step, cutShort->status, {},
                std::chrono::duration<double>(std::chrono::system_clock::now() - cutShort->start).count());
        const Fixture& f = model_->Fixtures()[index];
        records::RunRecord r;
        r.recordId = records::NewRecordId();
        r.start = cutShort->start;
        r.end = std::chrono::system_clock::now();
        r.port = f.port;
        r.device = f.device;
        r.image = model_->Info().image.path;
        r.size = model_->Info().image.size;
        r.checksum = model_->Info().image.checksum;
        r.sha256 = model_->Info().image.sha256;
        r.result = cutShort->result;
        r.status = cutShort->status;
        r.failedStep = cutShort->step;
        r.blocks = cutShort->blocks;
        r.resends = cutShort->resends;
        r.bytesSent = cutShort->bytesSent;
        r.bytesReceived = cutShort->bytesReceived;
        r.run = f.Units() + f.interrupted;
        if (!f.unit.empty()) r.unit = f.unit;
        r.serial = f.serial;
        // Clears issued_, which does no harm to the record: its serial was taken from the model
        // above.
        SerialEnded(index, cutShort->result, cutShort->step);
        r.tool = kToolVersion;
        r.host = HostName();
        WriteRecord(index, r);
        OrderUnitEnded(index, r.result, r.failedStep, r.status);
    }
    // A unit let in whose record never came (its process ended between its
    // end and its record) is no longer in flight, and not counted.
    if (admitted_[index]) {
        admitted_[index] = false;
        AdmitWaiting();
    }
    if (options_.station && !stopping_ && !port.refused) {
        // A process that ran longer than the interval is due at once and starts on the next Tick.
        // One that died early waits for the rest of the interval, so a process that fails at every
        // start cannot spin.
        port.restartAt = std::max(now, port.started + kRestartInterval);
        // Handed to the next process, so that it does not take the unit still lying in the fixture
        // for a new one.
        port.unitInFixture = unitThere;
    } else {
        port.ended = true;
        model_->ProcessDone(index);
    }
    if (OnChange) OnChange();
}

// The station's one writer of its record file. A record that cannot be
// written is kept and tried again every kRecordRetryInterval, and goes at
// once to standard error as its JSON line, so that nothing a port handed
// over is lost, not even should this process be killed.
void Supervisor::WriteRecord(std::size_t index, records::RunRecord record) {
    // The record is passed by value so that Stamp can add the station's own fields without
    // touching the event it came from.
    if (!record_) return;
    Stamp(index, record);
    WriteLine(index, records::ToJsonLine(record));
}

void Supervisor::WriteLine(std::size_t index, const std::string& line) {
    if (!record_) return;
    // Read before the append, because that may change what is kept. Comparing before and after
    // gives one notice when writing begins to fail and one when it works again, not one for every
    // record.
    const bool failing = !record_->Kept().empty();
    std::string reason;
    if (AppendRecord(line, reason)) {
        if (failing) RecordsWritten();
        return;
    }
    *err_ << line;
    err_->flush();
    recordReason_ = reason;
    nextRecordRetry_ = Clock::now() + kRecordRetryInterval;
    if (!failing) {
        // Remembered so that the all-clear appears at the same port as the error did.
        recordErrorAt_ = index;
        Notify(index, {{Notice::Kind::RecordError,
                        "cannot write the record file " + *options_.record + ": " + reason, true}});
    }
    HoldForRecords();
}

// Called by Tick when the retry time has come. A failure sets the next try and renews the hold
// with the latest reason.
void Supervisor::RetryRecords(Clock::time_point now) {
    std::string reason;
    if (RetryRecord(reason)) return RecordsWritten();
    recordReason_ = reason;
    nextRecordRetry_ = now + kRecordRetryInterval;
    HoldForRecords();
}

void Supervisor::RecordsWritten() {
    Notify(recordErrorAt_, {{Notice::Kind::Cleared, "the record file " + *options_.record + " takes records again"}});
    HoldForRecords();
    if (OnChange) OnChange();
}

// Does whatever has fallen due by `now`: killing processes after a signal, writing kept records
// and the order file again, and restarting ports. The result is a time at which to call again, or
// nothing when no wait is running.
std::optional<Clock::time_point> Supervisor::Tick(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    if (signal_) {
        bool waiting = false;
        for (const auto& port : ports_) waiting = waiting || port->process.Running();
        // Processes that have not ended within the grace period after the first signal are killed.
        // Their units are still booked, since Ended runs when their pipes close.
        if (waiting && now >= stopDeadline_)
            for (const auto& port : ports_) port->process.Signal(SIGKILL);
        else if (waiting)
            next = stopDeadline_;
    }
    if (record_ && !record_->Kept().empty()) {
        if (nextRecordRetry_ <= now) RetryRecords(now);
        if (!record_->Kept().empty()) next = nextRecordRetry_;
    }
    if (!orderProblem_.empty()) {
        std::string problem;
        if (nextOrderRetry_ <= now) {
            if (order_->Save(problem)) {
                // Has to be cleared before UpdateHolds, because HoldFor holds every fixture as
                // long as this text is not empty.
                orderProblem_.clear();
                Notify(0, {{Notice::Kind::Cleared, "the order file " + order_->Path() + " is written again"}});
                UpdateHolds();
                if (OnChange) OnChange();
            } else {
                orderProblem_ = problem;
                nextOrderRetry_ = now + kRecordRetryInterval;
            }
        }
        if (!orderProblem_.empty() && (!next || nextOrderRetry_ < *next)) next = nextOrderRetry_;
    }
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        Port& port = *ports_[i];
        if (!port.restartAt) continue;
        if (*port.restartAt <= now) {
            // Copied first, because StartPort clears the flag in the port.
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

void Supervisor::Send(const wire::ControlMessage& message) {
    // Finish lets the downloads in flight go on but rules out restarts. A port that is just
    // waiting for its restart has no process to answer the message, so it is ended here; otherwise
    // Done would never become true.
    if (std::holds_alternative<wire::Finish>(message)) {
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
    const std::string line = wire::Encode(message);
    for (const auto& port : ports_) port->process.Send(line);
    if (OnChange) OnChange();
}

void Supervisor::Signal(int signal) {
    // The first signal fixes the exit code's basis and the deadline. Later ones are still passed
    // on to the processes but do not lengthen the grace period.
    if (!signal_) {
        signal_ = signal;
        // Noted now, because by the time Finish asks for the exit code those units have ended.
        inFlightAtSignal_ = model_->AnyInFlight();
        stopDeadline_ = Clock::now() + kStopGrace;
    }
    stopping_ = true;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        Port& port = *ports_[i];
        // A process stopped (SIGSTOP, a debugger) would take the signal only
        // once continued, and then perhaps after its download's time-out:
        // it is ended at once instead, its unit recorded as interrupted.
        if (port.process.Stopped())
            port.process.Signal(SIGKILL);
        else
            port.process.Signal(signal);
        // As in Send: without a process there will be no end to wait for.
        if (port.restartAt) {
            port.restartAt.reset();
            port.ended = true;
            model_->ProcessDone(i);
        }
    }
}

CommandAnswer Supervisor::Command(const StationCommand& command) {
    // Gives the refusal for a fixture the station does not have, or nothing if it exists. Fixtures
    // count from 0 inside and from 1 in texts, so index 3 is called fixture 4.
    const auto unknown = [&](std::size_t fixture) -> std::optional<CommandAnswer> {
        if (fixture < ports_.size()) return std::nullopt;
        return CommandAnswer{false, "unknown-fixture", "the station has no fixture " + std::to_string(fixture + 1)};
    };
    CommandAnswer answer;
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            // The type needs its namespace here, because inside the class the plain name finds the
            // member function.
            if constexpr (std::is_same_v<C, station::StartUnit>) {
                answer = StartUnit(c);
            } else if constexpr (std::is_same_v<C, HoldFixture> || std::is_same_v<C, ResumeFixture>) {
                if (const auto refused = unknown(c.fixture)) {
                    answer = *refused;
                    return;
                }
                model_->RemoteHold(c.fixture, std::is_same_v<C, HoldFixture>);
                UpdateHolds();
                answer = {true, {}, std::is_same_v<C, HoldFixture> ? "held" : "resumed"};
            } else if constexpr (std::is_same_v<C, ReleaseFixture>) {
                answer = Release(c.fixture, c.by);
            } else if constexpr (std::is_same_v<C, StopStation>) {
                // Finish is sent once; asking again while the station is stopping gets the same
                // answer and sends nothing.
                if (!stopping_) Send(wire::Finish{});
                answer = {true, {}, "stopping: the downloads in flight finish"};
            } else {
                static_assert(sizeof(C) == 0, "a command the station does not carry out");
            }
        },
        command);
    if (OnChange) OnChange();
    return answer;
}

// All refusals come before the first change, so a refused command leaves the model, the order and
// the port as they were. Each has a short code for programs and a text for people.
CommandAnswer Supervisor::StartUnit(const station::StartUnit& command) {
    if (command.fixture >= ports_.size())
        return {false, "unknown-fixture", "the station has no fixture " + std::to_string(command.fixture + 1)};
    const Fixture& f = model_->Fixtures()[command.fixture];
    const std::string name = "fixture " + std::to_string(command.fixture + 1);
    if (!options_.remoteTrigger) return {false, "not-remote", name + " starts its units itself (trigger auto)"};
    if (stopping_ || f.process == Fixture::Process::Ended) return {false, "stopped", "the station is stopping"};
    if (f.process != Fixture::Process::Running || !f.state) return {false, "busy", name + " is starting"};
    switch (*f.state) {
        case wire::FixtureState::Ready: break;
        case wire::FixtureState::Waiting: return {false, "no-unit", "nothing answers in " + name};
        case wire::FixtureState::Remove: return {false, "no-unit", name + "'s last unit is still to be taken out"};
        case wire::FixtureState::Downloading: return {false, "busy", name + " is downloading"};
        case wire::FixtureState::PortError: return {false, "port-error", name + ": " + f.problem};
        case wire::FixtureState::RecordError: return {false, "record-error", f.problem};
        case wire::FixtureState::Held: return {false, "held", name + " is held"};
    }
    if (options_.unitId == records::UnitIdSource::Remote && command.unit.empty())
        return {false, "no-identity", name + "'s unit needs its identity: START " +
                                          std::to_string(command.fixture + 1) + " unit=ID"};
    if (!command.unit.empty()) {
        if (const auto wrong = IdentityProblem("the unit's identity", command.unit))
            return {false, "bad-identity", *wrong};
        if (const auto refusal = names_.Refusal(command.unit)) return {false, "passed-already", *refusal};
    }
    if (!OrderAdmits())
        return {false, "order-complete",
                model_->Order()->Complete() ? "the order is complete" : "the order's last units are in flight"};
    // The model and the flags are set before Go is sent, so they are ready when the process
    // answers. downloading_ starts as false, which lets UnitStateChanged recognise a unit that
    // never began.
    model_->UnitGiven(command.fixture, command.unit);
    admitted_[command.fixture] = true;
    downloading_[command.fixture] = false;
    wire::Go go;
    go.unit = command.unit;
    ports_[command.fixture]->process.Send(wire::Encode(go));
    return {true, {}, "started"};
}

void Supervisor::UnitStateChanged(std::size_t index, wire::FixtureState state) {
    // Stays true until the next unit is let in, so a later Remove or Waiting is not taken for a
    // unit that left early.
    if (state == wire::FixtureState::Downloading) downloading_[index] = true;
    // A unit let in (its serial given, counted against the order) that left,
    // or was held, before its download began: nothing of it reached the unit.
    if (state != wire::FixtureState::Downloading && state != wire::FixtureState::Ready && !downloading_[index]) {
        // For example Go, then Waiting with no Downloading between: Interrupted at Probe counts as
        // before programming, so SerialEnded returns the number to the pool. A unit that had begun
        // skips this block and is settled by its record.
        if (ledger_ && issued_[index]) SerialEnded(index, sequence::Result::Interrupted, sequence::Step::Probe);
        if (admitted_[index]) {
            admitted_[index] = false;
            AdmitWaiting();
        }
    }
    const bool found = state == wire::FixtureState::Ready && !stopping_;
    if (ledger_) {
        // Testing issued_ keeps a second Ready for the same unit from drawing another number from
        // the ledger.
        if (found && !issued_[index]) GiveSerial(index);
        return;
    }
    if (options_.unitId == records::UnitIdSource::Scan) {
        if (found) {
            // The fixture is put in line even when a kept scan may serve it at once; GiveScan
            // takes it out again.
            names_.Waits(index);
            if (OrderAdmits()) {
                if (auto kept = names_.TakeKept()) {
                    // The kept scan is gone from names_ by now, so the model's copy is cleared
                    // whether the identity is then used or refused.
                    model_->KeepScan(std::nullopt);
                    // Checked again: a unit with that identity may have passed since.
                    if (const auto refusal = names_.Refusal(*kept))
                        Notify(index, {{Notice::Kind::Process, "the scan kept for the next unit is refused: " + *refusal,
                                        true}});
                    else
                        GiveScan(index, *kept);
                }
            }
        } else if (state != wire::FixtureState::Ready) {
            names_.StopsWaiting(index);
        }
        ShowScans();
        return;
    }
    // A unit found under an order's limit starts once let in; a remote
    // trigger's waits for its command.
    if (found && options_.limit && !options_.remoteTrigger) GiveGo(index);
}

// Gives a fixture that is Ready its number and starts it. When the serials have stopped or the
// order takes no more, nothing happens and the unit goes on waiting.
void Supervisor::GiveSerial(std::size_t index) {
    if (!serialsStop_.empty() || !OrderAdmits()) return;
    const Fixture& f = model_->Fixtures()[index];
    std::string problem;
    // The ledger takes the number before the port hears of it. Should the station die between the
    // two, the number is in doubt rather than given to two units.
    const std::optional<std::uint64_t> n = ledger_->Issue(f.Name(), problem);
    if (!n) {
        // Used up, or the ledger does not take the line: no unit goes
        // without its serial, every fixture is held and says why.
        serialsStop_ = problem;
        Notify(index, {{Notice::Kind::Process, "no serial: " + problem, true}});
        UpdateHolds();
        return;
    }
    issued_[index] = *n;
    downloading_[index] = false;
    admitted_[index] = true;
    wire::Go go;
    go.serial = *n;
    go.serialBytes = serials::SerialBytes(*serialPlan_, *n);
    go.serialOffset = serialPlan_->offset;
    // The unit is named by its serial: by the very characters written if the format is text,
    // otherwise by the number in decimal, so 42 becomes "42".
    go.unit = serials::IsAscii(serialPlan_->format) ? go.serialBytes : std::to_string(*n);
    model_->UnitGiven(index, go.unit, *n);
    ports_[index]->process.Send(wire::Encode(go));
}

// Passed: used. Ended before a block of the image was sent (before the
// programming step): back to the pool. Otherwise failed: reused or burnt
// as the plan says. An outcome the ledger does not take leaves the serial
// in doubt, which is never issued again by itself.
void Supervisor::SerialEnded(std::size_t index, sequence::Result result, std::optional<sequence::Step> step) {
    // A copy, since the slot is emptied below. Emptying it makes a second call for the same unit
    // return at once, so the state change, the record and the process's end may each try without
    // booking a number twice.
    const std::optional<std::uint64_t> n = issued_[index];
    if (!ledger_ || !n) return;
    issued_[index].reset();
    downloading_[index] = false;
    const std::string fixture = model_->Fixtures()[index].Name();
    // Without a step this is false, so a unit that did not complete and has no known step counts
    // as failed. An end at Erase returns the number; one at a step not listed here goes to Failed.
    const bool beforeProgram = step && (*step == sequence::Step::Probe || *step == sequence::Step::BootLoader ||
                                        *step == sequence::Step::Erase || *step == sequence::Step::BlankCheck);
    const bool written = result == sequence::Result::Complete ? ledger_->Passed(*n, fixture)
                         : beforeProgram                      ? ledger_->Returned(*n, fixture)
                                                              : ledger_->Failed(*n, fixture);
    if (!written)
        Notify(index, {{Notice::Kind::Process, "serial " + std::to_string(*n) + " stays in doubt: " + ledger_->Problem(),
                        true}});
    // Only the stop for an empty pool is lifted, and it is recognised by its text. A stop because
    // the ledger could not be written stays.
    if (serialsStop_ == "serials used up" && ledger_->Left() > 0) serialsStop_.clear();  // one came back to the pool
    // Needed even if no stop was lifted: HoldFor spares a fixture while it has a serial, and this
    // one has just lost its own, so a stop now applies to it too.
    UpdateHolds();
}

std::vector<std::uint64_t> Supervisor::SerialsInDoubt() const {
    return ledger_ ? ledger_->InDoubt() : std::vector<std::uint64_t>{};
}

// The first value is the next number, empty if there is none; the second is how many are left.
// Without a ledger there is no pair at all.
std::optional<std::pair<std::optional<std::uint64_t>, std::uint64_t>> Supervisor::SerialsLeft() const {
    if (!ledger_) return std::nullopt;
    return std::pair{ledger_->Next(), ledger_->Left()};
}

// The caller must already have checked the identity and the order; nothing is refused here.
// Leaving the line comes first, so that Next then names another fixture.
void Supervisor::GiveScan(std::size_t index, const std::string& identity) {
    names_.StopsWaiting(index);
    admitted_[index] = true;
    downloading_[index] = false;
    model_->UnitGiven(index, identity);
    wire::Go go;
    go.unit = identity;
    ports_[index]->process.Send(wire::Encode(go));
    Notify(index, {{Notice::Kind::Process, "unit " + identity}});
}

// Passes the waiting line on to the model, with the one fixture that the next scan will go to. If
// none waits, `next` is empty and equals no index.
void Supervisor::ShowScans() {
    const std::optional<std::size_t> next = names_.Next();
    for (std::size_t i = 0; i < ports_.size(); ++i) model_->ScanWaits(i, names_.Waiting(i), next == i);
}

// Gives the identity to the fixture that is next in line, or keeps it for the next unit if none is
// waiting. A refused scan changes nothing.
ScanAnswer Supervisor::Scan(const std::string& identity) {
    if (options_.unitId != records::UnitIdSource::Scan)
        return {false, std::nullopt, "this station's units are not named by a scan"};
    if (const auto wrong = IdentityProblem("the scan", identity)) return {false, std::nullopt, *wrong};
    if (const auto refusal = names_.Refusal(identity)) return {false, std::nullopt, *refusal};
    if (!OrderAdmits())
        return {false, std::nullopt, model_->Order()->Complete() ? "the order is complete" : "the order's last units are in flight"};
    // An identity is marked as passed only with its complete record, so a unit still in flight has
    // to be looked for among the fixtures; otherwise the same identity could be given to two at
    // once.
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const Fixture& f = model_->Fixtures()[i];
        if (f.InFlight() && f.unit == identity)
            return {false, std::nullopt, identity + " is the unit in " + f.FullName() + " already"};
    }
    ScanAnswer answer{true, names_.Next(), {}};
    if (answer.fixture) {
        // Starts the unit at once, since a waiting fixture has already found one and lacks only
        // its name.
        GiveScan(*answer.fixture, identity);
        answer.text = identity + " \xE2\x86\x92 " + model_->Fixtures()[*answer.fixture].Name();
    } else {
        names_.Keep(identity);
        model_->KeepScan(identity);
        answer.text = identity + " kept for the next unit";
    }
    ShowScans();
    if (OnChange) OnChange();
    return answer;
}

// names_ holds the kept scan and the model holds it for display; both have to be cleared, or the
// display would offer a scan that no unit will get.
void Supervisor::ClearScan() {
    names_.ClearKept();
    model_->KeepScan(std::nullopt);
    if (OnChange) OnChange();
}

// Adds what the station knows and the port process may not. An id the record already has is kept,
// so a record made in Ended is not renamed; label and job are left alone when the station has
// none.
void Supervisor::Stamp(std::size_t index, records::RunRecord& record) const {
    const Fixture& f = model_->Fixtures()[index];
    if (!f.label.empty()) record.label = f.label;
    if (!job_.empty()) record.job = job_;
    record.jobSha256 = options_.jobSha256;
    record.operatorName = options_.operatorName;
    if (record.recordId.empty()) record.recordId = records::NewRecordId();
}

// A port is ended when its process is gone and will not be started again. In station mode a crash
// followed by a planned restart therefore does not count.
bool Supervisor::Done() const {
    for (const auto& port : ports_)
        if (!port->ended) return false;
    return true;
}

// Called at the end to print the summary, write it as a last line to the record file and return
// the exit code. In station mode the code comes from the units' outcomes, and after a signal also
// from whether one was in flight then; otherwise it is the worst code of the processes.
int Supervisor::Finish(std::ostream& out, int columns) {
    int code = worstExit_;
    if (options_.station)
        code = signal_ ? outcome_.ExitCodeAfterSignal(*signal_, inFlightAtSignal_) : outcome_.ExitCode();
    // One clock for the summary and for whatever shows the figures later.
    const Clock::time_point end = Clock::now();
    model_->Ended(end);
    Summary summary = SummaryOf(*model_, end, systemStart_, code);
    if (ledger_) summary.serialsInDoubt = ledger_->InDoubt();
    out << SummaryTable(summary, columns);
    for (std::uint64_t n : summary.serialsInDoubt)
        out << "serial " << n << " is in doubt (issued, no outcome): not issued again until released\n";
    if (record_) {
        std::string reason;
        const std::string line = SummaryJsonLine(summary, kToolVersion, HostName());
        if (!AppendRecord(line, reason)) {
            // Not lost for good: whoever reads standard error has every
            // record kept, each said there once as it failed.
            *err_ << line;
            err_->flush();
            out << "error: cannot write the record file " << *options_.record << ": " << reason << '\n';
            outcome_.RecordLost();
            // The lost summary line can only make the code worse, never better, and the changed
            // code is the one printed last and returned.
            code = records::WorseExit(code, records::kExitErrorBox);
        }
    }
    FinishDatabase(out);
    out << "exit " << code << '\n';
    out.flush();
    return code;
}

}  // namespace station
