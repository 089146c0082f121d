#pragma once
// A station port's process: the headless session's form on one port, run
// for the supervisor. It writes its events on one pipe (wire/PortEvent.h), hears
// the supervisor's messages on another (wire/ControlMessage.h) and learns what to
// run from the first of them; at a station it loops on units (PortLoop),
// without one it runs its downloads. It keeps no records: each goes to the
// supervisor in an event, right as its download ends. Its standard output
// goes nowhere; its standard error is shown as the port's lines.
#include <memory>
#include <optional>
#include <string>

#include "headless/Session.h"
#include "records/Outcome.h"
#include "station/port/EventWriter.h"
#include "station/port/GaugePacer.h"
#include "station/port/PortLoop.h"
#include "station/wire/ControlMessage.h"

namespace station::port {

class ControlReader;

class PortProcess final : public headless::SessionClient, public PortLoopClient {
public:
    /// Runs `options` with the application object made already; `controlFd`
    /// is the supervisor's pipe, of which `pending` was read already (-1:
    /// none, as in a test).
    PortProcess(const wire::PortOptions& options, EventWriter& events, int controlFd, std::string pending = {});
    ~PortProcess() override;

    /// Until the downloads have run or, at a station, the supervisor says to
    /// finish; the exit code.
    int Run();

    // What the download announces.
    void StatusShown(const std::string& text, bool red) override;
    void Started() override {}
    void StepStarted(sequence::Step step) override;
    void BlockAccepted(const sequence::BlockTaken& block) override;
    void BlockFailed(const sequence::BlockFault&) override {}
    void VerifyReplied(const std::string&, bool) override {}
    void RevisionReplied(const std::string&) override {}
    void Ended(sequence::Result result, std::optional<sequence::Step> step, const std::string& status) override;
    // What the form shows and asks.
    void ErrorBox(const std::exception& error, const std::string& text, bool ofDownload) override;
    bool DownloadAgain() override;
    int Interrupted(int signal) override;
    // What the station's loop tells and asks.
    void FixtureChanged(wire::FixtureState state, const std::string& text, const std::vector<std::string>& hints,
                        const std::string& headline) override;
    void DeviceSeen(bool present) override;
    void UnitStarting(const wire::Go& go) override;

private:
    void LoadFile();
    void Heed(const wire::ControlMessage& message);
    int Finish();

    const wire::PortOptions options_;
    EventWriter& events_;
    GaugePacer gauge_;
    records::Outcome outcome_;
    image::ImageIdentity identity_;
    // The station's image as loaded, and the unit's own when its serial
    // made it differ (its checksum and SHA-256; none otherwise).
    std::vector<std::uint8_t> stationImage_;
    std::optional<image::ImageIdentity> unitImage_;
    std::chrono::steady_clock::time_point transferStart_;
    bool portLost_ = false;  // "Load File" found the station's port gone
    bool held_ = false;      // the supervisor holds the station: no further download
    headless::Session session_;
    std::unique_ptr<PortLoop> loop_;
    std::unique_ptr<ControlReader> control_;
};

/// The program as a port's process (`ravezo1r --port-process PORT`): says
/// its codec's version, reads its Start from the control pipe, makes the
/// application object and runs. The exit code; 2 when the supervisor speaks
/// another version or its first message cannot be read (said on standard
/// error).
int Main(int argc, char** argv);

}  // namespace station::port
