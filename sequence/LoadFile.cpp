#include "sequence/LoadFile.h"

#include "image/ImageFile.h"

namespace sequence {
namespace {

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void ShowRejected(toolkit::TPanel& status, const char* text, bool red) {
    if (red) status.SetFontColor(toolkit::clRed);
    status.SetVisible(true);
    status.SetCaption(text);
}

}  // namespace

void LoadFile(LoadFileScope scope) {
    // The port check comes first: a port that cannot be opened ends here,
    // before the dialog, with the component's error box.
    scope.comm.Open();
    scope.comm.Close();

    scope.status.SetFontColor(toolkit::clBlue);
    scope.status.SetVisible(false);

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
            return ShowRejected(scope.status, kFileSizeError, true);
        case image::ReadOutcome::AccessCheck:
            return ShowRejected(scope.status, kOpenFileError, false);
        case image::ReadOutcome::Empty:
            return;
        case image::ReadOutcome::Loaded:
            break;
    }
    scope.fileName.SetText(name);
    scope.status.SetVisible(true);
    scope.status.SetCaption("File size in bytes: " + std::to_string(image.ImageSize));
    scope.sizeLo.SetText(image::HexByte(image.SizeLo));
    scope.checksum.SetText(image::ChecksumText(image.Bytes()));
    scope.servicePanel.SetEnabled(true);
    scope.autoRun.SetEnabled(true);
}

}  // namespace sequence
