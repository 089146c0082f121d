/*
 * Turns port events and control messages into JSON lines and back. Encoding visits the variant,
 * lets the Kind of the held type write its fields and puts them behind a tag, "event" or
 * "control", that carries the kind's name. Decoding parses the line, takes the tag out, finds the
 * alternative of that name and lets its Kind read the fields through a FieldReader, whose Done()
 * has the last say before a value is handed out. Write and Read of a Kind must agree on key names,
 * as nothing else ties them together.
 */
#include "station/wire/Codec.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <chrono>
#include <utility>

#include "records/JsonWriter.h"
#include "records/RunRecord.h"
#include "station/wire/FieldReader.h"

namespace station::wire {
namespace {

using records::JsonObject;

// Each kind's name on the line and its fields, both ways. A kind of
// PortEvent or ControlMessage without one does not compile.
template <class T>
struct Kind;

// No step means no key at all; UnitEnded differs and writes null.
void WriteStep(JsonObject& o, const char* name, const std::optional<sequence::Step>& step) {
    if (step) o.Bytes(name, records::StepName(*step));
}

// A string that is present but empty is still written, so "absent" and "empty" stay different on
// the line. The plain strings of the events, by contrast, are left out when empty.
void WriteOptional(JsonObject& o, const char* name, const std::optional<std::string>& text) {
    if (text) o.Bytes(name, *text);
}

template <>
struct Kind<Hello> {
    static constexpr const char* kName = "hello";
    static void Write(const Hello& e, JsonObject& o) { o.Integer("version", e.version); }
    // The version is only carried, not compared here: a line with an unfamiliar number still
    // decodes, and judging it is left to the caller.
    static Hello Read(FieldReader& f) { return {.version = f.Int("version")}; }
};

template <>
struct Kind<StateChanged> {
    static constexpr const char* kName = "state";
    // Only the state is written unconditionally. An empty text, hint list or headline is left out
    // to keep the line short, so Read has to use the forms that accept a missing key for these.
    static void Write(const StateChanged& e, JsonObject& o) {
        o.Bytes("state", WireName(e.state));
        WriteStep(o, "step", e.step);
        if (!e.text.empty()) o.Bytes("text", e.text);
        if (!e.hints.empty()) o.BytesArray("hints", e.hints);
        if (!e.headline.empty()) o.Bytes("headline", e.headline);
    }
    static StateChanged Read(FieldReader& f) {
        return {.state = f.State("state"),
                .step = f.OptionalStep("step"),
                .text = f.BytesOr("text"),
                .hints = f.BytesList("hints"),
                .headline = f.BytesOr("headline")};
    }
};

template <>
struct Kind<DeviceFound> {
    static constexpr const char* kName = "device";
    static void Write(const DeviceFound& e, JsonObject& o) { o.Bytes("device", e.device); }
    static DeviceFound Read(FieldReader& f) { return {.device = f.Bytes("device")}; }
};

template <>
struct Kind<GaugeMoved> {
    static constexpr const char* kName = "gauge";
    // The two measured values go through Fixed and the counts through Integer; Read mirrors this
    // with Number and Int. The keys "left" and secondsLeft differ in name, so a search for the
    // member does not find the key.
    static void Write(const GaugeMoved& e, JsonObject& o) {
        o.Integer("bytes", e.bytes)
            .Integer("max", e.max)
            .Fixed("rate", e.rate)
            .Fixed("left", e.secondsLeft)
            .Integer("blocks", e.blocks)
            .Integer("resends", e.resends);
    }
    static GaugeMoved Read(FieldReader& f) {
        return {.bytes = f.Int("bytes"),
                .max = f.Int("max"),
                .rate = f.Number("rate"),
                .secondsLeft = f.Number("left"),
                .blocks = f.Int("blocks"),
                .resends = f.Int("resends")};
    }
};

template <>
struct Kind<BlockTaken> {
    static constexpr const char* kName = "block";
    static void Write(const BlockTaken& e, JsonObject& o) {
        o.Integer("blocks", e.blocks)
            .Integer("resends", e.resends)
            .Integer("bytes_sent", e.bytesSent)
            .Integer("bytes_received", e.bytesReceived);
    }
    // The byte totals are read with Long and the block counts with Int, following the members they
    // fill.
    static BlockTaken Read(FieldReader& f) {
        return {.blocks = f.Int("blocks"),
                .resends = f.Int("resends"),
                .bytesSent = f.Long("bytes_sent"),
                .bytesReceived = f.Long("bytes_received")};
    }
};

template <>
struct Kind<StatusShown> {
    static constexpr const char* kName = "status";
    static void Write(const StatusShown& e, JsonObject& o) { o.Bytes("text", e.text).Bool("red", e.red); }
    static StatusShown Read(FieldReader& f) { return {.text = f.Bytes("text"), .red = f.Bool("red")}; }
};

template <>
struct Kind<ErrorShown> {
    static constexpr const char* kName = "error";
    static void Write(const ErrorShown& e, JsonObject& o) {
        o.Bytes("text", e.text);
        if (!e.hints.empty()) o.BytesArray("hints", e.hints);
    }
    static ErrorShown Read(FieldReader& f) { return {.text = f.Bytes("text"), .hints = f.BytesList("hints")}; }
};

template <>
struct Kind<UnitEnded> {
    static constexpr const char* kName = "result";
    static void Write(const UnitEnded& e, JsonObject& o) {
        o.Bytes("result", records::ResultName(e.result));
        // Here the key is written even without a step, as null, so a result line has a "step" in
        // either case. Read takes it with OptionalStep, the same call that serves the kinds which
        // leave the key out.
        if (e.step)
            o.Bytes("step", records::StepName(*e.step));
        else
            o.Null("step");
        o.Bytes("status", e.status);
        if (!e.reason.empty()) o.Bytes("reason", e.reason);
        o.Integer("run", e.run)
            .Fixed("seconds", e.seconds)
            .Integer("blocks", e.blocks)
            .Integer("resends", e.resends);
    }
    static UnitEnded Read(FieldReader& f) {
        return {.result = f.Result("result"),
                .step = f.OptionalStep("step"),
                .status = f.Bytes("status"),
                .reason = f.BytesOr("reason"),
                .run = f.Int("run"),
                .seconds = f.Number("seconds"),
                .blocks = f.Int("blocks"),
                .resends = f.Int("resends")};
    }
};

// A time as its clock's ticks, in digits: exact, where a JSON number would
// round and an ISO time keep only milliseconds.
std::string Ticks(std::chrono::system_clock::time_point time) { return std::to_string(time.time_since_epoch().count()); }

// The inverse of Ticks. The number counts the system clock's own duration, so both ends must use
// the same tick. With nanosecond ticks, 1.5 seconds after the epoch travels as "1500000000";
// present-day times are near 1.7e18, far above the 2^53 (about 9.0e15) up to which a double holds
// each integer.
std::chrono::system_clock::time_point FromTicks(std::int64_t ticks) {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ticks));
}

template <>
struct Kind<RecordMade> {
    static constexpr const char* kName = "record";
    // Carries the whole run record in one line. The times go out as strings of digits, which is
    // why Read fetches them with Int64 and the other large numbers with Long. Optional members are
    // left out when unset, so the receiver gets back the same unset members and not empty strings
    // or zeros.
    static void Write(const RecordMade& e, JsonObject& o) {
        const records::RunRecord& r = e.record;
        o.Bytes("start", Ticks(r.start)).Bytes("end", Ticks(r.end)).Bytes("port", r.port).Bytes("device", r.device);
        if (r.adapter)
            o.Object("adapter", JsonObject()
                                    .Bytes("vid", r.adapter->vid)
                                    .Bytes("pid", r.adapter->pid)
                                    .Bytes("serial", r.adapter->serial)
                                    .Bytes("product", r.adapter->product));
        o.Bytes("record_id", r.recordId);
        WriteOptional(o, "label", r.label);
        WriteOptional(o, "unit", r.unit);
        if (r.serial) o.Integer("serial", static_cast<std::int64_t>(*r.serial));
        o.Bytes("image", r.image)
            .Integer("size", r.size)
            .Bytes("checksum", r.checksum)
            .Bytes("sha256", r.sha256);
        WriteOptional(o, "unit_checksum", r.unitChecksum);
        WriteOptional(o, "unit_sha256", r.unitSha256);
        o.Bytes("result", records::ResultName(r.result))
            .Bytes("status", r.status);
        WriteOptional(o, "reason", r.reason);
        WriteStep(o, "failed_step", r.failedStep);
        // Three outcomes are kept apart: true, false and, with the key left out, no value at all.
        if (r.verified) o.Bool("verified", *r.verified);
        WriteOptional(o, "reader_checksum", r.readerChecksum);
        WriteOptional(o, "reader_revision", r.readerRevision);
        o.Integer("blocks", r.blocks)
            .Integer("resends", r.resends)
            .Integer("bytes_sent", r.bytesSent)
            .Integer("bytes_received", r.bytesReceived)
            .Integer("run", r.run)
            .Bytes("tool", r.tool)
            .Bytes("host", r.host);
        WriteOptional(o, "job", r.job);
        WriteOptional(o, "job_sha256", r.jobSha256);
        WriteOptional(o, "operator", r.operatorName);
    }
    static RecordMade Read(FieldReader& f) {
        records::RunRecord r;
        r.start = FromTicks(f.Int64("start"));
        r.end = FromTicks(f.Int64("end"));
        r.port = f.Bytes("port");
        r.device = f.Bytes("device");
        // An adapter is optional as a whole, but once the object is there its four members are
        // read with the same calls as required text. Braced initialization evaluates them from
        // left to right, in the order of the members.
        if (f.Has("adapter")) {
            FieldReader adapter = f.Object("adapter");
            r.adapter = records::Adapter{adapter.Bytes("vid"), adapter.Bytes("pid"), adapter.Bytes("serial"),
                                         adapter.Bytes("product")};
            // The nested reader goes away with this block and the result of its Done() is not used
            // here. Handing the reader to f is what lets a problem inside the adapter reach the
            // check that DecodeAny makes on the outer reader.
            adapter.Done();
            f.Take(adapter);
        }
        r.recordId = f.Bytes("record_id");
        r.label = f.OptionalBytes("label");
        r.unit = f.OptionalBytes("unit");
        if (f.Has("serial")) r.serial = static_cast<std::uint64_t>(f.Long("serial"));
        r.image = f.Bytes("image");
        r.size = f.Long("size");
        r.checksum = f.Bytes("checksum");
        r.sha256 = f.Bytes("sha256");
        r.unitChecksum = f.OptionalBytes("unit_checksum");
        r.unitSha256 = f.OptionalBytes("unit_sha256");
        r.result = f.Result("result");
        r.status = f.Bytes("status");
        r.reason = f.OptionalBytes("reason");
        r.failedStep = f.OptionalStep("failed_step");
        r.verified = f.OptionalBool("verified");
        r.readerChecksum = f.OptionalBytes("reader_checksum");
        r.readerRevision = f.OptionalBytes("reader_revision");
        r.blocks = f.Long("blocks");
        r.resends = f.Long("resends");
        r.bytesSent = f.Long("bytes_sent");
        r.bytesReceived = f.Long("bytes_received");
        r.run = f.Int("run");
        r.tool = f.Bytes("tool");
        r.host = f.Bytes("host");
        r.job = f.OptionalBytes("job");
        r.jobSha256 = f.OptionalBytes("job_sha256");
        r.operatorName = f.OptionalBytes("operator");
        return {.record = r};
    }
};

// The options as an object of their own, so their keys cannot clash with those of the start
// message around them. Each key here is read under the same name in ReadOptions; an option added
// to one must be added to the other.
JsonObject OptionsJson(const PortOptions& p) {
    JsonObject o;
    o.Bytes("port", p.port).Bytes("file", p.file).Bool("image_handed_over", p.imageHandedOver).Integer("repeat", p.repeat).Integer("runs_before", p.runsBefore);
    WriteOptional(o, "trace", p.trace);
    o.Bool("verify", p.verify).Bool("read_revision", p.readRevision);
    WriteOptional(o, "expect_checksum", p.expectChecksum);
    WriteOptional(o, "expect_sha256", p.expectSha256);
    WriteOptional(o, "record", p.record);
    o.Bool("station", p.station).Bool("wait_for_go", p.waitForGo).Bool("unit_in_fixture", p.unitInFixture);
    return o;
}

// Reads only; finishing the reader is up to the caller, as Start's Read does with Done() and
// Take().
PortOptions ReadOptions(FieldReader& f) {
    PortOptions p;
    p.port = f.Bytes("port");
    p.file = f.Bytes("file");
    p.imageHandedOver = f.Bool("image_handed_over");
    p.repeat = f.Int("repeat");
    p.runsBefore = f.Int("runs_before");
    p.trace = f.OptionalBytes("trace");
    p.verify = f.Bool("verify");
    p.readRevision = f.Bool("read_revision");
    p.expectChecksum = f.OptionalBytes("expect_checksum");
    p.expectSha256 = f.OptionalBytes("expect_sha256");
    p.record = f.OptionalBytes("record");
    p.station = f.Bool("station");
    p.waitForGo = f.Bool("wait_for_go");
    p.unitInFixture = f.Bool("unit_in_fixture");
    return p;
}

template <>
struct Kind<Start> {
    static constexpr const char* kName = "start";
    static void Write(const Start& m, JsonObject& o) {
        o.Integer("version", m.version).Object("options", OptionsJson(m.options));
    }
    static Start Read(FieldReader& f) {
        Start m;
        m.version = f.Int("version");
        FieldReader options = f.Object("options");
        m.options = ReadOptions(options);
        options.Done();
        f.Take(options);
        return m;
    }
};

template <>
struct Kind<Hold> {
    static constexpr const char* kName = "hold";
    // Both fields are left out at their defaults, so a plain hold is nothing but its kind. Read
    // turns a missing record_error back into false.
    static void Write(const Hold& m, JsonObject& o) {
        if (!m.reason.empty()) o.Bytes("reason", m.reason);
        if (m.recordError) o.Bool("record_error", true);
    }
    static Hold Read(FieldReader& f) {
        return {.reason = f.BytesOr("reason"), .recordError = f.OptionalBool("record_error").value_or(false)};
    }
};

template <>
struct Kind<Resume> {
    static constexpr const char* kName = "resume";
    static void Write(const Resume&, JsonObject&) {}
    // Nothing is read, so any field sent along stays unread in the reader when DecodeAny calls
    // Done().
    static Resume Read(FieldReader&) { return {}; }
};

template <>
struct Kind<Go> {
    static constexpr const char* kName = "go";
    static void Write(const Go& m, JsonObject& o) {
        o.Bytes("unit", m.unit);
        // The number, its bytes and their offset travel together or not at all. Read asks only for
        // "serial" and then expects the other two, so writing one of them without the number, or
        // the number alone, would break the pair.
        if (m.serial)
            o.Integer("serial", static_cast<std::int64_t>(*m.serial))
                .Bytes("serial_bytes", m.serialBytes)
                .Integer("serial_offset", m.serialOffset);
    }
    static Go Read(FieldReader& f) {
        Go m;
        m.unit = f.Bytes("unit");
        if (f.Has("serial")) {
            m.serial = static_cast<std::uint64_t>(f.Long("serial"));
            m.serialBytes = f.Bytes("serial_bytes");
            m.serialOffset = f.Long("serial_offset");
        }
        return m;
    }
};

template <>
struct Kind<Finish> {
    static constexpr const char* kName = "finish";
    static void Write(const Finish&, JsonObject&) {}
    static Finish Read(FieldReader&) { return {}; }
};

template <class Variant>
std::string EncodeAny(const char* tag, const Variant& value) {
    // The visitor is instantiated for each alternative, which is what makes a missing Kind a
    // compile error. The fields are collected in their own object and merged after the tag, so the
    // kind comes ahead of them; no Kind may use the tag's name as a field.
    return std::visit(
        [tag](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            JsonObject fields;
            Kind<T>::Write(v, fields);
            return JsonObject().Bytes(tag, Kind<T>::kName).Merge(fields).Line();
        },
        value);
}

template <class Variant>
const char* KindAny(const Variant& value) {
    // Points to a string constant, so the result stays valid after the value is gone.
    return std::visit([](const auto& v) { return Kind<std::decay_t<decltype(v)>>::kName; }, value);
}

// The alternative of Variant named `kind`, read from `fields`.
template <class Variant, std::size_t... I>
bool ReadKind(const std::string& kind, FieldReader& fields, std::optional<Variant>& out, std::index_sequence<I...>) {
    // Called once per alternative, in the variant's order. The argument is a type_identity, which
    // passes the type without constructing an event or message. For "gauge" the calls for other
    // names return at once and only GaugeMoved is read; once `out` is filled, the remaining calls
    // do nothing.
    const auto one = [&](auto alternative) {
        using T = typename decltype(alternative)::type;
        if (out || kind != Kind<T>::kName) return;
        out = Variant{Kind<T>::Read(fields)};
    };
    (one(std::type_identity<std::variant_alternative_t<I, Variant>>{}), ...);
    // True means that the kind is known, not that its fields were right; DecodeAny checks those
    // afterwards.
    return out.has_value();
}

// Gives either a value or a problem, never both: each failing step sets the problem and returns,
// and the value is moved in only at the very end. The order matters, as the kind must be known
// before its fields can be read, and the fields read before Done() can judge them.
template <class Variant>
Decoded<Variant> DecodeAny(const char* tag, std::string_view line) {
    Decoded<Variant> decoded;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        decoded.problem = "not a JSON object";
        return decoded;
    }
    QJsonObject object = document.object();
    // take() also removes the tag, so the reader sees only the kind's own fields. A missing tag
    // comes back as an undefined value, which is not a string either, so it is refused with the
    // same message as a tag holding a number.
    const QJsonValue kindValue = object.take(QString::fromLatin1(tag));
    if (!kindValue.isString()) {
        decoded.problem = std::string("no \"") + tag + "\" kind";
        return decoded;
    }
    const std::string kind = kindValue.toString().toStdString();
    FieldReader fields(object, kind);
    std::optional<Variant> value;
    if (!ReadKind<Variant>(kind, fields, value, std::make_index_sequence<std::variant_size_v<Variant>>{})) {
        decoded.problem = std::string("unknown ") + tag + " \"" + kind + "\"";
        return decoded;
    }
    // Asked only after the Kind has read what it wants. The value exists by now even if fields
    // were bad, and is dropped here in that case.
    if (!fields.Done()) {
        decoded.problem = fields.Problem();
        return decoded;
    }
    decoded.value = std::move(value);
    return decoded;
}

}  // namespace

// The tags keep the two directions apart: an event line given to DecodeControl has no "control"
// key and is refused before any kind is compared.
std::string Encode(const PortEvent& event) { return EncodeAny("event", event); }
std::string Encode(const ControlMessage& message) { return EncodeAny("control", message); }

Decoded<PortEvent> DecodeEvent(std::string_view line) { return DecodeAny<PortEvent>("event", line); }
Decoded<ControlMessage> DecodeControl(std::string_view line) { return DecodeAny<ControlMessage>("control", line); }

const char* KindOf(const PortEvent& event) { return KindAny(event); }
const char* KindOf(const ControlMessage& message) { return KindAny(message); }

}  // namespace station::wire
