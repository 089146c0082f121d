/*
 * Prepares text for a terminal: Printable makes control characters and malformed bytes visible as
 * escapes, TextColumns counts characters, and FitText and KeepTextEnd shorten a text at its end or
 * its start. The counting and cutting rest on one rule: a UTF-8 character begins at a byte that is
 * not a continuation byte.
 */
#include "toolkit/TerminalText.h"

#include <cctype>
#include <cstdio>

namespace toolkit {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // "…"

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence that starts at `at` (no
// overlong form, no surrogate, nothing above U+10FFFF), or 0.
std::size_t SequenceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // The second byte's range is narrowed for some lead bytes: after E0 it starts at A0, which
    // shuts out overlong forms, and after ED it ends at 9F, which shuts out surrogates.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text is refused before
    // its missing bytes are read.
    if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (!Continuation(byte(k))) return 0;
    return length;
}

void Escape(std::string& out, unsigned char c) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
    out += escape;
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            Escape(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = SequenceAt(text, i); length == 0) {
            // Only this one byte is escaped, and the next is judged afresh: E2 followed by "A"
            // comes out as "\xe2A".
            Escape(out, c);
            ++i;
        } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control (U+0080..U+009F): U+009B alone starts a sequence
            // on a terminal that takes it, as ESC [ does.
            Escape(out, c);
            Escape(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

int TextColumns(std::string_view text) {
    int columns = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x1b) {  // an escape sequence: up to its final letter
            while (i + 1 < text.size() && !std::isalpha(static_cast<unsigned char>(text[i + 1]))) ++i;
            ++i;
            continue;
        }
        // Continuation bytes add nothing, so the three bytes of the ellipsis count as one column.
        if (!Continuation(c)) ++columns;
    }
    return columns;
}

std::string FitText(const std::string& text, int width) {
    if (width <= 0) return "";
    if (TextColumns(text) <= width) return text;
    std::string out;
    int columns = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!Continuation(c)) {
            // Stops at the start of a character, never inside one, and leaves a column for the
            // ellipsis: "abcdef" in 4 columns becomes "abc" and the ellipsis.
            if (columns == width - 1) break;
            ++columns;
        }
        out += text[i];
    }
    return out + kEllipsis;
}

std::string KeepTextEnd(const std::string& text, int width) {
    if (width <= 0) return "";
    if (TextColumns(text) <= width) return text;
    // The last width - 1 characters, after the ellipsis.
    std::size_t start = text.size();
    // Walks back from the end and counts a character when its first byte is reached. For "abcdef"
    // and width 4 it counts f, e and d, stops at start = 3 and returns the ellipsis and "def".
    for (int kept = 0; start > 0;) {
        --start;
        if (!Continuation(static_cast<unsigned char>(text[start])) && ++kept == width - 1) break;
    }
    return kEllipsis + text.substr(start);
}

}  // namespace toolkit
