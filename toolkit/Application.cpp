#include "toolkit/Application.h"

#include <QApplication>
#include <QEventLoop>

#include "toolkit/Controls.h"
#include "toolkit/Exception.h"

namespace toolkit {
namespace {
TApplication* theApplication = nullptr;
}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : qt_(std::make_unique<QApplication>(argc, argv)), dialogs_(std::make_unique<QtDialogs>()) {
    // The main form's close ends the tool; no other window (a message box
    // closing, say) may end it.
    qt_->setQuitOnLastWindowClosed(false);
    theApplication = this;
}

TApplication::~TApplication() {
    if (theApplication == this) theApplication = nullptr;
}

void TApplication::SetTitle(std::string title) {
    title_ = std::move(title);
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(QString::fromLatin1(title_.data(), static_cast<qsizetype>(title_.size())));
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::WaitForMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Whatever arrived together with the first message is handled now too.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int TApplication::Run(TForm& mainForm) {
    mainForm.Show();
    if (terminated_ || mainForm.Closed()) return 0;
    return QApplication::exec();
}

void TApplication::Terminate() {
    terminated_ = true;
    QCoreApplication::quit();
}

void TApplication::Dispatch(const std::function<void()>& handler) noexcept {
    if (!handler) return;
    try {
        handler();
    } catch (const std::exception& error) {
        try {
            ShowException(error);
        } catch (const std::exception&) {
            // The box itself failed (no memory left, say): nothing more can be shown.
        }
    }
}

std::string TApplication::ErrorBoxText(const std::string& message) {
    std::string text = message;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

void TApplication::ShowException(const std::exception& error) {
    const auto* own = dynamic_cast<const Exception*>(&error);
    std::string text = ErrorBoxText(own ? own->Message() : std::string(error.what()));
    if (onErrorBox) onErrorBox(text);
    MessageBox(text, title_, TMsgButtons::Ok, TMsgIcon::Stop);
}

TModalResult TApplication::MessageBox(const std::string& text, const std::string& caption,
                                      TMsgButtons buttons, TMsgIcon icon) {
    return dialogs_->MessageBox(MessageBoxRequest{caption, text, buttons, icon});
}

void TApplication::SetDialogs(std::unique_ptr<IDialogs> dialogs) { dialogs_ = std::move(dialogs); }

TApplication& Application() { return *theApplication; }
bool HasApplication() { return theApplication != nullptr; }

}  // namespace toolkit
