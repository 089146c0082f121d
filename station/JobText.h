#pragma once
// The texts of a job: which characters a job's names, labels and paths may
// hold, and the check of a field given twice, made on the job file's text as
// it was written (the JSON parser keeps only the last of two).
#include <QString>
#include <optional>
#include <string>

namespace station {

/// The first code point of `text` that a job cannot show safely, or none:
/// an unpaired surrogate (returned as itself), or a code point of Unicode's
/// general category Cc, Cf, Zl or Zp (C0 and C1 controls, the bidirectional
/// controls, the line and paragraph separators, zero-width and invisible
/// marks), except ZERO WIDTH NON-JOINER and ZERO WIDTH JOINER.
std::optional<char32_t> UnsafeCodePoint(const QString& text);

/// What is wrong with a text field `where` (its name as a problem text
/// gives it, `"name"` or `fixture 2: "label"`), or none.
std::optional<std::string> TextProblem(const std::string& where, const QString& text);
/// The same for UTF-8: also whether it is valid UTF-8.
std::optional<std::string> TextProblem(const std::string& where, const std::string& text);

/// `text` as UTF-8 for a problem text, each code point UnsafeCodePoint
/// refuses written as \uXXXX, so that a field's name never changes how the
/// problem reads.
std::string Shown(const QString& text);

/// The name of a field given twice in one object of `json` (valid JSON),
/// or none. Names are compared as the parser decodes them: "ver\u0069fy"
/// is "verify".
std::optional<QString> RepeatedField(const std::string& json);

}  // namespace station
