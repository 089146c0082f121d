#include "toolkit/Application.h"

#include <QApplication>
#include <QEventLoop>
#include <QSettings>
#include <cstdlib>

#include <sys/stat.h>

#include "toolkit/Controls.h"
#include "toolkit/Exception.h"

namespace toolkit {
namespace {

TApplication* theApplication = nullptr;

std::string ProgramName(int argc, char** argv) {
    const std::string path = argc > 0 && argv[0] ? argv[0] : "toolkit";
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Must run before the Qt application exists: Qt asks for its runtime
// directory while it starts, and says so on standard error when there is none.
const PrivateDir& PrepareEnvironment(const PrivateDir& dir) {
    if (dir.Path().empty()) return dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        const std::string path = dir.Path() + "/runtime";
        if (::mkdir(path.c_str(), 0700) == 0) ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    return dir;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : privateDir_(ProgramName(argc, argv)),
      qt_((PrepareEnvironment(privateDir_), std::make_unique<QApplication>(argc, argv))),
      dialogs_(std::make_unique<QtDialogs>()) {
    if (!privateDir_.Path().empty()) {
        const QString settings = QString::fromUtf8(privateDir_.Path() + "/settings");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
    }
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
    // One pass of the event loop: what it found ready is handled, and what
    // that posted is handled by the next call without waiting, since the
    // loop only waits while nothing is pending.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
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

std::string TApplication::ErrorBoxText(const std::exception& error) {
    const auto* own = dynamic_cast<const Exception*>(&error);
    return ErrorBoxText(own ? own->Message() : std::string(error.what()));
}

void TApplication::ShowException(const std::exception& error) {
    if (OnErrorBox) OnErrorBox(error);
    MessageBoxRequest box{title_, ErrorBoxText(error), TMsgButtons::Ok, TMsgIcon::Stop, {}};
    // A remedy that cannot be worked out must not cost the operator the box.
    try {
        if (ErrorDetails) box.details = ErrorDetails(error);
    } catch (const std::exception&) {
        box.details.clear();
    }
    dialogs_->MessageBox(box);
}

TModalResult TApplication::MessageBox(const std::string& text, const std::string& caption,
                                      TMsgButtons buttons, TMsgIcon icon) {
    return dialogs_->MessageBox(MessageBoxRequest{caption, text, buttons, icon, {}});
}

void TApplication::SetDialogs(std::unique_ptr<IDialogs> dialogs) { dialogs_ = std::move(dialogs); }

TApplication& Application() { return *theApplication; }
bool HasApplication() { return theApplication != nullptr; }

}  // namespace toolkit
