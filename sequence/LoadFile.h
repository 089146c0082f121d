#pragma once
// "Load File": the port check, the file dialog, the image read, and what the
// window shows of the image.
#include "image/Image.h"
#include "protocol/LineSession.h"
#include "toolkit/Controls.h"
#include "toolkit/Dialogs.h"

namespace sequence {

inline constexpr const char* kFileSizeError = "File size error";
inline constexpr const char* kOpenFileError = "Open File Error";
inline constexpr const char* kInitialFileName = "TVK*.bin";
inline constexpr const char* kImageFilter = "Binary File(*bin)|*bin";

/// What "Load File" touches.
struct LoadFileScope {
    protocol::LineSession& line;  // Comm1 and the status panel
    toolkit::TOpenDialog& openfilebox;
    toolkit::TEdit& fileName;       // Edit1
    toolkit::TEdit& sizeLo;         // Edit3 (hidden)
    toolkit::TEdit& checksum;       // Edit4
    toolkit::TPanel& servicePanel;  // Panel2
    toolkit::TButton& autoRun;      // Button1
    image::TImage& image;
};

/// Checks that the port opens, asks for the file, and loads it. A rejected
/// file or a cancelled dialog leaves the loaded image, its displays and
/// "Auto Run" as they were; file errors raise image::EInOutError.
void LoadFile(LoadFileScope scope);

}  // namespace sequence
