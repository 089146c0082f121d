#include "sequence/LoadFile.h"

#include "image/ImageFile.h"

namespace sequence {
namespace {

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "Open File Error" keeps the blue that "Load File" set.
void ShowRejected(protocol::LineSession& line, const char* text, bool red) {
    if (red) line.Tint(toolkit::clRed);
    line.SetStatusVisible(true);
    line.Say(text);
}

}  // namespace

void LoadFile(LoadFileScope scope) {
    // The port check comes first: a port that cannot be opened ends here,
    // before the dialog, with the component's error box.
    scope.line.Comm().Open();
    scope.line.Comm().Close();

    scope.line.Tint(toolkit::clBlue);
    scope.line.SetStatusVisible(false);

    scope.openfilebox.FileName = kInitialFileName;
    scope.openfilebox.Filter = kImageFilter;
    scope.openfilebox.Options = {toolkit::TOpenOption::HideReadOnly, toolkit::TOpenOption::EnableSizing};
    if (!scope.openfilebox.Execute()) return;
    const std::string path = scope.openfilebox.FileName;
    const std::string name = BaseName(path);
    if (name.empty()) return;

    image::TImage& image = scope.image;
    switch (image::ReadImageFile(path, image)) {
        case image::ReadOutcome::SizeError:
            return ShowRejected(scope.line, kFileSizeError, true);
        case image::ReadOutcome::AccessCheck:
            return ShowRejected(scope.line, kOpenFileError, false);
        case image::ReadOutcome::Empty:
            return;
        case image::ReadOutcome::Loaded:
            break;
    }
    scope.fileName.SetText(name);
    // The box is narrow: a long name shows elided, the whole path on hover.
    scope.fileName.SetHint(path);
    scope.line.SetStatusVisible(true);
    scope.line.Say("File size in bytes: " + std::to_string(image.ImageSize));
    scope.sizeLo.SetText(image::HexByte(image.SizeLo));
    scope.checksum.SetText(image::ChecksumText(image.Bytes()));
    scope.servicePanel.SetEnabled(true);
    scope.autoRun.SetEnabled(true);
}

}  // namespace sequence
