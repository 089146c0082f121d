#pragma once
// Text for a terminal: what came from outside (a device's reply, a file or
// device name, an error text, a line another process wrote) shown so that it
// cannot move the cursor, change colours or hide what follows, and measured
// and cut in the columns it takes.
#include <string>
#include <string_view>

namespace toolkit {

/// `text` with every byte a terminal would act on shown as an escape: C0
/// controls and DEL as "\x1b" (a tab as "\t"), C1 control code points
/// (U+0080..U+009F, as UTF-8) and bytes that are not valid UTF-8 as one
/// "\xNN" per byte. Valid UTF-8 text ("é", "…") and a backslash stay as they
/// are, so that the result is unchanged by a second pass.
std::string Printable(std::string_view text);

/// The columns a text takes on a terminal: its characters, escape
/// sequences (the table's own colours) not counted.
int TextColumns(std::string_view text);
/// `text` cut to `width` columns, "…" marking the cut.
std::string FitText(const std::string& text, int width);
/// `text` in `width` columns keeping its end ("…by-id/usb-FTDI_A1B2-if00"),
/// where a long path or port name tells one fixture from another.
std::string KeepTextEnd(const std::string& text, int width);

}  // namespace toolkit
