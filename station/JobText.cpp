#include "station/JobText.h"

#include <QByteArray>
#include <QStringDecoder>
#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>
#include <vector>

namespace station {
namespace {

std::string Utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A job's name and labels go onto the operator's terminal and window, its
// paths into commands and records. Refused: C0, DEL and C1 (some terminals
// take U+009B as the start of an escape sequence; a NUL cuts a path short);
// the bidirectional controls (U+202E shows "TVK-nib.exe" for
// "TVK-\u202Eexe.bin"); the line and paragraph separators (a line break in a
// one-line name); and the other format characters, which are invisible or
// hide text (U+200B, U+2060, U+FEFF, the tags U+E0000 ...): two labels that
// differ only by one read the same. ZWNJ and ZWJ stay: Persian and the Indic
// scripts are spelt with them, and they neither reorder nor hide text.
bool Unsafe(char32_t c) {
    if (c == 0x200C || c == 0x200D) return false;
    switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}

std::string CodePoint(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// The code points of `text`, an unpaired surrogate as itself.
template <typename Visit>
void ForEachCodePoint(const QString& text, Visit visit) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            if (!visit(QChar::surrogateToUcs4(unit, text[i + 1].unicode()))) return;
            ++i;
        } else if (!visit(char32_t{unit})) {
            return;
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The content of a JSON string (between its quotes) as the parser decodes
// it: escapes undone, a \uXXXX one UTF-16 unit, so that a surrogate pair
// written as two escapes is the character written plain.
QString Decoded(std::string_view raw) {
    QString out;
    std::size_t plain = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 >= raw.size()) continue;
        out += QString::fromUtf8(raw.data() + plain, static_cast<qsizetype>(i - plain));
        const char escape = raw[++i];
        constexpr std::string_view kNamed = "bfnrt", kMeant = "\b\f\n\r\t";
        if (escape == 'u') {
            char16_t unit = 0;
            for (std::size_t k = 1; k <= 4 && i + k < raw.size(); ++k)
                unit = static_cast<char16_t>(unit * 16 + std::max(HexDigit(raw[i + k]), 0));
            out += QChar(unit);
            i += 4;
        } else if (const auto at = kNamed.find(escape); at != std::string_view::npos) {
            out += QLatin1Char(kMeant[at]);
        } else {
            out += QLatin1Char(escape);  // " \ /
        }
        plain = i + 1;
    }
    if (plain < raw.size())
        out += QString::fromUtf8(raw.data() + plain, static_cast<qsizetype>(raw.size() - plain));
    return out;
}

}  // namespace

std::optional<char32_t> UnsafeCodePoint(const QString& text) {
    std::optional<char32_t> found;
    ForEachCodePoint(text, [&](char32_t c) {
        if (Unsafe(c)) found = c;
        return !found;
    });
    return found;
}

std::optional<std::string> TextProblem(const std::string& where, const QString& text) {
    const std::optional<char32_t> c = UnsafeCodePoint(text);
    if (!c) return std::nullopt;
    if (QChar::isSurrogate(*c))
        return where + " may not hold an unpaired surrogate (" + CodePoint(*c) + ")";
    return where + " may not hold control characters (" + CodePoint(*c) + ")";
}

std::optional<std::string> TextProblem(const std::string& where, const std::string& text) {
    // A byte order mark is kept, to be refused as the format character it is.
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString decoded = decoder(bytes);
    if (decoder.hasError() || decoded.toUtf8() != bytes) return where + " is not valid UTF-8";
    return TextProblem(where, decoded);
}

std::string Shown(const QString& text) {
    QString out;
    ForEachCodePoint(text, [&](char32_t c) {
        if (!Unsafe(c)) {
            out += QString::fromUcs4(&c, 1);
        } else if (c > 0xFFFF) {
            out += QString::asprintf("\\u%04x\\u%04x", unsigned{QChar::highSurrogate(c)},
                                     unsigned{QChar::lowSurrogate(c)});
        } else {
            out += QString::asprintf("\\u%04x", static_cast<unsigned>(c));
        }
        return true;
    });
    return Utf8(out);
}

std::optional<QString> RepeatedField(const std::string& json) {
    struct Level {
        bool object;
        bool expectKey;
        std::set<QString> keys;
    };
    std::vector<Level> levels;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '{' || c == '[') {
            levels.push_back({c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (!levels.empty()) levels.pop_back();
        } else if (c == ',') {
            if (!levels.empty() && levels.back().object) levels.back().expectKey = true;
        } else if (c == '"') {
            const std::size_t start = i + 1;
            for (++i; i < json.size() && json[i] != '"'; ++i)
                if (json[i] == '\\') ++i;
            if (levels.empty() || !levels.back().expectKey) continue;
            levels.back().expectKey = false;
            QString key = Decoded(std::string_view(json).substr(start, i - start));
            if (!levels.back().keys.insert(key).second) return key;
        }
    }
    return std::nullopt;
}

}  // namespace station
