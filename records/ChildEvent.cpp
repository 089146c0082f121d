/*
 * Turns one line of JSON into an event's kind and its remaining fields, then reads those fields by
 * name: a missing or wrongly typed one gives an empty or zero value, not a failure. Strings pass
 * through a Latin-1 conversion that undoes the writer's one code point per byte. The typed readers
 * hand Field's text to the parsers of the wire names.
 */
#include "records/ChildEvent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include "records/RunRecord.h"

namespace records {
namespace {

// The writer gives one code point per byte: Latin-1 gives the bytes back.
std::string Bytes(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    // The size is passed along, so a zero byte inside the text does not end the string early.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

std::string ChildEvent::Field(const std::string& name) const {
    const QJsonValue value = fields.value(QString::fromStdString(name));
    if (value.isString()) return Bytes(value.toString());
    if (value.isBool()) return value.toBool() ? "true" : "false";
    // Up to fifteen significant digits without trailing zeros: 7 gives "7", 12.500 gives "12.5".
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 15).toStdString();
    return "";
}

double ChildEvent::Number(const std::string& name) const {
    return fields.value(QString::fromStdString(name)).toDouble(0.0);
}

bool ChildEvent::Flag(const std::string& name) const {
    return fields.value(QString::fromStdString(name)).toBool(false);
}

std::vector<std::string> ChildEvent::Strings(const std::string& name) const {
    std::vector<std::string> out;
    for (const QJsonValue& value : fields.value(QString::fromStdString(name)).toArray())
        if (value.isString()) out.push_back(Bytes(value.toString()));
    return out;
}

std::optional<FixtureState> ChildEvent::State() const { return ParseFixtureState(Field("state")); }
std::optional<sequence::Step> ChildEvent::Step() const { return ParseStep(Field("step")); }
std::optional<sequence::Result> ChildEvent::Result() const { return ParseResult(Field("result")); }

std::optional<ChildEvent> ParseChildEvent(const std::string& line) {
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    ChildEvent event;
    event.fields = document.object();
    // take() also removes the name, which leaves the payload alone in fields; a kind that is not
    // known here still passes, only an empty one does not.
    const QJsonValue kind = event.fields.take(QStringLiteral("event"));
    if (!kind.isString() || kind.toString().isEmpty()) return std::nullopt;
    event.kind = Bytes(kind.toString());
    return event;
}

}  // namespace records
