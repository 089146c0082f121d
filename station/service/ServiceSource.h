#pragma once
// What a station offers its network service: the model it shows (fixtures,
// figures, faces from station/FixtureFace.h), its last units, its commands,
// and a word when something changed. The terminal's and the window's front
// ends each give one; tests give their own.
#include <QObject>
#include <chrono>
#include <optional>

#include "station/StationCommand.h"
#include "station/StationModel.h"
#include "station/UnitLog.h"

namespace station::service {

class ServiceSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// The station's model now; none while no station has been started (a
    /// window before its first Start).
    virtual const StationModel* Model() const = 0;
    /// When the station (this run of it) started; what a client compares to
    /// see a restart. None before the first start.
    virtual std::optional<std::chrono::system_clock::time_point> StartedAt() const = 0;
    /// The station runs (has started and not ended).
    virtual bool Running() const = 0;
    virtual const UnitLog& Units() const = 0;
    /// Carries out a command, or says why not.
    virtual CommandAnswer Command(const StationCommand& command) = 0;
    /// A line for the station's log (a command taken, with its peer).
    virtual void Log(const std::string& line) = 0;

signals:
    /// Something a client may show changed (a fixture's state, its gauge,
    /// the figures, the station's start or end).
    void Changed();
    /// A unit ended: UnitLog's entry `sequence` is there now.
    void UnitEnded(quint64 sequence);
};

}  // namespace station::service
