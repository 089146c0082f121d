#include "headless/Session.h"

#include <QCryptographicHash>
#include <QTimer>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "records/ChildEvents.h"
#include "doctor/PortDoctor.h"
#include "app/RAVezo1rU.h"
#include "records/RunRecord.h"
#include "headless/RunWatch.h"
#include "headless/StationLoop.h"
#include "headless/WireTrace.h"
#include "sequence/LoadFile.h"
#include "protocol/Programming.h"
#include "serial/PortName.h"
#include "toolkit/Application.h"
#include "ravezo1r/Version.h"
#include "toolkit/SignalWatcher.h"

namespace headless {
namespace {

using records::ChildEvents;
using records::kExitErrorBox;
using records::kExitFailed;
using records::kExitOk;
using records::kExitUsage;
using records::RecordFile;
using records::RunRecord;
using records::StateOfStep;
using records::ToJsonLine;
namespace state = records::state;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The gauge is printed at most this often (and always at 100 %).
constexpr std::chrono::milliseconds kGaugeLineInterval{250};
// A gauge line is printed this long after it was taken (see OnGauge).
constexpr std::chrono::milliseconds kGaugeLineDelay{1};

// "COM4", any case, 1 ... 16: the item of the port list that the operator would pick.
std::optional<int> PortListIndex(const std::string& port) {
    const std::optional<unsigned long> number = serial::ComPortNumber(port);
    if (!number || !serial::IsComPort(*number)) return std::nullopt;
    return static_cast<int>(*number) - 1;
}

class Session {
public:
    Session(const records::RunOptions& options, std::ostream& out)
        : options_(options), out_(out), start_(Clock::now()) {
        gaugeTimer_.setSingleShot(true);
        gaugeTimer_.setInterval(kGaugeLineDelay);
        QObject::connect(&gaugeTimer_, &QTimer::timeout, [this] { FlushGaugeLine(); });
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
        toolkit::SignalWatcher interrupts({SIGINT, SIGTERM, SIGHUP});
        interrupts.OnSignal = [this](int signal) { Interrupted(signal); };
        if (!OpenTrace()) return kExitUsage;
        form.VerifyDownload = options_.verify;
        form.Comm1.OnTrace = [this](serial::TraceDirection d, std::span<const std::uint8_t> b) {
            if (d == serial::TraceDirection::Out) {
                watch_.OnWrite(b);
                if (const char* state = StateOfStep(watch_.CurrentStep()); state && watch_.Running())
                    events_.State(state);
            } else
                watch_.OnRead(b);
            if (trace_) trace_->Record(d, b);
        };
        // A bench must not flash units it cannot record.
        if (options_.record) {
            std::string reason;
            record_ = RecordFile::Open(*options_.record, reason);
            if (!record_) {
                Line("error: cannot open the record file " + *options_.record + ": " + reason);
                return Finish(kExitErrorBox);
            }
        }
        form.Panel3.OnCaptionChanged = [this] { OnStatus(); };
        form.Gauge1.OnProgressChanged = [this] { OnGauge(); };

        if (const auto index = PortListIndex(options_.port)) {
            form.ComboBox1.SetItemIndex(*index);
            form.ComboBox1Change();
        } else {
            form.Comm1.SetDeviceName(options_.port);
        }
        std::unique_ptr<StationLoop> station;
        if (options_.station) {
            station = std::make_unique<StationLoop>(form);
            station_ = station.get();
            station_->OnDevice = [this](bool present) { OnDevice(present); };
            station_->WaitForDevice();  // "Load File" checks the port: it must be there
        }
        form.BitBtn1.Click();
        int code = ExitCode();
        if (code == kExitOk && !form.Button1.Enabled()) code = kExitFailed;
        if (code != kExitOk) return Finish(code);
        if (!ImageAsExpected()) return Finish(kExitErrorBox);

        if (station_) return Finish(RunStation());
        watch_.Start(1);
        form.Button1.Click();
        // After a complete download the continue prompt comes from the timer:
        // serve messages until it has ended the tool or a run has failed.
        while (!form.Closed() && ExitCode() == kExitOk && downloads_ > 0) app.WaitForMessages();
        return Finish(ExitCode());
    }

private:
    double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    bool OpenTrace() {
        if (!options_.trace) return true;
        std::ostream* target = &out_;
        if (*options_.trace != "-") {
            traceFile_ = std::make_unique<std::ofstream>(*options_.trace, std::ios::trunc);
            if (!*traceFile_) {
                std::cerr << "ravezo1r: cannot write the trace file " << *options_.trace << '\n';
                return false;
            }
            target = traceFile_.get();
        }
        trace_ = std::make_unique<WireTrace>(*target, start_);
        // A trace that cannot be written is said once; the download goes on.
        trace_->OnWriteError = [name = *options_.trace](int error) {
            std::cerr << "ravezo1r: cannot write the trace file " << (name == "-" ? "(standard output)" : name)
                      << ": " << std::strerror(error) << '\n';
        };
        return true;
    }

    // Stops at once, wherever the download is: the port closed as a normal
    // close does (exclusive flag cleared, settings as found, lock released),
    // what is buffered written out, and the program ended without unwinding
    // the waits the signal came in.
    [[noreturn]] void Interrupted(int signal) {
        form_->Comm1.Close();
        // A station is stopped this way between units: the units decide the code.
        const bool inFlight = watch_.Running();
        if (inFlight) Record("interrupted");
        const int code = station_ && !inFlight ? ExitCode() : 128 + signal;
        if (station_ && !inFlight)
            Line("exit " + std::to_string(code) + ": stopped, " + UnitCounts());
        else
            Line("exit " + std::to_string(code) + ": interrupted");
        trace_.reset();
        if (traceFile_) traceFile_->flush();
        out_.flush();
        toolkit::Application().RemovePrivateDir();
        std::_Exit(code);
    }

    toolkit::TModalResult Answer(const toolkit::MessageBoxRequest& box) {
        if (box.buttons != toolkit::TMsgButtons::YesNo) return toolkit::TModalResult::Ok;
        if (watch_.Running()) Record("complete");
        const bool again = downloads_ < options_.repeat && !recordFailed_;
        Line(std::string("prompt: ") + (again ? "Yes" : "No"));
        if (again) watch_.Start(downloads_ + 1);
        return again ? toolkit::TModalResult::Yes : toolkit::TModalResult::No;
    }

    // The image loaded: what it is, and whether it is the one expected.
    bool ImageAsExpected() {
        const image::TImage& image = form_->Image;
        const QByteArray digest = QCryptographicHash::hash(
            QByteArrayView(image.Bytes().data(), static_cast<qsizetype>(image.Bytes().size())),
            QCryptographicHash::Sha256);
        sha256_ = digest.toHex().toStdString();
        std::error_code ignored;
        imagePath_ = std::filesystem::absolute(options_.file, ignored).lexically_normal().string();
        Line("image " + imagePath_ + ": " + std::to_string(image.ImageSize) + " bytes, checksum " +
             form_->Edit4.Text() + ", sha256 " + sha256_);
        if (options_.expectChecksum && *options_.expectChecksum != form_->Edit4.Text()) {
            Line("error: image checksum " + form_->Edit4.Text() + ", expected " + *options_.expectChecksum);
            return false;
        }
        if (options_.expectSha256 && *options_.expectSha256 != sha256_) {
            Line("error: image sha256 " + sha256_ + ", expected " + *options_.expectSha256);
            return false;
        }
        return true;
    }

    // Ends the record of the download in progress and appends it.
    void Record(const std::string& result) {
        RunRecord base;
        base.port = options_.port;
        base.device = serial::ResolveDevice(form_->Comm1.DeviceName());
        if (const auto usb = doctor::UsbIdentityOf(base.device))
            base.adapter = records::Adapter{usb->vid, usb->pid, usb->serial, usb->product};
        base.image = imagePath_;
        base.size = form_->Image.ImageSize;
        base.checksum = form_->Edit4.Text();
        base.sha256 = sha256_;
        base.tool = kToolVersion;
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) base.host = host;
        const RunRecord done = watch_.Finish(result, base);
        events_.Result(result, done.run, std::chrono::duration<double>(done.end - done.start).count());
        if (result == "complete") ++passed_;
        else if (result != "interrupted") ++failedUnits_;
        if (result == "complete") events_.State(state::kComplete);
        else if (result != "interrupted") events_.State(result == "error" ? state::kError : state::kFailed);
        if (!record_ || recordFailed_) return;
        std::string reason;
        if (!record_->Append(ToJsonLine(done), reason)) {
            recordFailed_ = true;
            Line("error: cannot write the record file " + *options_.record + ": " + reason);
        }
    }

    void OnErrorBox(const std::exception& error) {
        const std::string text = toolkit::TApplication::ErrorBoxText(error);
        events_.Error(text);
        if (station_ && station_->Waiting()) {
            Line("waiting: " + text);  // the unit went away while the station waited
            return;
        }
        // At a station a unit unplugged mid-download fails that unit, not the port.
        if (station_ && watch_.Running()) {
            unitError_ = true;
            failed_ = true;
            watch_.OnErrorBox(text);
            Line("error: " + text);
            return;
        }
        ++errorBoxes_;
        watch_.OnErrorBox(text);
        Line("error: " + text);
        for (const std::string& hint : doctor::PortHints(form_->Comm1.DeviceName(), error)) Line("hint: " + hint);
    }

    // Every operation sets the status colour before its text, so the colour
    // is known when the text changes.
    void OnStatus() {
        const toolkit::TPanel& status = form_->Panel3;
        const std::string& text = status.Caption();
        const bool red = status.FontColor() == toolkit::clRed;
        events_.Status(text, red);
        Line(std::string(red ? "fail " : "ok   ") + text);
        if (text == protocol::kProgrammingText) transferStart_ = Clock::now();
        if (text == sequence::kComplete && !red) ++downloads_;
        if (red && (text == sequence::kFailA || text == sequence::kFailB || text == sequence::kFileSizeError))
            failed_ = true;
        watch_.OnStatus(text, red);
        if (red && watch_.Running() && (text == sequence::kFailA || text == sequence::kFailB))
            Record(errorBoxes_ > 0 || unitError_ ? "error" : "failed");
    }

    void OnGauge() {
        const toolkit::TGauge& gauge = form_->Gauge1;
        const auto now = Clock::now();
        watch_.OnGauge(gauge.Progress(), gauge.MaxValue());
        if (gauge.Progress() == 0) return;
        const bool done = gauge.Progress() >= gauge.MaxValue();
        if (!done && now - lastGaugeLine_ < kGaugeLineInterval) return;
        lastGaugeLine_ = now;
        // Between blocks the gauge stands at the number of the next byte to send.
        const int bytes = done ? gauge.MaxValue() : gauge.Progress() - 1;
        const double seconds = std::chrono::duration<double>(now - transferStart_).count();
        const double rate = seconds > 0 ? bytes / seconds : 0;
        const double left = rate > 0 ? (gauge.MaxValue() - bytes) / rate : 0;
        events_.Gauge(bytes, gauge.MaxValue(), rate, left);
        char text[128];
        std::snprintf(text, sizeof text, "gauge %3d%%  %d/%d bytes  %.0f bytes/s  %.1f s left",
                      gauge.PercentDone(), bytes, gauge.MaxValue(), rate, left);
        // The gauge moves between a block's answer and the next block: the
        // line is printed a moment later, once that block is on its way,
        // with the time it was taken.
        FlushGaugeLine();
        gaugeLine_ = Stamp(std::chrono::duration<double>(now - start_).count()) + text;
        gaugeTimer_.start();
    }

    void FlushGaugeLine() {
        if (gaugeLine_.empty()) return;
        out_ << gaugeLine_ << '\n';
        out_.flush();
        gaugeLine_.clear();
    }

    static std::string Stamp(double seconds) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%9.3f] ", seconds);
        return stamp;
    }

    void Line(const std::string& text) {
        FlushGaugeLine();
        out_ << Stamp(Elapsed()) << text << '\n';
        out_.flush();
    }

    int ExitCode() const {
        if (errorBoxes_ > 0) return kExitErrorBox;
        if (failed_) return kExitFailed;
        return kExitOk;
    }

    int Finish(int code) {
        if (watch_.Running()) Record(errorBoxes_ > 0 ? "error" : "failed");
        if (recordFailed_) code = kExitErrorBox;
        form_->Panel3.OnCaptionChanged = nullptr;
        form_->Gauge1.OnProgressChanged = nullptr;
        if (station_) {
            Line("exit " + std::to_string(code) + ": " + UnitCounts());
            return code;
        }
        if (code == kExitOk && downloads_ < options_.repeat) code = kExitFailed;
        Line("exit " + std::to_string(code) + ": " + std::to_string(downloads_) + " of " +
             std::to_string(options_.repeat) + " downloads complete");
        return code;
    }

    // The station: wait for a unit, download it, wait until it has left,
    // until a signal stops it or the port cannot be opened.
    int RunStation() {
        for (;;) {
            events_.State(state::kWaiting);
            Line("waiting for a reader");
            if (!station_->WaitForUnit()) break;
            unitError_ = false;
            watch_.Start(passed_ + failedUnits_ + 1);
            const int before = downloads_;
            form_->Button1.Click();
            // No "Continue?": the next unit is the next download.
            form_->Timer3.SetEnabled(false);
            if (watch_.Running()) Record(downloads_ > before ? "complete" : unitError_ ? "error" : "failed");
            // An error box ends "Auto Run" with the port open and its button off.
            form_->Comm1.Close();
            form_->Button1.SetEnabled(true);
            Line("waiting until the unit leaves");
            if (!station_->WaitUntilGone()) break;
        }
        return ExitCode();
    }

    std::string UnitCounts() const {
        return std::to_string(passed_ + failedUnits_) + " units, " + std::to_string(passed_) + " passed, " +
               std::to_string(failedUnits_) + " failed";
    }

    void OnDevice(bool present) {
        const std::string device = serial::ResolveDevice(form_->Comm1.DeviceName());
        if (present) events_.Device(device);
        Line("device " + device + (present ? " is there" : " is missing"));
    }

    const records::RunOptions& options_;
    std::ostream& out_;
    Clock::time_point start_;
    TForm1* form_ = nullptr;
    std::unique_ptr<std::ofstream> traceFile_;
    std::unique_ptr<WireTrace> trace_;
    Clock::time_point transferStart_ = start_;
    Clock::time_point lastGaugeLine_{};
    std::string gaugeLine_;  // taken, not yet printed
    QTimer gaugeTimer_;      // prints gaugeLine_
    RunWatch watch_;
    ChildEvents events_{options_.childEvents};
    StationLoop* station_ = nullptr;
    int passed_ = 0;       // units of the station
    int failedUnits_ = 0;
    bool unitError_ = false;  // an error box ended this unit's download
    std::unique_ptr<RecordFile> record_;
    bool recordFailed_ = false;
    std::string imagePath_;
    std::string sha256_;
    int downloads_ = 0;
    int errorBoxes_ = 0;
    bool failed_ = false;
};

}  // namespace

int Run(const records::RunOptions& options, std::ostream& out) { return Session(options, out).Run(); }

}  // namespace headless
