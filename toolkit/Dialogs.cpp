#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>

#include "toolkit/Application.h"

namespace toolkit {
namespace {

QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// "Description|pattern|Description|pattern" as Qt's "Description (pattern);;...".
QString QtFilter(const std::string& filter) {
    QStringList parts = Latin1(filter).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        entries << parts[i] + QStringLiteral(" (") + parts[i + 1] + QStringLiteral(")");
    return entries.join(QStringLiteral(";;"));
}

bool Has(const std::vector<TOpenOption>& options, TOpenOption option) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

}  // namespace

TModalResult QtDialogs::MessageBox(const MessageBoxRequest& request) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(Latin1(request.caption));
    box.setText(Latin1(request.text));
    box.setIcon(request.icon == TMsgIcon::Stop          ? QMessageBox::Critical
                : request.icon == TMsgIcon::Information ? QMessageBox::Information
                                                        : QMessageBox::NoIcon);
    if (request.buttons == TMsgButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    box.setWindowModality(Qt::ApplicationModal);
    switch (box.exec()) {
        case QMessageBox::Yes: return TModalResult::Yes;
        case QMessageBox::No: return TModalResult::No;
        case QMessageBox::Ok: return TModalResult::Ok;
        default: return request.buttons == TMsgButtons::YesNo ? TModalResult::No : TModalResult::Ok;
    }
}

std::optional<std::string> QtDialogs::OpenFile(const OpenDialogRequest& request) {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(Has(request.options, TOpenOption::FileMustExist) ? QFileDialog::ExistingFile
                                                                         : QFileDialog::AnyFile);
    dialog.setNameFilter(QtFilter(request.filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(Has(request.options, TOpenOption::EnableSizing));
    dialog.selectFile(Latin1(request.fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    QByteArray path = dialog.selectedFiles().front().toLocal8Bit();
    return std::string(path.constData(), static_cast<std::size_t>(path.size()));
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
