#include "headless/Session.h"

#include <unistd.h>

#include <QTimer>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "form/RAVezo1rU.h"
#include "doctor/PortDoctor.h"
#include "doctor/UsbIdentity.h"
#include "headless/ConsoleLines.h"
#include "headless/ControlPipe.h"
#include "headless/DownloadWatch.h"
#include "headless/Interrupt.h"
#include "headless/RecordKeeper.h"
#include "headless/StationLoop.h"
#include "headless/WireTrace.h"
#include "image/ImageIdentity.h"
#include "ravezo1r/Version.h"
#include "records/ChildEvents.h"
#include "records/Outcome.h"
#include "records/RunRecord.h"
#include "serial/PortName.h"
#include "toolkit/Application.h"

namespace headless {
namespace {

using Clock = std::chrono::steady_clock;
using records::FixtureState;

// The gauge reaches the station's supervisor at most this often: every
// event wakes the supervisor, and sixteen ports share its core with their
// readers; the table is redrawn no more often than it.
constexpr std::chrono::milliseconds kGaugeEventInterval{1000};
using records::Outcome;
using sequence::Result;
using sequence::Step;

// "COM4", any case, 1 ... 16: the item of the port list that the operator would pick.
std::optional<int> PortListIndex(const std::string& port) {
    const std::optional<unsigned long> number = serial::ComPortNumber(port);
    if (!number || !serial::IsComPort(*number)) return std::nullopt;
    return static_cast<int>(*number) - 1;
}

std::string HostName() {
    char host[256] = {};
    return ::gethostname(host, sizeof host - 1) == 0 ? host : "";
}

class Session {
public:
    Session(const records::RunOptions& options, std::ostream& out)
        : options_(options),
          console_(out, Clock::now()),
          outcome_(options.station ? Outcome::Kind::Station : Outcome::Kind::Downloads, options.repeat) {
        gaugeEventTimer_.setSingleShot(true);
        QObject::connect(&gaugeEventTimer_, &QTimer::timeout, [this] { SendGaugeEvent(); });
    }

    int Run() {
        toolkit::TApplication& app = toolkit::Application();
        // The hooks below point into this session: none may outlive it.
        struct Unhook {
            toolkit::TApplication& app;
            ~Unhook() {
                app.onErrorBox = nullptr;
                app.SetDialogs(std::make_unique<toolkit::ScriptedDialogs>());
            }
        } unhook{app};
        auto dialogs = std::make_unique<toolkit::ScriptedDialogs>();
        dialogs->onOpenFile = [this](const toolkit::OpenDialogRequest&) { return options_.file; };
        dialogs->onMessageBox = [this](const toolkit::MessageBoxRequest& box) { return Answer(box); };
        app.SetDialogs(std::move(dialogs));
        app.onErrorBox = [this](const std::exception& error) { OnErrorBox(error); };

        TForm1 form;
        form_ = &form;
        form.SetDownloadObserver(&watch_);
        Interrupt interrupt(form.Comm1, [this](int signal) { return Interrupted(signal); });
        if (options_.trace) {
            trace_ = WireTrace::Open(*options_.trace, console_.Out(), console_.Start());
            if (!trace_) return records::kExitUsage;
        }
        form.VerifyDownload = options_.verify;
        form.Comm1.OnTrace = [this](serial::TraceDirection direction, std::span<const std::uint8_t> bytes) {
            if (direction == serial::TraceDirection::Out)
                watch_.OnWrite(bytes.size());
            else
                watch_.OnRead(bytes.size());
            if (trace_) trace_->Record(direction, bytes);
        };
        // A bench must not flash units it cannot record.
        if (options_.record) {
            keeper_.Say = [this](const std::string& line) { console_.Line(line); };
            std::string reason;
            if (!keeper_.Open(*options_.record, reason)) {
                console_.Line("error: cannot open the record file " + *options_.record + ": " + reason);
                outcome_.RunError();
                return Finish();
            }
        }
        watch_.OnStep = [this](Step step) { OnStep(step); };
        watch_.OnEnd = [this](const records::RunRecord& record) { OnDownloadEnded(record); };
        form.Panel3.OnCaptionChanged = [this] { OnStatus(); };
        form.Gauge1.OnProgressChanged = [this] { OnGauge(); };

        if (const auto index = PortListIndex(options_.port)) {
            form.ComboBox1.SetItemIndex(*index);
            form.ComboBox1Change();
        } else {
            form.Comm1.SetDeviceName(options_.port);
        }
        std::unique_ptr<StationLoop> station;
        std::unique_ptr<ControlPipe> control;
        if (options_.station) {
            station = std::make_unique<StationLoop>(form);
            station_ = station.get();
            station_->OnDevice = [this](bool present) { OnDevice(present); };
            station_->OnState = [this](FixtureState state, const std::string& text,
                                       const std::vector<std::string>& hints) { OnFixtureState(state, text, hints); };
            station_->Blocker = [this] { return RecordBlocker(); };
            if (options_.childControl >= 0) {
                control = std::make_unique<ControlPipe>(options_.childControl);
                control->OnMessage = [this](records::ControlMessage message) { OnControl(message); };
            }
        }
        LoadFile();
        if (!outcome_.Clean()) return Finish();  // its error box said why
        if (!form.Button1.Enabled()) {
            outcome_.LoadFailed();  // the image's size, in red
            return Finish();
        }
        identity_ = image::ImageIdentity::Of(form.Image.Bytes(), options_.file);
        console_.Line(identity_.Line());
        if (const std::optional<std::string> mismatch = identity_.Mismatch(options_.expectChecksum, options_.expectSha256)) {
            console_.Line("error: " + *mismatch);
            outcome_.RunError();
            return Finish();
        }

        if (station_) {
            station_->Run(options_.childAfterUnit);
            return Finish();
        }
        form.Button1.Click();
        // After a complete download the continue prompt comes from the timer:
        // serve messages until it has ended the tool or a run has failed.
        while (!form.Closed() && outcome_.Clean() && outcome_.Complete() > 0) app.WaitForMessages();
        return Finish();
    }

private:
    // "Load File". A station's port is waited for first (the file's check
    // opens it), and again should it be lost before the check.
    void LoadFile() {
        if (!station_) return form_->BitBtn1.Click();
        do {
            if (!station_->WaitForPort()) return;
            portLost_ = false;
            form_->BitBtn1.Click();
        } while (portLost_);
    }

    // The supervisor's word: no new unit, units again, or the end after
    // the unit in flight.
    void OnControl(records::ControlMessage message) {
        switch (message) {
            case records::ControlMessage::Hold: station_->Hold(true); break;
            case records::ControlMessage::Resume: station_->Hold(false); break;
            case records::ControlMessage::Finish: station_->Finish(); break;
        }
    }

    // What the fixture does, to the supervisor and, when it changed, to the
    // console: one line for each port error, not one for each try.
    void OnFixtureState(FixtureState state, const std::string& text, const std::vector<std::string>& hints) {
        events_.State(state, std::nullopt, text, hints);
        if (shownState_ && shownState_->first == state && shownState_->second == text) return;
        shownState_ = std::make_pair(state, text);
        switch (state) {
            case FixtureState::Waiting: console_.Line("waiting for a reader"); break;
            case FixtureState::Downloading: break;
            case FixtureState::Remove: console_.Line("remove the unit"); break;
            case FixtureState::PortError:
                console_.Line("port error: " + text);
                for (const std::string& hint : hints) console_.Line("hint: " + hint);
                break;
            case FixtureState::RecordError: console_.Line("record error: " + text); break;
            case FixtureState::Held: console_.Line("held"); break;
        }
    }

    // A station starts no unit while a record is still to be written.
    std::string RecordBlocker() {
        if (!keeper_.Behind()) return "";
        const bool written = keeper_.Retry();
        events_.Records(keeper_.Waiting(), keeper_.Reason());
        if (written) return "";
        return "cannot write the record file " + *options_.record + ": " + keeper_.Reason();
    }

    void CloseRecords() {
        if (const std::size_t lost = keeper_.Close(std::cerr); lost > 0) {
            outcome_.RecordLost();
            events_.RecordLost(static_cast<int>(lost));
        }
    }

    // At a signal, after the port was closed: the download in flight is
    // recorded as interrupted, and the run's last line says how it ended.
    int Interrupted(int signal) {
        const bool inFlight = watch_.InFlight();
        watch_.Interrupt(form_->Line.StatusText());
        CloseRecords();
        const int code = outcome_.ExitCodeAfterSignal(signal, inFlight);
        // A station is stopped this way between units: the units decide the code.
        if (station_ && !inFlight)
            console_.Line("exit " + std::to_string(code) + ": stopped, " + UnitCounts());
        else
            console_.Line("exit " + std::to_string(code) + ": interrupted");
        trace_.reset();
        console_.Out().flush();
        return code;
    }

    toolkit::TModalResult Answer(const toolkit::MessageBoxRequest& box) {
        if (box.buttons != toolkit::TMsgButtons::YesNo) return toolkit::TModalResult::Ok;
        // A record that could not be written: no further unit is flashed.
        const bool again = outcome_.Complete() < options_.repeat && !keeper_.EverFailed();
        console_.Line(std::string("prompt: ") + (again ? "Yes" : "No"));
        return again ? toolkit::TModalResult::Yes : toolkit::TModalResult::No;
    }

    void OnStep(Step step) {
        if (step == Step::Program) transferStart_ = Clock::now();
        events_.State(FixtureState::Downloading, step);
    }

    // The download's own account, completed with what the port and the
    // image are, then counted, sent to the supervisor and appended.
    void OnDownloadEnded(const records::RunRecord& done) {
        records::RunRecord record = done;
        record.port = options_.port;
        record.device = serial::ResolveDevice(form_->Comm1.DeviceName());
        if (const auto usb = doctor::UsbIdentityOf(record.device))
            record.adapter = records::Adapter{usb->vid, usb->pid, usb->serial, usb->product};
        record.image = identity_.path;
        record.size = identity_.size;
        record.checksum = identity_.checksum;
        record.sha256 = identity_.sha256;
        record.tool = kToolVersion;
        record.host = HostName();
        outcome_.DownloadEnded(record.result);
        events_.Result(record.result, record.failedStep, record.status, record.run,
                       std::chrono::duration<double>(record.end - record.start).count(),
                       static_cast<int>(record.blocks), static_cast<int>(record.resends));
        keeper_.Write(records::ToJsonLine(record));
        events_.Records(keeper_.Waiting(), keeper_.Reason());
    }

    void OnErrorBox(const std::exception& error) {
        const std::string text = toolkit::TApplication::ErrorBoxText(error);
        const bool downloads = watch_.TakeErrorBox();
        if (station_ && station_->Waiting()) {
            console_.Line("waiting: " + text);  // the unit went away while the station waited
            return;
        }
        // A station's port that does not open is a port error, waited out.
        if (station_ && !downloads && dynamic_cast<const serial::ECommError*>(&error)) {
            portLost_ = true;
            station_->ReportPortError(error);
            return;
        }
        const std::vector<std::string> hints = doctor::PortHints(form_->Comm1.DeviceName(), error);
        events_.Error(text, hints);
        console_.Line("error: " + text);
        for (const std::string& hint : hints) console_.Line("hint: " + hint);
        if (!downloads) outcome_.RunError();
    }

    // Every operation sets the status colour before its text, so the colour
    // is known when the text changes.
    void OnStatus() {
        const toolkit::TPanel& status = form_->Panel3;
        const bool red = status.FontColor() == toolkit::clRed;
        events_.Status(status.Caption(), red);
        console_.Line(std::string(red ? "fail " : "ok   ") + status.Caption());
    }

    void OnGauge() {
        const toolkit::TGauge& gauge = form_->Gauge1;
        if (gauge.Progress() == 0) return;
        // Between blocks the gauge stands at the number of the next byte to send.
        const bool done = gauge.Progress() >= gauge.MaxValue();
        const int bytes = done ? gauge.MaxValue() : gauge.Progress() - 1;
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - transferStart_).count();
        const double rate = seconds > 0 ? bytes / seconds : 0;
        const double left = rate > 0 ? (gauge.MaxValue() - bytes) / rate : 0;
        // A port's process tells its supervisor, which shows the gauge; its
        // own standard output goes nowhere.
        if (!events_.Active()) return console_.Gauge(gauge.PercentDone(), bytes, gauge.MaxValue(), rate, left);
        // To the supervisor at most every kGaugeEventInterval, with the block
        // that ends once that has passed; what was held back follows at most
        // kGaugeEventInterval after the first block held, so that a transfer
        // that stalls (or whose process is killed) has told how far it got.
        // While blocks keep coming, the block that is due comes before that
        // timer: a port's process wakes for the reader's answers alone.
        gaugeEvent_ = [this, bytes, max = gauge.MaxValue(), rate, left] {
            events_.Gauge(bytes, max, rate, left, watch_.Blocks(), watch_.Resends());
            lastGaugeEvent_ = Clock::now();
        };
        if (done || now - lastGaugeEvent_ >= kGaugeEventInterval) {
            gaugeEventTimer_.stop();
            SendGaugeEvent();
        } else if (!gaugeEventTimer_.isActive()) {
            gaugeEventTimer_.start(kGaugeEventInterval);
        }
    }

    void SendGaugeEvent() {
        if (!gaugeEvent_) return;
        gaugeEvent_();
        gaugeEvent_ = nullptr;
    }

    int Finish() {
        // Every download announces its end; one that did not (an error no
        // handler knows) is not left unrecorded.
        if (watch_.InFlight()) watch_.Ended(Result::Error, watch_.Step(), form_->Line.StatusText());
        CloseRecords();
        if (form_) {
            form_->Panel3.OnCaptionChanged = nullptr;
            form_->Gauge1.OnProgressChanged = nullptr;
        }
        const int code = outcome_.ExitCode();
        if (station_)
            console_.Line("exit " + std::to_string(code) + ": " + UnitCounts());
        else
            console_.Line("exit " + std::to_string(code) + ": " + std::to_string(outcome_.Complete()) + " of " +
                          std::to_string(options_.repeat) + " downloads complete");
        return code;
    }

    std::string UnitCounts() const {
        return std::to_string(outcome_.Units()) + " units, " + std::to_string(outcome_.Complete()) + " passed, " +
               std::to_string(outcome_.Failed() + outcome_.Errors()) + " failed";
    }

    void OnDevice(bool present) {
        const std::string device = serial::ResolveDevice(form_->Comm1.DeviceName());
        if (present) events_.Device(device);
        console_.Line("device " + device + (present ? " is there" : " is missing"));
    }

    const records::RunOptions& options_;
    ConsoleLines console_;
    TForm1* form_ = nullptr;
    std::unique_ptr<WireTrace> trace_;
    DownloadWatch watch_;
    records::ChildEvents events_{options_.childEvents};
    RecordKeeper keeper_;
    Outcome outcome_;
    image::ImageIdentity identity_;
    StationLoop* station_ = nullptr;
    bool portLost_ = false;  // "Load File" found the station's port gone
    std::optional<std::pair<FixtureState, std::string>> shownState_;
    Clock::time_point transferStart_ = console_.Start();
    std::function<void()> gaugeEvent_;  // the gauge event held back
    Clock::time_point lastGaugeEvent_{};
    QTimer gaugeEventTimer_;
};

}  // namespace

int Run(const records::RunOptions& options, std::ostream& out) { return Session(options, out).Run(); }

}  // namespace headless
