/*
 * Turns one JSON object into typed values without throwing: a getter that meets a bad field notes
 * the problem and still returns a value, so a caller can read a whole struct straight through and
 * check once at the end. The getters look fields up through Get, which also remembers the names
 * asked for. Done then compares those names with the object's own keys, so it belongs after the
 * last read. Values read are meaningful only if it returns true.
 */
#include "station/wire/FieldReader.h"

#include <QJsonArray>
#include <charconv>
#include <cmath>
#include <limits>

#include "records/RunRecord.h"

namespace station::wire {
namespace {

// The writer gives one code point per byte: Latin-1 gives the bytes back. A
// code point above 0xFF was never written by it.
bool ToBytes(const QString& text, std::string& out) {
    // On failure `out` keeps the bytes before the bad character, so callers must go by the return
    // value. U+00E9 becomes the byte 0xE9, while U+20AC is refused.
    out.clear();
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        if (c.unicode() > 0xFF) return false;
        out += static_cast<char>(c.unicode());
    }
    return true;
}

}  // namespace

FieldReader::FieldReader(QJsonObject object, std::string path) : object_(std::move(object)), path_(std::move(path)) {}

void FieldReader::Fail(const char* name, const std::string& what) {
    // The first problem wins: a field already noted as "missing" is not renamed when State or
    // Int64 goes on to parse its empty text.
    if (problem_.empty()) problem_ = path_ + "." + name + ": " + what;
}

QJsonValue FieldReader::Get(const char* name, bool required) {
    const QString key = QString::fromLatin1(name);
    // The name is noted even when the field is absent or of the wrong type.
    asked_.insert(key);
    const QJsonValue value = object_.value(key);
    if (required && value.isUndefined()) Fail(name, "missing");
    return value;
}

int FieldReader::Int(const char* name) {
    const QJsonValue value = Get(name, true);
    if (value.isUndefined()) return 0;
    const double number = value.toDouble(std::nan(""));
    // The range is checked before the cast, since converting a double outside int's range is
    // undefined. 3.0 passes as 3; 3.5 and 2147483648 fail, and so does -2147483648, as the bound
    // is symmetric.
    if (!value.isDouble() || number != std::floor(number) || std::abs(number) > std::numeric_limits<int>::max()) {
        Fail(name, "not a whole number");
        return 0;
    }
    return static_cast<int>(number);
}

std::int64_t FieldReader::Long(const char* name) {
    const QJsonValue value = Get(name, true);
    if (value.isUndefined()) return 0;
    const double number = value.toDouble(std::nan(""));
    constexpr double kExact = 9007199254740992.0;  // 2^53
    // Above 2^53 neighbouring whole numbers share one double: 2^53 + 1 would arrive as 2^53.
    if (!value.isDouble() || number != std::floor(number) || std::abs(number) > kExact) {
        Fail(name, "not a whole number");
        return 0;
    }
    return static_cast<std::int64_t>(number);
}

std::int64_t FieldReader::Int64(const char* name) {
    const std::string text = Bytes(name);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits must fill the whole string: "12x" stops early, "+5" and " 5" do not parse, and a
    // number beyond 64 bits gives a range error. "-5" is accepted.
    if ((text.empty() || error != std::errc() || end != text.data() + text.size()) && problem_.empty())
        Fail(name, "not a whole number in digits");
    return value;
}

double FieldReader::Number(const char* name) {
    const QJsonValue value = Get(name, true);
    if (value.isUndefined()) return 0;
    if (!value.isDouble()) Fail(name, "not a number");
    return value.toDouble(0);
}

bool FieldReader::Bool(const char* name) {
    const QJsonValue value = Get(name, true);
    if (value.isUndefined()) return false;
    if (!value.isBool()) Fail(name, "not true or false");
    return value.toBool(false);
}

std::optional<bool> FieldReader::OptionalBool(const char* name) {
    const QJsonValue value = Get(name, false);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isBool()) Fail(name, "not true or false");
    return value.toBool(false);
}

std::string FieldReader::Bytes(const char* name) {
    const QJsonValue value = Get(name, true);
    std::string out;
    if (value.isUndefined()) return out;
    if (!value.isString() || !ToBytes(value.toString(), out)) Fail(name, "not a byte string");
    return out;
}

std::optional<std::string> FieldReader::OptionalBytes(const char* name) {
    const QJsonValue value = Get(name, false);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    std::string out;
    if (!value.isString() || !ToBytes(value.toString(), out)) Fail(name, "not a byte string");
    return out;
}

std::string FieldReader::BytesOr(const char* name) { return OptionalBytes(name).value_or(std::string()); }

std::vector<std::string> FieldReader::BytesList(const char* name) {
    const QJsonValue value = Get(name, false);
    std::vector<std::string> out;
    // Only an absent list counts as empty; null is "not a list", unlike in the optional getters.
    if (value.isUndefined()) return out;
    if (!value.isArray()) {
        Fail(name, "not a list");
        return out;
    }
    for (const QJsonValue& item : value.toArray()) {
        std::string bytes;
        if (!item.isString() || !ToBytes(item.toString(), bytes)) {
            Fail(name, "not a list of byte strings");
            // One bad item drops the whole list, including the items already converted.
            return {};
        }
        out.push_back(std::move(bytes));
    }
    return out;
}

FixtureState FieldReader::State(const char* name) {
    const std::string text = Bytes(name);
    const std::optional<FixtureState> state = ParseFixtureState(text);
    if (!state && problem_.empty()) Fail(name, "no fixture state \"" + text + "\"");
    // Waiting only fills the return value after a problem; it doesn't mean the fixture waits.
    return state.value_or(FixtureState::Waiting);
}

sequence::Result FieldReader::Result(const char* name) {
    const std::string text = Bytes(name);
    const std::optional<sequence::Result> result = records::ParseResult(text);
    if (!result && problem_.empty()) Fail(name, "no result \"" + text + "\"");
    return result.value_or(sequence::Result::Error);
}

std::optional<sequence::Step> FieldReader::OptionalStep(const char* name) {
    const std::optional<std::string> text = OptionalBytes(name);
    if (!text) return std::nullopt;
    const std::optional<sequence::Step> step = records::ParseStep(*text);
    if (!step) Fail(name, "no step \"" + *text + "\"");
    return step;
}

FieldReader FieldReader::Object(const char* name) {
    const QJsonValue value = Get(name, true);
    if (!value.isUndefined() && !value.isObject()) Fail(name, "not an object");
    // For a value that isn't an object the nested reader gets an empty one. Its own "missing"
    // problems can't displace the one noted here. Reading "options" from "start" gives the path
    // "start.options".
    return FieldReader(value.toObject(), path_ + "." + name);
}

bool FieldReader::Has(const char* name) {
    const QJsonValue value = Get(name, false);
    return !value.isUndefined() && !value.isNull();
}

void FieldReader::Take(const FieldReader& nested) {
    // Call this after the nested reader's Done, or its unknown fields go unreported, and before
    // this reader's own Done, whose result must include them.
    if (problem_.empty()) problem_ = nested.problem_;
}

bool FieldReader::Done() {
    for (auto it = object_.begin(); it != object_.end() && problem_.empty(); ++it)
        if (!asked_.count(it.key())) problem_ = path_ + "." + it.key().toStdString() + ": not a field of it";
    return problem_.empty();
}

}  // namespace station::wire
