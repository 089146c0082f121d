#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QPointer>

#include "toolkit/Application.h"
#include "toolkit/QtDialogs.h"
#include "toolkit/Text.h"

namespace toolkit {

namespace {

// Runs a modal dialog and gives the activation back to the window it belongs
// to: without a window manager (a kiosk, a bare X server) nothing else does,
// and an inactive window takes no keys and shows no tool tips.
int ExecFor(QDialog& dialog, QWidget* owner) {
    const QPointer<QWidget> window(owner);
    const int code = dialog.exec();
    if (window && window->isVisible() && !window->isActiveWindow()) window->activateWindow();
    return code;
}

}  // namespace

TModalResult QtDialogs::MessageBox(const MessageBoxRequest& request) {
    QWidget* owner = DialogOwner();
    PromptBox box(request, owner);
    return box.Answer(ExecFor(box, owner));
}

std::optional<std::string> QtDialogs::OpenFile(const OpenDialogRequest& request) {
    QWidget* owner = DialogOwner();
    OpenFileDialog dialog(request, owner);
    if (ExecFor(dialog, owner) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return TypedText(dialog.selectedFiles().front());
}

void ScriptedDialogs::Clear() {
    answers_.clear();
    fileNames_.clear();
    boxes_.clear();
    openRequests_.clear();
}

TModalResult ScriptedDialogs::MessageBox(const MessageBoxRequest& request) {
    boxes_.push_back(request);
    if (!answers_.empty()) {
        TModalResult answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    if (OnMessageBox) return OnMessageBox(request);
    return request.buttons == TMsgButtons::YesNo ? TModalResult::No : TModalResult::Ok;
}

std::optional<std::string> ScriptedDialogs::OpenFile(const OpenDialogRequest& request) {
    openRequests_.push_back(request);
    if (!fileNames_.empty()) {
        std::optional<std::string> name = fileNames_.front();
        fileNames_.pop_front();
        return name;
    }
    if (OnOpenFile) return OnOpenFile(request);
    return std::nullopt;
}

bool TOpenDialog::Execute() {
    std::optional<std::string> chosen =
        Application().Dialogs().OpenFile(OpenDialogRequest{FileName, Filter, Options});
    if (!chosen) return false;
    FileName = *chosen;
    return true;
}

}  // namespace toolkit
