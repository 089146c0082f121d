#pragma once
// Text for the operator's terminal: what came from outside (a reader's reply,
// a file or device name, a label, an error text, a line a port's process
// wrote) shown so that it cannot move the cursor, change colours or hide
// what follows, and measured and cut in the columns it takes. The live
// table and the summary both lay out their columns with these.
#include <string>
#include <string_view>

namespace station {

/// The columns a text takes on a terminal: its characters, escape
/// sequences (the table's own colours) not counted.
int TextColumns(std::string_view text);
/// `text` cut to `width` columns, "…" marking the cut.
std::string FitText(const std::string& text, int width);
/// `text` in `width` columns keeping its end ("…by-id/usb-FTDI_A1B2-if00"),
/// where a long path or port name tells one fixture from another.
std::string KeepTextEnd(const std::string& text, int width);

}  // namespace station
