#pragma once
#include "image/Image.h"
#include "serial/Comm.h"
#include "toolkit/Controls.h"
#include "toolkit/Dialogs.h"

namespace image {

inline constexpr const char* kFileSizeError = "File size error";
inline constexpr const char* kOpenFileError = "Open File Error";

/// What "Load File" touches.
struct LoadFileScope {
    serial::TComm& comm;
    toolkit::TPanel& status;           // Panel3
    toolkit::TOpenDialog& openfilebox;
    toolkit::TEdit& fileName;          // Edit1
    toolkit::TEdit& sizeLo;            // Edit3 (hidden)
    toolkit::TEdit& checksum;          // Edit4
    toolkit::TPanel& servicePanel;     // Panel2
    toolkit::TButton& autoRun;         // Button1
    TImage& image;
};

/// "Load File": checks that the port opens, asks for the file, and loads it.
/// A rejected file or a cancelled dialog leaves the loaded image, its
/// displays and "Auto Run" as they were; file errors raise EInOutError.
void LoadFile(LoadFileScope scope);

}  // namespace image
