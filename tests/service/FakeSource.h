#pragma once
// A station for the service's tests: a model fed with the events a port's
// process sends (as tests/StationBench.h feeds one), its last units, and
// commands it answers as a test says, each change told as the real station
// tells it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "station/service/ServiceSource.h"

namespace servicetest {

using station::CommandAnswer;
using station::StationCommand;

class FakeSource : public station::service::ServiceSource {
public:
    /// Fixtures of (port, device), labelled by `labels` where given.
    explicit FakeSource(std::vector<std::pair<std::string, std::string>> ports,
                        std::vector<std::string> labels = {});

    const station::StationModel* Model() const override { return model_ ? &*model_ : nullptr; }
    std::optional<std::chrono::system_clock::time_point> StartedAt() const override { return started_; }
    bool Running() const override { return running_; }
    const station::UnitLog& Units() const override { return units_; }
    CommandAnswer Command(const StationCommand& command) override;
    void Log(const std::string& line) override { logs.push_back(line); }

    /// The station starts (again): a new model, a new start, no units.
    void Start();
    /// It ends: not running, the model stays.
    void End();
    /// An event of fixture `fixture` (from 0), as its process writes it.
    void Feed(std::size_t fixture, const std::string& event);
    /// The process of `fixture` says it runs and waits for a unit.
    void Waiting(std::size_t fixture);
    /// A unit's download on `fixture` up to `percent` of the transfer.
    void Programming(std::size_t fixture, int percent);
    /// Its end: "complete", "failed" or "error" in `step` with `status`; the
    /// fixture then says remove. `unit`: the identity the unit was started with.
    void Ends(std::size_t fixture, const std::string& result, const std::string& step = "program",
              const std::string& status = "TimeOut", const std::string& unit = {});
    void PortError(std::size_t fixture, const std::string& text, const std::string& hint);

    std::function<CommandAnswer(const StationCommand&)> answer = [](const StationCommand&) {
        return CommandAnswer{true, {}, {}};
    };
    std::vector<StationCommand> commands;
    std::vector<std::string> logs;

private:
    std::vector<std::pair<std::string, std::string>> ports_;
    std::vector<std::string> labels_;
    std::optional<station::StationModel> model_;
    std::optional<std::chrono::system_clock::time_point> started_;
    bool running_ = false;
    station::UnitLog units_;
    std::string unitInFlight_;  // the identity of the unit whose result comes next
};

}  // namespace servicetest
