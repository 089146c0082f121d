#include "station/port/PortProcess.h"

#include <cstdlib>
#include <iostream>

#include "doctor/PortDoctor.h"
#include "form/RAVezo1rU.h"
#include "form/Title.h"
#include "records/RecordFile.h"
#include "records/RunRecord.h"
#include "serial/PortName.h"
#include "station/port/ControlReader.h"
#include "station/wire/Codec.h"
#include "toolkit/Application.h"

namespace station::port {
namespace {

using Clock = std::chrono::steady_clock;
using records::Outcome;
using sequence::Result;
using sequence::Step;
using wire::FixtureState;

headless::SessionSettings SettingsOf(const wire::PortOptions& options) {
    std::optional<std::string> loadFrom;
    if (options.imageHandedOver) loadFrom = "/proc/self/fd/" + std::to_string(wire::kImageFd);
    return {options.port, options.file, options.verify, options.trace, loadFrom, options.runsBefore, options.readRevision};
}

}  // namespace

PortProcess::PortProcess(const wire::PortOptions& options, EventWriter& events, int controlFd, std::string pending)
    : options_(options),
      events_(events),
      gauge_(events),
      outcome_(options.station ? Outcome::Kind::Station : Outcome::Kind::Downloads, options.repeat),
      transferStart_(Clock::now()),
      session_(SettingsOf(options), *this, std::cout, Clock::now()) {
    if (options_.station) loop_ = std::make_unique<PortLoop>(session_.Form(), *this);
    if (controlFd >= 0) {
        control_ = std::make_unique<ControlReader>(controlFd, std::move(pending));
        control_->OnMessage = [this](const wire::ControlMessage& message) { Heed(message); };
        control_->TakePending();
    }
}

PortProcess::~PortProcess() = default;

int PortProcess::Run() {
    if (!session_.OpenTrace()) return records::kExitUsage;
    session_.PickPort();
    LoadFile();
    if (!outcome_.Clean()) return Finish();  // its error box said why
    if (!session_.Loaded()) {
        outcome_.LoadFailed();  // the image's size, in red
        return Finish();
    }
    identity_ = session_.Identity();
    const std::vector<std::uint8_t>& loaded = session_.Form().Image.ImageBuf;
    stationImage_.assign(loaded.begin(), loaded.begin() + static_cast<std::ptrdiff_t>(identity_.size));
    if (identity_.Mismatch(options_.expectChecksum, options_.expectSha256)) {
        outcome_.RunError();
        return Finish();
    }
    if (loop_) {
        loop_->Run(options_.unitInFixture, options_.waitForGo);
        return Finish();
    }
    session_.AutoRun();
    // After a complete download the continue prompt comes from the timer:
    // serve messages until it has ended the tool or a run has failed.
    toolkit::TApplication& app = toolkit::Application();
    while (!session_.Form().Closed() && outcome_.Clean() && outcome_.Complete() > 0) app.WaitForMessages();
    return Finish();
}

// "Load File". A station's port is waited for first (the file's check
// opens it), and again should it be lost before the check.
void PortProcess::LoadFile() {
    if (!loop_) return session_.LoadFile();
    do {
        if (!loop_->WaitForPort()) return;
        portLost_ = false;
        session_.LoadFile();
    } while (portLost_);
}

// The supervisor's word: no new unit, units again, or the end after the
// unit in flight. Without a station a hold ends the downloads after the one
// in flight, as the plain download ends them when a record cannot be written.
void PortProcess::Heed(const wire::ControlMessage& message) {
    std::visit(
        [this](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, wire::Hold>) {
                held_ = true;
                if (loop_) loop_->Hold(true, m.reason, m.recordError);
            } else if constexpr (std::is_same_v<M, wire::Resume>) {
                held_ = false;
                if (loop_) loop_->Hold(false);
            } else if constexpr (std::is_same_v<M, wire::Go>) {
                if (loop_) loop_->Go(m);
            } else if constexpr (std::is_same_v<M, wire::Finish>) {
                if (loop_) loop_->Finish();
            }
            else if constexpr (std::is_same_v<M, wire::Start>)
                std::cerr << "ignored a second start of the station\n";
            else
                static_assert(sizeof(M) == 0, "a message the port's process does not handle");
        },
        message);
}

void PortProcess::StatusShown(const std::string& text, bool red) { events_.Send(wire::StatusShown{text, red}); }

void PortProcess::StepStarted(Step step) {
    if (step == Step::Program) transferStart_ = Clock::now();
    events_.Send(wire::StateChanged{.state = FixtureState::Downloading, .step = step, .text = {}, .hints = {}, .headline = {}});
}

void PortProcess::BlockAccepted(const sequence::BlockTaken& block) {
    const int bytes = static_cast<int>(block.bytes), max = static_cast<int>(block.total);
    const double seconds = std::chrono::duration<double>(Clock::now() - transferStart_).count();
    const double rate = seconds > 0 ? bytes / seconds : 0;
    const double left = rate > 0 ? (max - bytes) / rate : 0;
    const headless::DownloadWatch& watch = session_.Watch();
    events_.Send(wire::BlockTaken{watch.Blocks(), watch.Resends(), watch.BytesSent(), watch.BytesReceived()});
    gauge_.Moved({bytes, max, rate, left, watch.Blocks(), watch.Resends()}, bytes >= max);
}

// The download's own account, completed with what the port and the image
// are, then counted and handed to the supervisor, whose it is from now on.
void PortProcess::Ended(Result, std::optional<Step>, const std::string&) {
    records::RunRecord record = session_.Record(identity_);
    if (loop_ && !loop_->Given().unit.empty()) record.unit = loop_->Given().unit;
    if (loop_ && loop_->Given().serial) {
        record.serial = loop_->Given().serial;
        if (unitImage_) {
            record.unitChecksum = unitImage_->checksum;
            record.unitSha256 = unitImage_->sha256;
        }
    }
    outcome_.DownloadEnded(record.result);
    events_.Send(wire::UnitEnded{.result = record.result,
                                 .step = record.failedStep,
                                 .status = record.status,
                                 .reason = record.reason.value_or(std::string()),
                                 .run = record.run,
                                 .seconds = std::chrono::duration<double>(record.end - record.start).count(),
                                 .blocks = static_cast<int>(record.blocks),
                                 .resends = static_cast<int>(record.resends)});
    if (events_.Send(wire::RecordMade{record}) || !options_.record) return;
    // The supervisor is gone (killed): the record goes to the file from here,
    // so that the download it ended is not lost.
    std::string reason;
    const std::unique_ptr<records::RecordFile> file = records::RecordFile::Open(*options_.record, reason);
    if (!file || !file->Append(records::ToJsonLine(record), reason)) std::cerr << records::ToJsonLine(record);
}

void PortProcess::ErrorBox(const std::exception& error, const std::string& text, bool ofDownload) {
    // The unit went away while the station waited: part of waiting.
    if (loop_ && loop_->Waiting()) return;
    // A station's port that does not open is a port error, waited out.
    if (loop_ && !ofDownload && dynamic_cast<const serial::ECommError*>(&error)) {
        portLost_ = true;
        loop_->ReportPortError(error);
        return;
    }
    events_.Send(wire::ErrorShown{text, doctor::PortHints(session_.Form().Comm1.DeviceName(), error)});
    if (!ofDownload) outcome_.RunError();
}

bool PortProcess::DownloadAgain() {
    // A record that could not be written holds the station: no further unit.
    return outcome_.Complete() < options_.repeat && !held_;
}

// At a signal, after the port was closed: the download in flight is
// recorded as interrupted.
int PortProcess::Interrupted(int signal) {
    const bool inFlight = session_.Watch().InFlight();
    session_.Watch().Interrupt(session_.StatusText());
    return outcome_.ExitCodeAfterSignal(signal, inFlight);
}

void PortProcess::FixtureChanged(FixtureState state, const std::string& text, const std::vector<std::string>& hints,
                                 const std::string& headline) {
    events_.Send(
        wire::StateChanged{.state = state, .step = std::nullopt, .text = text, .hints = hints, .headline = headline});
}

// Each unit gets the station's image; one with a serial gets it with the
// serial's bytes in place, and its verify compares against that image.
void PortProcess::UnitStarting(const wire::Go& go) {
    TForm1& form = session_.Form();
    std::copy(stationImage_.begin(), stationImage_.end(), form.Image.ImageBuf.begin());
    unitImage_.reset();
    if (go.serial && !go.serialBytes.empty() && go.serialOffset >= 0 &&
        static_cast<std::size_t>(go.serialOffset) + go.serialBytes.size() <= stationImage_.size()) {
        std::copy(go.serialBytes.begin(), go.serialBytes.end(),
                  form.Image.ImageBuf.begin() + static_cast<std::ptrdiff_t>(go.serialOffset));
        unitImage_ = image::ImageIdentity::Of(form.Image.Bytes(), options_.file);
    }
    form.Edit4.SetText(unitImage_ ? unitImage_->checksum : identity_.checksum);
}

void PortProcess::DeviceSeen(bool present) {
    if (present) events_.Send(wire::DeviceFound{serial::ResolveDevice(session_.Form().Comm1.DeviceName())});
}

int PortProcess::Finish() {
    // Every download announces its end; one that did not (an error no
    // handler knows) is not left unrecorded.
    headless::DownloadWatch& watch = session_.Watch();
    if (watch.InFlight()) watch.Ended(Result::Error, watch.Step(), session_.StatusText());
    return outcome_.ExitCode();
}

int Main(int argc, char** argv) {
    EventWriter events(wire::kEventFd);
    events.Send(wire::Hello{wire::kVersion});
    std::string rest, problem;
    const std::optional<wire::Start> start = ReadStart(wire::kControlFd, rest, problem);
    if (start && start->version != wire::kVersion)
        problem = "the station speaks version " + std::to_string(start->version) + " of its pipes, this port's process " +
                  std::to_string(wire::kVersion);
    if (!problem.empty()) {
        std::cerr << "ravezo1r: " << problem << '\n';
        return records::kExitUsage;
    }
    // A port's process needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    toolkit::TApplication application(argc, argv);
    application.SetTitle(kApplicationTitle);
    return PortProcess(start->options, events, wire::kControlFd, std::move(rest)).Run();
}

}  // namespace station::port
