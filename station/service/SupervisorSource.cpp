/*
 * Joins a Supervisor to the network service. ServiceOptionsOf turns a run's options into the
 * service's, and SupervisorSource answers the service's questions from whichever Supervisor it was
 * last given, passing its logged units on as signals. The source outlasts a run: after Ended,
 * model and units still come from the last Supervisor while commands no longer reach it.
 */
#include "station/service/SupervisorSource.h"

#include "station/service/Endpoint.h"

namespace station::service {

// No value has two meanings: with `problem` untouched no service was asked for, with `problem`
// filled an address was wrong. So `problem` should be empty on the way in. With only `control`
// given, http becomes false and the control port runs alone.
std::optional<ServiceOptions> ServiceOptionsOf(const records::RunOptions& options, std::string& problem) {
    if (!options.listen && !options.control) return std::nullopt;
    ServiceOptions service;
    service.http = options.listen.has_value();
    if (options.listen) {
        const auto endpoint = ParseEndpoint(*options.listen, problem);
        if (!endpoint) {
            problem = "the service's address " + *options.listen + ": " + problem;
            return std::nullopt;
        }
        service.httpAddress = endpoint->address;
        service.httpPort = endpoint->port;
    }
    if (options.control) {
        const auto endpoint = ParseEndpoint(*options.control, problem);
        if (!endpoint) {
            problem = "the control port's address " + *options.control + ": " + problem;
            return std::nullopt;
        }
        service.controlAddress = endpoint->address;
        service.controlPort = endpoint->port;
    }
    service.tokenFile = options.tokenFile.value_or("");
    service.certificate = options.tlsCertificate.value_or("");
    service.key = options.tlsKey.value_or("");
    return service;
}

// Null detaches: Model() is then null and Units() the empty none_. A Supervisor given here must
// stay alive until it is replaced or detached, as only its pointer is kept.
void SupervisorSource::SetSupervisor(Supervisor* supervisor) {
    supervisor_ = supervisor;
    running_ = supervisor != nullptr;
    if (supervisor_) {
        startedAt_ = std::chrono::system_clock::now();
        supervisor_->OnUnitLogged = [this](std::uint64_t sequence) {
            // UnitEnded goes first, so whoever counts the unit has done so before others react to
            // Changed.
            emit UnitEnded(sequence);
            emit Changed();
        };
    }
    emit Changed();
}

// supervisor_ is kept on purpose of reading: clients can still see the ended run's fixtures and
// units.
void SupervisorSource::Ended() {
    running_ = false;
    emit Changed();
}

const StationModel* SupervisorSource::Model() const { return supervisor_ ? &supervisor_->Model() : nullptr; }

const UnitLog& SupervisorSource::Units() const { return supervisor_ ? supervisor_->Units() : none_; }

CommandAnswer SupervisorSource::Command(const StationCommand& command) {
    if (supervisor_ && running_) return supervisor_->Command(command);
    // StartAgain is called only for a StartUnit while nothing runs. If it returns true the answer
    // is a success, yet the unit itself is not started: the client has to send its command again.
    // Any other command, or a StartAgain that is unset or returns false, gets "stopped".
    if (std::holds_alternative<StartUnit>(command) && StartAgain && StartAgain())
        return {true, {}, "the station starts again: start the unit once its fixture is ready for start"};
    return {false, "stopped", "the station does not run"};
}

void SupervisorSource::Log(const std::string& line) {
    if (OnLog) OnLog(line);
}

}  // namespace station::service
