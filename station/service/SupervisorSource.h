#pragma once
// The network service's source for a real station: the supervisor that runs
// now (the terminal's one, or the window's of this Start; none before the
// window's first Start), its model, its last units and its commands. The
// front end tells it when the supervisor changes, and says where a command's
// line of the log goes; the window may take a start command while no station
// runs, to start it again.
#include <functional>
#include <optional>
#include <string>

#include "records/RunOptions.h"
#include "station/Supervisor.h"
#include "station/service/ServiceOptions.h"
#include "station/service/ServiceSource.h"

namespace station::service {

/// The service a station's options ask for: none when they name neither
/// --listen nor --control; none with the reason in `problem` when an
/// endpoint is none.
std::optional<ServiceOptions> ServiceOptionsOf(const records::RunOptions& options, std::string& problem);

class SupervisorSource final : public ServiceSource {
    Q_OBJECT
public:
    using ServiceSource::ServiceSource;

    /// The station now runs on `supervisor` (none: no station runs), from
    /// its start now; its changes and units reach the service from here on.
    void SetSupervisor(Supervisor* supervisor);
    /// The station has ended: its figures stay, it runs no more.
    void Ended();

    /// Where a command's line goes (the station's log).
    std::function<void(const std::string& line)> OnLog;
    /// Asked for a start command while no station runs (the window): true
    /// when the station is being started again.
    std::function<bool()> StartAgain;
    /// Passed on from the supervisor's own hooks, which this source takes.
    void Changed_() { emit Changed(); }

    const StationModel* Model() const override;
    std::optional<std::chrono::system_clock::time_point> StartedAt() const override { return startedAt_; }
    bool Running() const override { return supervisor_ && running_; }
    const UnitLog& Units() const override;
    CommandAnswer Command(const StationCommand& command) override;
    void Log(const std::string& line) override;

private:
    Supervisor* supervisor_ = nullptr;
    bool running_ = false;
    std::optional<std::chrono::system_clock::time_point> startedAt_;
    UnitLog none_;
};

}  // namespace station::service
