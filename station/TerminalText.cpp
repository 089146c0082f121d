/*
 * Measures UTF-8 text by counting the bytes that begin a character, and shortens what is too wide.
 * Both cutting functions first ask TextColumns whether the text fits and return it unchanged if
 * so; otherwise one column goes to the ellipsis and the cut falls between characters, not inside
 * one.
 */
#include "station/TerminalText.h"

#include <cctype>

namespace station {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // "…"

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

int TextColumns(std::string_view text) {
    int columns = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x1b) {  // an escape sequence: up to its final letter
            while (i + 1 < text.size() && !std::isalpha(static_cast<unsigned char>(text[i + 1]))) ++i;
            ++i;
            continue;
        }
        // A multi-byte character counts once, at its lead byte, so "é" (two bytes) is one column.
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
            // Tested only before a new character, so the continuation bytes of the last one kept
            // are still copied: "abcdef" at width 4 gives "abc…".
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
    for (int kept = 0; start > 0;) {
        --start;
        if (!Continuation(static_cast<unsigned char>(text[start])) && ++kept == width - 1) break;
    }
    return kEllipsis + text.substr(start);
}

}  // namespace station
