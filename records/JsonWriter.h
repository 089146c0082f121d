#pragma once
// The one JSON writer of the tool's records and events: an object's fields
// come out in the order they are added, which is the documented order of
// each record. Two kinds of string, by what they hold:
// - bytes (what the reader sent, what the window showed): one code point per
//   byte, so that any byte comes back as it was;
// - text (paths, port and host names): as UTF-8 when it is valid UTF-8,
//   otherwise one code point per byte, like bytes.
// Control characters are escaped as \u00XX.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace records {

class JsonObject {
public:
    JsonObject& Bytes(std::string_view name, std::string_view bytes);
    JsonObject& Text(std::string_view name, std::string_view text);
    /// A byte string, or null without one.
    JsonObject& BytesOrNull(std::string_view name, const std::optional<std::string>& bytes);
    JsonObject& Integer(std::string_view name, std::int64_t value);
    /// A number with three decimals ("2.250").
    JsonObject& Fixed(std::string_view name, double value);
    JsonObject& Fixed(std::string_view name, const std::optional<double>& value);  // null without one
    JsonObject& Bool(std::string_view name, bool value);
    JsonObject& Bool(std::string_view name, const std::optional<bool>& value);  // null without one
    JsonObject& Null(std::string_view name);
    /// "2026-12-16T17:30:00.123Z".
    JsonObject& Time(std::string_view name, std::chrono::system_clock::time_point time);
    JsonObject& Object(std::string_view name, const JsonObject& value);
    JsonObject& Array(std::string_view name, const std::vector<JsonObject>& values);
    /// An array of JSON texts written already ("{...}" each).
    JsonObject& JsonArray(std::string_view name, const std::vector<std::string>& texts);
    /// An array of byte strings.
    JsonObject& BytesArray(std::string_view name, const std::vector<std::string>& values);
    /// Adds the fields of `other` after these.
    JsonObject& Merge(const JsonObject& other);

    /// "{...}".
    std::string Text() const { return "{" + body_ + "}"; }
    /// The object on a line of its own: "{...}\n".
    std::string Line() const { return Text() + "\n"; }

private:
    JsonObject& Raw(std::string_view name, std::string_view json);
    std::string body_;
};

/// A text (a path, a name) as a JSON string, quoted, as JsonObject::Text
/// writes it.
std::string JsonText(std::string_view text);

/// "2026-12-16T17:30:00.123Z": UTC, milliseconds.
std::string IsoTime(std::chrono::system_clock::time_point time);

}  // namespace records
