#include "toolkit/Dialogs.h"

#include <QApplication>

#include "toolkit/Application.h"
#include "toolkit/QtDialogs.h"
#include "toolkit/Text.h"

namespace toolkit {

TModalResult QtDialogs::MessageBox(const MessageBoxRequest& request) {
    PromptBox box(request, DialogOwner());
    return box.Answer(box.exec());
}

std::optional<std::string> QtDialogs::OpenFile(const OpenDialogRequest& request) {
    OpenFileDialog dialog(request, DialogOwner());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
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
    if (onMessageBox) return onMessageBox(request);
    return request.buttons == TMsgButtons::YesNo ? TModalResult::No : TModalResult::Ok;
}

std::optional<std::string> ScriptedDialogs::OpenFile(const OpenDialogRequest& request) {
    openRequests_.push_back(request);
    if (!fileNames_.empty()) {
        std::optional<std::string> name = fileNames_.front();
        fileNames_.pop_front();
        return name;
    }
    if (onOpenFile) return onOpenFile(request);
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
