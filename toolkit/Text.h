#pragma once
// Texts are byte strings, one byte a character. What is shown of them is
// decoded as UTF-8, the file system's encoding, so that a file name such as
// "TVK_é.bin" reads as it does in a file manager; bytes that are no UTF-8
// (a reader's reply, a name from an old system) are shown one byte a
// character, as Latin-1.
#include <QString>
#include <string>
#include <string_view>

namespace toolkit {

/// The text as shown: UTF-8 when the bytes are valid UTF-8, else Latin-1.
QString DisplayText(std::string_view bytes);
/// What a person typed or chose, as UTF-8 bytes.
std::string TypedText(const QString& text);

}  // namespace toolkit
