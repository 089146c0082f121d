#include "headless/HeadlessRun.h"

#include <chrono>
#include <iostream>

#include "doctor/PortDoctor.h"
#include "form/RAVezo1rU.h"
#include "headless/ConsoleLines.h"
#include "headless/RecordKeeper.h"
#include "headless/Session.h"
#include "records/Outcome.h"
#include "records/RunRecord.h"
#include "toolkit/Application.h"

namespace headless {
namespace {

using Clock = std::chrono::steady_clock;
using records::Outcome;
using sequence::Result;
using sequence::Step;

class HeadlessRun final : public SessionClient {
public:
    HeadlessRun(const records::RunOptions& options, std::ostream& out)
        : options_(options),
          console_(out, Clock::now()),
          outcome_(Outcome::Kind::Downloads, options.repeat),
          session_({options.port, options.file, options.verify, options.trace, std::nullopt, 0, options.readRevision}, *this, console_.Out(),
                   console_.Start()) {}

    int Run() {
        if (!session_.OpenTrace()) return records::kExitUsage;
        // A bench must not flash units it cannot record.
        if (options_.record) {
            keeper_.OnLine = [this](const std::string& line) { console_.Line(line); };
            std::string reason;
            if (!keeper_.Open(*options_.record, reason)) {
                console_.Line("error: cannot open the record file " + *options_.record + ": " + reason);
                outcome_.RunError();
                return Finish();
            }
        }
        session_.PickPort();
        session_.LoadFile();
        if (!outcome_.Clean()) return Finish();  // its error box said why
        if (!session_.Loaded()) {
            outcome_.LoadFailed();  // the image's size, in red
            return Finish();
        }
        identity_ = session_.Identity();
        console_.Line(identity_.Line());
        if (const std::optional<std::string> mismatch = identity_.Mismatch(options_.expectChecksum, options_.expectSha256)) {
            console_.Line("error: " + *mismatch);
            outcome_.RunError();
            return Finish();
        }
        session_.AutoRun();
        // After a complete download the continue prompt comes from the timer:
        // serve messages until it has ended the tool or a run has failed.
        toolkit::TApplication& app = toolkit::Application();
        while (!session_.Form().Closed() && outcome_.Clean() && outcome_.Complete() > 0) app.WaitForMessages();
        return Finish();
    }

    // Every operation sets the status colour before its text, so the colour
    // is known when the text changes.
    void StatusShown(const std::string& text, bool red) override {
        console_.Line(std::string(red ? "fail " : "ok   ") + text);
    }
    void Started() override {}
    void StepStarted(Step step) override {
        if (step == Step::Program) transferStart_ = Clock::now();
    }
    void BlockAccepted(const sequence::BlockTaken& block) override {
        const int bytes = static_cast<int>(block.bytes), max = static_cast<int>(block.total);
        const double seconds = std::chrono::duration<double>(Clock::now() - transferStart_).count();
        const double rate = seconds > 0 ? bytes / seconds : 0;
        const double left = rate > 0 ? (max - bytes) / rate : 0;
        console_.Gauge(block.percent, bytes, max, rate, left);
    }
    void BlockFailed(const sequence::BlockFault&) override {}
    void VerifyReplied(const std::string&, bool) override {}
    void RevisionReplied(const std::string&) override {}
    // The download's own account, completed with what the port and the
    // image are, then counted and appended.
    void Ended(Result, std::optional<Step>, const std::string&) override {
        records::RunRecord record = session_.Record(identity_);
        record.operatorName = options_.operatorName;
        outcome_.DownloadEnded(record.result);
        keeper_.Write(records::ToJsonLine(record));
    }

    void ErrorBox(const std::exception& error, const std::string& text, bool ofDownload) override {
        const std::vector<std::string> hints = doctor::PortHints(session_.Form().Comm1.DeviceName(), error);
        console_.Line("error: " + text);
        for (const std::string& hint : hints) console_.Line("hint: " + hint);
        if (!ofDownload) outcome_.RunError();
    }

    bool DownloadAgain() override {
        // A record that could not be written: no further unit is flashed.
        const bool again = outcome_.Complete() < options_.repeat && !keeper_.EverFailed();
        console_.Line(std::string("prompt: ") + (again ? "Yes" : "No"));
        return again;
    }

    // At a signal, after the port was closed: the download in flight is
    // recorded as interrupted, and the run's last line says how it ended.
    int Interrupted(int signal) override {
        const bool inFlight = session_.Watch().InFlight();
        session_.Watch().Interrupt(session_.StatusText());
        CloseRecords();
        const int code = outcome_.ExitCodeAfterSignal(signal, inFlight);
        console_.Line("exit " + std::to_string(code) + ": interrupted");
        console_.Out().flush();
        return code;
    }

private:
    void CloseRecords() {
        if (keeper_.Close(std::cerr) > 0) outcome_.RecordLost();
    }

    int Finish() {
        // Every download announces its end; one that did not (an error no
        // handler knows) is not left unrecorded.
        DownloadWatch& watch = session_.Watch();
        if (watch.InFlight()) watch.Ended(Result::Error, watch.Step(), session_.StatusText());
        CloseRecords();
        const int code = outcome_.ExitCode();
        console_.Line("exit " + std::to_string(code) + ": " + std::to_string(outcome_.Complete()) + " of " +
                      std::to_string(options_.repeat) + " downloads complete");
        return code;
    }

    const records::RunOptions& options_;
    ConsoleLines console_;
    RecordKeeper keeper_;
    Outcome outcome_;
    image::ImageIdentity identity_;
    Clock::time_point transferStart_ = console_.Start();
    Session session_;  // last: its form hears this front end until it goes
};

}  // namespace

int Run(const records::RunOptions& options, std::ostream& out) { return HeadlessRun(options, out).Run(); }

}  // namespace headless
