/*
 * Writes the station's figures in the Prometheus text format. Most come straight from the model
 * when MetricsText is called, but bytes sent, port errors and durations are sums over time that
 * the model is not asked for, so Tally builds them up from the source's signals. Tally starts from
 * zero when the station restarts or its number of fixtures changes. MetricsText just reads both
 * and changes neither.
 */
#include "station/service/Metrics.h"

#include <cmath>
#include <cstdio>

#include "station/service/ApiJson.h"
#include "toolkit/TerminalText.h"

namespace station::service {
namespace {

using wire::FixtureState;

// Bytes of the download in flight that its reader has taken.
int SentSoFar(const Fixture& f) { return f.InFlight() ? f.bytes : 0; }

// The state counts only while the process runs, so a port-error left in a fixture that is not
// running is not taken for a current one.
bool InPortError(const Fixture& f) {
    return f.process == Fixture::Process::Running && f.state == FixtureState::PortError;
}

// Seventeen significant digits are enough to read back the same double, though 0.1 then shows as
// 0.10000000000000001. Infinity and NaN are written as 0.
std::string Number(double value) {
    if (!std::isfinite(value)) return "0";
    char text[48];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A label's value, escaped as the format wants it; a name from outside
// (a device's path) is made valid UTF-8 first, its odd bytes as escapes.
std::string Quoted(const std::string& value) {
    std::string out = "\"";
    // Printable goes first, as its own output may hold backslashes that need escaping. Going
    // character by character keeps an added backslash from being escaped again: a"b becomes
    // "a\"b".
    for (const char c : toolkit::Printable(value)) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out + "\"";
}

// Collects the text. The format wants a metric's samples together under its Head, which is why
// MetricsText loops over the fixtures anew for each metric. `help` and `labels` go in as they are,
// so label values from outside must pass through Quoted first.
struct Exposition {
    std::string text;
    void Head(const char* name, const char* type, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    void Sample(const std::string& name, const std::string& labels, const std::string& value) {
        text += name + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
    }
};

// Counts from 1, as the API's fixture numbers do.
std::string FixtureLabel(std::size_t index) { return "fixture=\"" + std::to_string(index + 1) + "\""; }

}  // namespace

Tally::Tally(ServiceSource& source, QObject* parent) : QObject(parent), source_(source) {
    connect(&source_, &ServiceSource::Changed, this, &Tally::OnChanged);
    connect(&source_, &ServiceSource::UnitEnded, this, &Tally::OnUnitEnded);
    // Takes in what is already going on: a download with 500 bytes behind it adds those 500, and a
    // port already in error counts once.
    OnChanged();
}

// Must run before fixtures_ is indexed by the model's fixtures, as it makes the two the same size.
// Without a model the list becomes empty.
void Tally::StartAgainIfRestarted() {
    const StationModel* model = source_.Model();
    const std::size_t count = model ? model->Fixtures().size() : 0;
    if (source_.StartedAt() == started_ && fixtures_.size() == count) return;
    started_ = source_.StartedAt();
    fixtures_.assign(count, PerFixture{});
}

void Tally::OnChanged() {
    StartAgainIfRestarted();
    const StationModel* model = source_.Model();
    if (!model) return;
    for (std::size_t i = 0; i < fixtures_.size(); ++i) {
        const Fixture& f = model->Fixtures()[i];
        PerFixture& t = fixtures_[i];
        // A gauge that went back is a new unit's: all of it is new.
        const int now = SentSoFar(f);
        // Adds the growth since the last look: from 100 to 300 adds 200, and a drop from 300 to 50
        // adds 50. When a download ends the figure falls to 0, which adds nothing and readies the
        // next unit.
        t.bytesSent += static_cast<std::uint64_t>(now >= t.bytes ? now - t.bytes : now);
        t.bytes = now;
        const bool portError = InPortError(f);
        // Counts the change into the error, not the time spent in it: however many signals come
        // while the port stays closed, it is one.
        if (portError && !t.portError) ++t.portErrors;
        t.portError = portError;
    }
}

void Tally::OnUnitEnded(quint64 sequence) {
    // Brings fixtures_ up to date first, so the unit is not counted into figures from before a
    // restart.
    OnChanged();
    for (const UnitResult& unit : source_.Units().Units()) {
        if (unit.sequence != sequence) continue;
        // An interrupted download has no place among the durations. The index is checked because a
        // unit may name a fixture beyond the present list.
        if (unit.fixture >= fixtures_.size() || unit.result == sequence::Result::Interrupted) return;
        PerFixture& t = fixtures_[unit.fixture];
        for (std::size_t b = 0; b < kDurationBuckets.size(); ++b) {
            // The unit goes into the first bucket whose bound it does not exceed, so the bounds
            // must ascend. With bounds of 10 and 20, a unit of 12 or of exactly 20 seconds lands
            // in the second. One longer than the last bound lands in none and shows up in
            // `durations` alone.
            if (unit.seconds <= kDurationBuckets[b]) {
                ++t.buckets[b];
                break;
            }
        }
        ++t.durations;
        t.durationSum += unit.seconds;
        return;
    }
}

std::string MetricsText(const ServiceSource& source, const Tally& tally, const ServiceFigures& service,
                        const std::string& version) {
    Exposition x;
    x.Head("ravezo1r_build_info", "gauge", "The program's version, as a label; always 1.");
    x.Sample("ravezo1r_build_info", "version=" + Quoted(version), "1");
    x.Head("ravezo1r_station_running", "gauge", "1 while the station runs.");
    x.Sample("ravezo1r_station_running", "", source.Running() ? "1" : "0");
    const StationModel* model = source.Model();
    const auto started = source.StartedAt();
    // Left out until the station has started, rather than given as 0, which would read as 1970.
    if (model && started) {
        x.Head("ravezo1r_station_start_time_seconds", "gauge", "When the station started, in seconds since 1970.");
        x.Sample("ravezo1r_station_start_time_seconds", "",
                 Number(std::chrono::duration<double>(started->time_since_epoch()).count()));
    }
    if (model) {
        const auto& fixtures = model->Fixtures();
        const bool isStarted = started.has_value();
        x.Head("ravezo1r_fixture_info", "gauge", "Each fixture's port, device and label; always 1.");
        for (std::size_t i = 0; i < fixtures.size(); ++i)
            x.Sample("ravezo1r_fixture_info",
                     FixtureLabel(i) + ",port=" + Quoted(fixtures[i].port) + ",device=" + Quoted(fixtures[i].device) +
                         ",label=" + Quoted(fixtures[i].label),
                     "1");
        x.Head("ravezo1r_units_total", "counter", "Units ended, by fixture and result (passed, failed).");
        for (std::size_t i = 0; i < fixtures.size(); ++i) {
            x.Sample("ravezo1r_units_total", FixtureLabel(i) + ",result=\"passed\"", std::to_string(fixtures[i].passed));
            x.Sample("ravezo1r_units_total", FixtureLabel(i) + ",result=\"failed\"", std::to_string(fixtures[i].failed));
        }
        x.Head("ravezo1r_interrupted_downloads_total", "counter", "Downloads interrupted (no units), by fixture.");
        for (std::size_t i = 0; i < fixtures.size(); ++i)
            x.Sample("ravezo1r_interrupted_downloads_total", FixtureLabel(i), std::to_string(fixtures[i].interrupted));
        x.Head("ravezo1r_fixture_state", "gauge", "1 for the state each fixture is in, 0 for the others.");
        for (std::size_t i = 0; i < fixtures.size(); ++i) {
            const std::string now = StateName(fixtures[i], isStarted);
            // The list ends with a null pointer. A state that StateName can give but the list
            // lacks would leave the fixture with 0 on each line.
            for (const char* const* name = AllStateNames(); *name; ++name)
                x.Sample("ravezo1r_fixture_state", FixtureLabel(i) + ",state=\"" + *name + "\"", now == *name ? "1" : "0");
        }
        x.Head("ravezo1r_records_kept", "gauge", "Records the station keeps unwritten (the record file takes none).");
        // Taken from the first fixture and not summed, as this is one figure for the station; with
        // no fixtures it is 0.
        x.Sample("ravezo1r_records_kept", "", std::to_string(fixtures.empty() ? 0 : fixtures.front().recordsKept));
        // The loops from here on go by the tally's own size, since its list is separate from the
        // model's.
        const auto& tallied = tally.Fixtures();
        x.Head("ravezo1r_sent_bytes_total", "counter", "Image bytes the units of each fixture took.");
        for (std::size_t i = 0; i < tallied.size(); ++i)
            x.Sample("ravezo1r_sent_bytes_total", FixtureLabel(i), std::to_string(tallied[i].bytesSent));
        x.Head("ravezo1r_port_errors_total", "counter", "Times each fixture's port stopped opening.");
        for (std::size_t i = 0; i < tallied.size(); ++i)
            x.Sample("ravezo1r_port_errors_total", FixtureLabel(i), std::to_string(tallied[i].portErrors));
        x.Head("ravezo1r_unit_duration_seconds", "histogram", "How long each unit's download took.");
        for (std::size_t i = 0; i < tallied.size(); ++i) {
            // Tally keeps separate counts per bucket, but the format wants running totals: counts
            // of 2 and 3 with 6 units in all give 2, 5 and, for +Inf, 6. The +Inf line and _count
            // must agree, so both come from `durations`.
            std::uint64_t cumulative = 0;
            for (std::size_t b = 0; b < kDurationBuckets.size(); ++b) {
                cumulative += tallied[i].buckets[b];
                x.Sample("ravezo1r_unit_duration_seconds_bucket",
                         FixtureLabel(i) + ",le=\"" + Number(kDurationBuckets[b]) + "\"", std::to_string(cumulative));
            }
            x.Sample("ravezo1r_unit_duration_seconds_bucket", FixtureLabel(i) + ",le=\"+Inf\"",
                     std::to_string(tallied[i].durations));
            x.Sample("ravezo1r_unit_duration_seconds_sum", FixtureLabel(i), Number(tallied[i].durationSum));
            x.Sample("ravezo1r_unit_duration_seconds_count", FixtureLabel(i), std::to_string(tallied[i].durations));
        }
    }
    // The service's own figures are given without a model too, so a scrape is not empty before a
    // station is loaded.
    x.Head("ravezo1r_service_connections", "gauge", "Connections open to the service now.");
    x.Sample("ravezo1r_service_connections", "", std::to_string(service.connections));
    x.Head("ravezo1r_service_event_streams", "gauge", "Event streams (WebSockets) open now.");
    x.Sample("ravezo1r_service_event_streams", "", std::to_string(service.streams));
    x.Head("ravezo1r_service_turned_away_total", "counter", "Connections turned away: too many were open.");
    x.Sample("ravezo1r_service_turned_away_total", "", std::to_string(service.turnedAway));
    x.Head("ravezo1r_service_closed_total", "counter", "Connections closed for what they did (silent, too large).");
    x.Sample("ravezo1r_service_closed_total", "", std::to_string(service.closed));
    x.Head("ravezo1r_service_events_total", "counter", "Event stream messages sent.");
    x.Sample("ravezo1r_service_events_total", "", std::to_string(service.events));
    return x.text;
}

}  // namespace station::service
