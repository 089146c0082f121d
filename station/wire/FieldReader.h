#pragma once
// Reads the fields of one JSON object of the pipes' format, each as the type
// its struct has, and keeps the first thing that was wrong, named with its
// path. Strings are bytes, one code point per byte, as records::JsonObject
// writes them.
#include <QJsonObject>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sequence/Result.h"
#include "sequence/Step.h"
#include "station/wire/FixtureState.h"

namespace station::wire {

class FieldReader {
public:
    /// `path` names the object in a problem ("gauge", "start.options").
    FieldReader(QJsonObject object, std::string path);

    int Int(const char* name);
    /// A whole number as large as a JSON number holds exactly (2^53).
    std::int64_t Long(const char* name);
    /// A whole number written as a string of digits (a time's ticks, which
    /// a JSON number would round).
    std::int64_t Int64(const char* name);
    double Number(const char* name);
    bool Bool(const char* name);
    /// Absent or null: none.
    std::optional<bool> OptionalBool(const char* name);
    std::string Bytes(const char* name);
    /// Absent or null: none.
    std::optional<std::string> OptionalBytes(const char* name);
    /// Absent: "".
    std::string BytesOr(const char* name);
    /// Absent: empty.
    std::vector<std::string> BytesList(const char* name);
    FixtureState State(const char* name);
    sequence::Result Result(const char* name);
    /// Absent or null: none.
    std::optional<sequence::Step> OptionalStep(const char* name);
    /// A nested object, read by a reader of its own.
    FieldReader Object(const char* name);
    /// Whether the field is there and not null (asking counts as reading it).
    bool Has(const char* name);
    /// Takes the problem of a nested reader, if it had one.
    void Take(const FieldReader& nested);

    /// Every field was known: a field that no call above asked for is a
    /// problem. True when nothing was wrong.
    bool Done();
    const std::string& Problem() const { return problem_; }

private:
    QJsonValue Get(const char* name, bool required);
    void Fail(const char* name, const std::string& what);

    QJsonObject object_;
    std::string path_;
    std::set<QString> asked_;
    std::string problem_;
};

}  // namespace station::wire
