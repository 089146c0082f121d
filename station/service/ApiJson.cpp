/*
 * Builds the JSON texts with which the station's service answers questions about the station, its
 * fixtures and its finished units. The functions ending in Json make objects from the model; those
 * ending in Answer wrap such objects through Answer, which merges them into the common envelope.
 * Data is read from a ServiceSource whose model may be absent: the station and fixture lists cope
 * with that, while FixtureAnswer and ResultAnswer need a model and a valid index. Fixtures are
 * counted from 0 in the code and from 1 in the JSON. FixtureTexts keeps finished fixture texts
 * between calls, so an unchanged fixture is not written again.
 */
#include "station/service/ApiJson.h"

#include <cmath>

#include "records/RunRecord.h"
#include "station/FixtureFace.h"
#include "station/service/ServiceLimits.h"

namespace station::service {
namespace {

using wire::FixtureState;

// These have to match the strings StateName returns. The null at the end marks the end for readers
// of AllStateNames, who get a bare pointer without a length.
const char* const kStateNames[] = {"ready",      "starting",     "waiting", "ready-for-start", "scan-unit", "downloading",
                                   "remove",     "port-error",   "record-error", "held",      "stopped",   nullptr};

const char* ToneName(Tone tone) {
    switch (tone) {
        case Tone::Idle: return "idle";
        case Tone::Busy: return "busy";
        case Tone::Pass: return "pass";
        case Tone::Fail: return "fail";
        case Tone::Problem: return "problem";
    }
    return "idle";
}

// JSON has no form for NaN or infinity, so such a value is written as 0; a reader cannot tell it
// from a real 0.
double Finite(double value) { return std::isfinite(value) ? value : 0.0; }

// The line break goes between lines, not after the last. An empty line at the start adds nothing,
// since the output is still empty when the next one comes.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

// Keeps the key in place with null for an empty text, and returns the object so that calls can be
// chained.
records::JsonObject& TextOrNull(records::JsonObject& json, std::string_view name, const std::string& text) {
    return text.empty() ? json.Null(name) : json.Text(name, text);
}

records::JsonObject FaceJson(const Fixture& f, bool started, bool withGauge) {
    const FixtureFace face = FaceOf(f, started);
    const ToneColours colours = ColoursOf(face.tone);
    records::JsonObject json;
    json.Text("word", face.word)
        .Text("symbol", face.symbol)
        .Bytes("tone", ToneName(face.tone))
        .Bytes("background", colours.background)
        .Bytes("text", colours.text)
        .Text("instruction", face.instruction)
        .Text("detail", face.detail);
    // Without the gauge the key is left out altogether; with it, an unknown percentage is written
    // as null.
    if (withGauge && face.percent) json.Integer("percent", *face.percent);
    else if (withGauge) json.Null("percent");
    return json.Bool("check_fixture", face.checkFixture).Text("counts", face.counts);
}

records::JsonObject TotalsJson(const Figures& f) {
    records::JsonObject json;
    return json.Integer("units", f.units)
        .Integer("passed", f.passed)
        .Integer("failed", f.failed)
        .Integer("interrupted", f.interrupted)
        .Fixed("yield", f.Yield())
        .Fixed("units_per_hour", Finite(f.UnitsPerHour()))
        .Fixed("seconds", Finite(f.seconds));
}

// All answers, errors included, pass through here, so each carries the envelope's "api", "started"
// and "running" beside its own fields.
std::string Answer(const ServiceSource& source, const records::JsonObject& body) {
    return Envelope(source).Merge(body).Line();
}

}  // namespace

// The first rule that applies wins: a station not yet started, then the state of the fixture's
// process, then the state the fixture reported. A process that has ended is therefore "stopped"
// whatever it reported before.
const char* StateName(const Fixture& f, bool started) {
    if (!started) return "ready";
    switch (f.process) {
        case Fixture::Process::Starting:
        case Fixture::Process::Restarting: return "starting";
        case Fixture::Process::Ended: return "stopped";
        case Fixture::Process::Running: break;
    }
    // The process runs but has reported no state yet.
    if (!f.state) return "starting";
    switch (*f.state) {
        case FixtureState::Waiting: return "waiting";
        // One reported state becomes two names, depending on whether a scan is wanted before the
        // start.
        case FixtureState::Ready: return f.wantsScan ? "scan-unit" : "ready-for-start";
        case FixtureState::Downloading: return "downloading";
        case FixtureState::Remove: return "remove";
        case FixtureState::PortError: return "port-error";
        case FixtureState::RecordError: return "record-error";
        case FixtureState::Held: return "held";
    }
    return "starting";
}

const char* const* AllStateNames() { return kStateNames; }

// Finds a fixture by its position from 1 or by its label, and gives the index from 0. "2" gives
// index 1, and so does "002". Without a model or a name there is no match.
std::optional<std::size_t> FixtureNamed(const StationModel* model, std::string_view name) {
    if (!model || name.empty()) return std::nullopt;
    const auto& fixtures = model->Fixtures();
    // One to three digits are always a position and never tried as a label, so a label "12" is not
    // found by its name. Four digits or more, such as "1001", are compared as a label. The tests
    // also ensure that stoul gets a short, purely numeric text and cannot throw.
    if (name.size() <= 3 && name.find_first_not_of("0123456789") == std::string_view::npos) {
        const std::size_t position = std::stoul(std::string(name));
        if (position >= 1 && position <= fixtures.size()) return position - 1;
        return std::nullopt;
    }
    // If two fixtures share a label, the first one is found.
    for (std::size_t i = 0; i < fixtures.size(); ++i)
        if (!fixtures[i].label.empty() && fixtures[i].label == name) return i;
    return std::nullopt;
}

// Needs no model, so it also works for error answers given before there is one.
records::JsonObject Envelope(const ServiceSource& source) {
    records::JsonObject json;
    json.Integer("api", kApiVersion);
    if (const auto started = source.StartedAt()) json.Time("started", *started);
    else json.Null("started");
    return json.Bool("running", source.Running());
}

records::JsonObject StationJson(const ServiceSource& source) {
    records::JsonObject json;
    const StationModel* model = source.Model();
    // Writes the same keys as with a model, so readers find the same shape in both cases;
    // "fixtures" is 0 and the others are null.
    if (!model) {
        json.Null("job").Null("image").Null("verify").Null("record").Integer("fixtures", 0).Null("totals");
        json.Null("order").Null("job_totals").Null("database");
        return json;
    }
    const StationInfo& info = model->Info();
    TextOrNull(json, "job", info.job);
    records::JsonObject image;
    image.Text("name", info.image.Name())
        .Text("path", info.image.path)
        .Integer("size", info.image.size)
        .Bytes("checksum", info.image.checksum)
        .Bytes("sha256", info.image.sha256);
    json.Object("image", image).Bool("verify", info.verify);
    if (info.record) json.Text("record", *info.record);
    else json.Null("record");
    json.Integer("fixtures", static_cast<std::int64_t>(model->Fixtures().size()))
        .Object("totals", TotalsJson(model->Totals(Clock::now())));
    if (const auto& order = model->Order())
        json.Object("order", records::JsonObject()
                                 .Integer("limit", order->limit)
                                 .Integer("passed", order->passed)
                                 .Bool("complete", order->Complete()));
    else
        json.Null("order");
    if (const auto figures = model->JobFigures(Clock::now())) {
        records::JsonObject job;
        job.Integer("units", figures->units).Integer("passed", figures->passed).Integer("failed", figures->failed);
        job.Integer("interrupted", figures->interrupted);
        // This yield can be missing and is then null, unlike the one in TotalsJson, which is
        // written as a number.
        if (const auto y = figures->Yield()) job.Fixed("yield", *y);
        else job.Null("yield");
        json.Object("job_totals", job);
    } else {
        json.Null("job_totals");
    }
    if (const auto& database = model->Database()) {
        records::JsonObject db;
        db.Bool("away", database->away).Integer("waiting", database->waiting);
        // The problem text is given while the database is away and is null otherwise, even if a
        // text is still held.
        if (database->away) db.Bytes("problem", database->problem);
        else db.Null("problem");
        json.Object("database", db);
    } else {
        json.Null("database");
    }
    return json;
}

records::JsonObject GaugeJson(const StationModel& model, std::size_t index) {
    const Fixture& f = model.Fixtures().at(index);
    records::JsonObject json;
    json.Integer("fixture", static_cast<std::int64_t>(index + 1));
    // Widened before multiplying, because 30,000,000 bytes times 100 would not fit a signed 32-bit
    // int. The division rounds down: 999 of 1000 gives 99, so 100 is not shown before the count
    // reaches the maximum. A maximum of 0 gives 0 instead of a division by zero.
    const int percent = f.max > 0 ? static_cast<int>(static_cast<long long>(f.bytes) * 100 / f.max) : 0;
    return json.Integer("percent", percent)
        .Integer("bytes", f.bytes)
        .Integer("of", f.max)
        .Fixed("bytes_per_second", Finite(f.rate))
        .Fixed("seconds_left", Finite(f.secondsLeft));
}

records::JsonObject FixtureJson(const StationModel& model, std::size_t index, bool started, bool withGauge) {
    const Fixture& f = model.Fixtures().at(index);
    records::JsonObject json;
    json.Integer("fixture", static_cast<std::int64_t>(index + 1)).Text("name", f.Name());
    TextOrNull(json, "label", f.label).Text("port", f.port).Text("device", f.device);
    json.Bytes("state", StateName(f, started));
    // A step is shown while a unit is in flight; the step at which the last one ended is under
    // "last".
    if (f.InFlight() && f.step) json.Bytes("step", records::StepName(*f.step));
    else json.Null("step");
    // Progress needs both a unit in flight and a known size. As in FaceJson, the key is missing
    // without the gauge and null when there is nothing to show.
    if (withGauge && f.InFlight() && f.max > 0) json.Object("progress", GaugeJson(model, index));
    else if (withGauge) json.Null("progress");
    json.Integer("passed", f.passed).Integer("failed", f.failed).Integer("interrupted", f.interrupted);
    if (f.last) {
        records::JsonObject last;
        last.Bytes("result", records::ResultName(*f.last));
        if (f.lastStep) last.Bytes("step", records::StepName(*f.lastStep));
        else last.Null("step");
        // A completed unit has no reason to give, so whatever text the fixture holds is replaced
        // by null.
        TextOrNull(last, "reason", *f.last == sequence::Result::Complete ? std::string() : f.reason)
            .Fixed("seconds", Finite(f.lastSeconds));
        if (f.lastUnitEnd) last.Time("end", *f.lastUnitEnd);
        else last.Null("end");
        json.Object("last", last);
    } else {
        json.Null("last");
    }
    TextOrNull(json, "problem", f.problem);
    // While a problem stands, its own hints take the place of the general ones.
    TextOrNull(json, "hint", Joined(f.problem.empty() ? f.hints : f.problemHints));
    if (f.lockedOut) {
        std::vector<std::string> reasons;
        // JsonArray is given elements that are already JSON, so each reason is turned into JSON
        // text first.
        for (const std::string& reason : f.lockReasons) reasons.push_back(records::JsonText(reason));
        json.Object("locked_out", records::JsonObject().Text("since", f.lockedSince).JsonArray("reasons", reasons));
    } else {
        json.Null("locked_out");
    }
    return json.Bool("check_fixture", f.CheckFixture()).Object("face", FaceJson(f, started, withGauge));
}

records::JsonObject UnitJson(const UnitResult& u, const StationModel* model) {
    records::JsonObject json;
    json.Integer("sequence", static_cast<std::int64_t>(u.sequence))
        .Integer("fixture", static_cast<std::int64_t>(u.fixture + 1));
    // The result holds just an index, so the name comes from the current model. It is null without
    // a model or when the index lies beyond its fixtures.
    if (model && u.fixture < model->Fixtures().size()) json.Text("name", model->Fixtures()[u.fixture].Name());
    else json.Null("name");
    json.Time("end", u.end).Bytes("result", records::ResultName(u.result));
    if (u.step) json.Bytes("step", records::StepName(*u.step));
    else json.Null("step");
    json.Bytes("status", u.status);
    TextOrNull(json, "reason", u.reason).Fixed("seconds", Finite(u.seconds));
    return TextOrNull(json, "unit", u.unit);
}

std::string StationAnswer(const ServiceSource& source) {
    records::JsonObject station = StationJson(source);
    return Answer(source, station);
}

// The text depends on the fixture, its position and `started`, and is rebuilt when the kept copy
// differs in either of the two that can change. Equality of fixtures has to cover every field
// FixtureJson reads, or an outdated text would be returned. The reference lasts until the slot is
// rebuilt or the list is reset.
const std::string& FixtureTexts::Of(const StationModel& model, std::size_t index, bool started) {
    // A different number of fixtures drops all kept texts and brings the slots back in line with
    // the model.
    if (kept_.size() != model.Fixtures().size()) kept_.assign(model.Fixtures().size(), std::nullopt);
    // Has to come before the slot is read: at() throws on a bad index, while the subscript below
    // does not check, and both lists have the same length by now.
    const Fixture& now = model.Fixtures().at(index);
    std::optional<Kept>& kept = kept_[index];
    if (!kept || kept->started != started || !(kept->fixture == now))
        kept = Kept{now, started, FixtureJson(model, index, started).Text()};
    return kept->text;
}

std::string FixturesAnswer(const ServiceSource& source, FixtureTexts& texts) {
    std::vector<std::string> fixtures;
    // Without a model the answer holds an empty array, not an error.
    if (const StationModel* model = source.Model()) {
        const bool started = source.StartedAt().has_value();
        for (std::size_t i = 0; i < model->Fixtures().size(); ++i) fixtures.push_back(texts.Of(*model, i, started));
    }
    records::JsonObject body;
    return Answer(source, body.JsonArray("fixtures", fixtures));
}

// An index from FixtureNamed meets the need for a model and a valid position, as long as the model
// has not changed since.
std::string FixtureAnswer(const ServiceSource& source, std::size_t index) {
    records::JsonObject body;
    return Answer(source, body.Object("fixture", FixtureJson(*source.Model(), index, source.StartedAt().has_value())));
}

std::string UnitsAnswer(const ServiceSource& source, std::uint64_t since) {
    const UnitLog& log = source.Units();
    std::vector<records::JsonObject> units;
    // Walks from the newest unit back, so the answer is newest first. With `since` 40 and units up
    // to 43 it gives 43, 42, 41. If more are new than may be sent, the oldest of them are left
    // out.
    for (auto it = log.Units().rbegin(); it != log.Units().rend() && units.size() < kMostUnitsAnswered; ++it) {
        // Stopping here relies on sequence numbers rising through the log; everything further back
        // is older still.
        if (it->sequence <= since) break;
        units.push_back(UnitJson(*it, source.Model()));
    }
    records::JsonObject body;
    // The log's newest number is given even when no unit is listed.
    body.Integer("last", static_cast<std::int64_t>(log.Last()));
    return Answer(source, body.Array("units", units));
}

// Prefers the log's entry, which has the full details, and otherwise builds a result from what the
// fixture itself remembers. Nothing is returned for an unknown fixture or one without a finished
// unit.
std::optional<UnitResult> LastResultOf(const ServiceSource& source, std::size_t index) {
    const StationModel* model = source.Model();
    if (!model || index >= model->Fixtures().size() || !model->Fixtures()[index].last) return std::nullopt;
    const Fixture& f = model->Fixtures()[index];
    const auto& units = source.Units().Units();
    for (auto it = units.rbegin(); it != units.rend(); ++it) {
        if (it->fixture != index) continue;
        // Just the fixture's newest entry is considered. If its result differs from the fixture's
        // last one, it is not the same unit, and an older entry would be no better.
        if (it->result == *f.last) return *it;
        break;
    }
    // The sequence and the unit's text are not known to the fixture and keep their defaults.
    UnitResult known;
    // Without a known end the time is the clock's epoch, the start of 1970.
    known.end = f.lastUnitEnd.value_or(std::chrono::system_clock::time_point{});
    known.fixture = index;
    known.result = *f.last;
    known.step = f.lastStep;
    known.status = f.reason;
    known.reason = *f.last == sequence::Result::Complete ? std::string() : f.reason;
    known.seconds = f.lastSeconds;
    return known;
}

std::string ResultAnswer(const ServiceSource& source, std::size_t index) {
    const Fixture& f = source.Model()->Fixtures().at(index);
    records::JsonObject body;
    body.Integer("fixture", static_cast<std::int64_t>(index + 1)).Bool("busy", f.InFlight());
    // While a unit is in flight the result is null, so the previous unit's result cannot be taken
    // for the current one's.
    const auto last = f.InFlight() ? std::nullopt : LastResultOf(source, index);
    if (last) body.Object("result", UnitJson(*last, source.Model()));
    else body.Null("result");
    return Answer(source, body);
}

std::string ErrorAnswer(const ServiceSource& source, std::string_view code, std::string_view text) {
    records::JsonObject error;
    error.Bytes("code", code).Text("text", text);
    records::JsonObject body;
    return Answer(source, body.Object("error", error));
}

}  // namespace station::service
