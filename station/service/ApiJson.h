#pragma once
// The read-only API's answers (version 1), as JSON built from the station's
// model alone: the station and its totals, each fixture with its face (the
// words, symbols and colours of station/FixtureFace.h), the last units. The
// event stream sends the same objects. api-v1.schema.json describes them all.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/JsonWriter.h"
#include "station/StationModel.h"
#include "station/UnitLog.h"
#include "station/service/ServiceSource.h"

namespace station::service {

inline constexpr int kApiVersion = 1;

/// What a fixture does, as the API names it: "ready" (before the station's
/// start), "starting", "waiting", "ready-for-start", "scan-unit",
/// "downloading", "remove", "port-error", "record-error", "held", "stopped".
const char* StateName(const Fixture& fixture, bool started);
/// Every name StateName gives, ending with nullptr.
const char* const* AllStateNames();

/// The fixture that `name` names: its position from 1 ("3") or its label
/// ("left"); none for no such fixture.
std::optional<std::size_t> FixtureNamed(const StationModel* model, std::string_view name);

/// Every answer's head: {"api":1,"started":...,"running":...}.
records::JsonObject Envelope(const ServiceSource& source);
/// The station: job, image, verify, record file, the fixtures' count and the totals.
records::JsonObject StationJson(const ServiceSource& source);
/// Fixture `index` (from 0) of `model`, with its face; without its gauge
/// (its progress and the face's percentage left out) for `withGauge` false,
/// which is what tells one state from the next.
records::JsonObject FixtureJson(const StationModel& model, std::size_t index, bool started, bool withGauge = true);
/// Fixture `index`'s gauge: {"fixture":n,"percent":..,"bytes":..,...}.
records::JsonObject GaugeJson(const StationModel& model, std::size_t index);
/// One unit's result.
records::JsonObject UnitJson(const UnitResult& unit, const StationModel* model);

/// The fixtures' objects (FixtureJson with the gauge) as last written, each
/// written again only once its fixture has changed: a client that reads all
/// fixtures many times a second costs the station little more than the
/// fixtures' own changes.
class FixtureTexts {
public:
    const std::string& Of(const StationModel& model, std::size_t index, bool started);

private:
    struct Kept {
        Fixture fixture;
        bool started = false;
        std::string text;
    };
    std::vector<std::optional<Kept>> kept_;
};

/// GET /api/v1/station, /fixtures, /fixtures/{n}, /units?since=.
std::string StationAnswer(const ServiceSource& source);
std::string FixturesAnswer(const ServiceSource& source, FixtureTexts& texts);
std::string FixtureAnswer(const ServiceSource& source, std::size_t index);
/// The units after `since` (0: all kept), newest first, at most kMostUnitsAnswered.
std::string UnitsAnswer(const ServiceSource& source, std::uint64_t since);
/// GET /api/v1/fixtures/{n}/result: its last unit, or none yet, or busy.
std::string ResultAnswer(const ServiceSource& source, std::size_t index);
/// An error's answer: {"api":1,...,"error":{"code":..,"text":..}}.
std::string ErrorAnswer(const ServiceSource& source, std::string_view code, std::string_view text);

/// Fixture `index`'s last unit, as the model shows it until its next unit
/// starts: the newest of the kept units of that fixture (with its identity),
/// else what the model knows of it (sequence 0). None before its first.
std::optional<UnitResult> LastResultOf(const ServiceSource& source, std::size_t index);

}  // namespace station::service
