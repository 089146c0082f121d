/*
 * Builds JSON objects directly as text, without a tree: each typed method turns its value into
 * JSON and passes it to Raw, which appends it to body_, and Text() adds the braces when asked.
 * Strings go through ByteString or TextString, which rely on AppendCodePoint for whatever must be
 * escaped or encoded. Names are not checked for repeats, so a field added twice is written twice.
 */
#include "records/JsonWriter.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace records {
namespace {

void AppendCodePoint(std::string& out, std::uint32_t c) {
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
        char escape[8];
        // A newline, 0x0A, comes out as a backslash and u000A: six characters, which fit the
        // buffer with their closing zero.
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
        out += escape;
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // 0xE9 becomes 0xC3 0xA9: its top bits, 3, go into the lead byte and its low six, 0x29,
        // into the next.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code points of `text` if it is valid UTF-8.
bool DecodeUtf8(std::string_view text, std::u32string& out) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length of the sequence; 0 marks a continuation
        // byte or one that starts no sequence.
        const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) return false;
        // Keeps the lead byte's payload bits: the mask is 0x1F for length 2, 0x0F for length 3 and
        // 0x07 for length 4.
        std::uint32_t c = length == 1 ? b : b & (0x7Fu >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next >> 6) != 0x2) return false;
            c = (c << 6) | (next & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values past the last code point: 0xC0 0x80
        // decodes to 0, below the 0x80 that two bytes must reach, so it is not valid.
        if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out += c;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

// A byte that stands for itself inside a JSON string.
bool Plain(char b) {
    const auto c = static_cast<unsigned char>(b);
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

std::string ByteString(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t plain = i;
        while (plain < bytes.size() && Plain(bytes[plain])) ++plain;
        out.append(bytes.substr(i, plain - i));
        if (plain < bytes.size()) AppendCodePoint(out, static_cast<unsigned char>(bytes[plain]));
        // Steps over the byte just encoded; when the plain run reached the end, i lands one past
        // the size and the loop stops.
        i = plain + 1;
    }
    out += '"';
    return out;
}

std::string TextString(std::string_view text) {
    // ASCII is its own code points: written as bytes.
    if (std::all_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
        return ByteString(text);
    std::u32string points;
    // One invalid sequence sends the whole text through ByteString. Valid text keeps its bytes:
    // 0xC3 0xA9 is one code point here and comes out the same, where ByteString would make two
    // code points of it, four bytes long.
    if (!DecodeUtf8(text, points)) return ByteString(text);
    std::string out = "\"";
    for (char32_t c : points) AppendCodePoint(out, c);
    return out + "\"";
}

}  // namespace

std::string JsonText(std::string_view text) { return TextString(text); }

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Seconds and milliseconds come from the same count, so they agree: 1500 ms is second 1 and
    // ".500".
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

JsonObject& JsonObject::Raw(std::string_view name, std::string_view json) {
    // An empty body_ means this is the first field, so commas stand only between fields. The value
    // is appended as it is: callers must pass finished JSON, with strings already quoted and
    // escaped.
    if (!body_.empty()) body_ += ',';
    body_ += ByteString(name);
    body_ += ':';
    body_ += json;
    return *this;
}

JsonObject& JsonObject::Bytes(std::string_view name, std::string_view bytes) { return Raw(name, ByteString(bytes)); }

JsonObject& JsonObject::Text(std::string_view name, std::string_view text) { return Raw(name, TextString(text)); }

JsonObject& JsonObject::BytesOrNull(std::string_view name, const std::optional<std::string>& bytes) {
    return bytes ? Bytes(name, *bytes) : Null(name);
}

JsonObject& JsonObject::Integer(std::string_view name, std::int64_t value) {
    return Raw(name, std::to_string(value));
}

JsonObject& JsonObject::Fixed(std::string_view name, double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", value);
    return Raw(name, text);
}

JsonObject& JsonObject::Fixed(std::string_view name, const std::optional<double>& value) {
    return value ? Fixed(name, *value) : Null(name);
}

JsonObject& JsonObject::Bool(std::string_view name, bool value) { return Raw(name, value ? "true" : "false"); }

JsonObject& JsonObject::Bool(std::string_view name, const std::optional<bool>& value) {
    return value ? Bool(name, *value) : Null(name);
}

JsonObject& JsonObject::Null(std::string_view name) { return Raw(name, "null"); }

JsonObject& JsonObject::Time(std::string_view name, std::chrono::system_clock::time_point time) {
    std::string quoted = "\"";
    quoted.append(IsoTime(time)).append("\"");
    return Raw(name, quoted);
}

// The value goes in as text at this moment; fields added to it later do not show up here.
JsonObject& JsonObject::Object(std::string_view name, const JsonObject& value) { return Raw(name, value.Text()); }

JsonObject& JsonObject::Array(std::string_view name, const std::vector<JsonObject>& values) {
    std::string json = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) json += ',';
        json += values[i].Text();
    }
    return Raw(name, json + "]");
}

// The texts are neither quoted nor checked, so each must be a complete JSON value; plain strings
// belong in BytesArray.
JsonObject& JsonObject::JsonArray(std::string_view name, const std::vector<std::string>& texts) {
    std::string json = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) json += ',';
        json += texts[i];
    }
    return Raw(name, json + "]");
}

JsonObject& JsonObject::BytesArray(std::string_view name, const std::vector<std::string>& values) {
    std::string json = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) json += ',';
        json += ByteString(values[i]);
    }
    return Raw(name, json + "]");
}

JsonObject& JsonObject::Merge(const JsonObject& other) {
    // Both sides are checked because an empty one would leave a stray comma, which JSON does not
    // allow.
    if (!other.body_.empty()) {
        if (!body_.empty()) body_ += ',';
        body_ += other.body_;
    }
    return *this;
}

}  // namespace records
