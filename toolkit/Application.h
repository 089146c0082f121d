#pragma once
#include <functional>
#include <memory>
#include <string>

#include "toolkit/Dialogs.h"
#include "toolkit/PrivateDir.h"

class QApplication;

namespace toolkit {

class TForm;

/// The application object: title, message loop, message processing, modal
/// boxes and the one dispatch point through which every event handler runs.
class TApplication {
public:
    /// Creates the Qt application. One instance per process. Qt's settings
    /// (the file dialog's history) and, when none is set, its runtime
    /// directory go to a private directory that is removed with the
    /// application: nothing is left under the user's home.
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void SetTitle(std::string title);
    const std::string& Title() const { return title_; }

    /// Processes every pending message and returns as soon as the queue is
    /// empty; never sleeps.
    void ProcessMessages();
    /// Blocks until at least one message arrives, then processes what is
    /// pending. Waits call this between their passes instead of spinning.
    void WaitForMessages();

    /// Shows the main form and runs the message loop until it closes.
    int Run(TForm& mainForm);
    /// Ends the message loop once control is back in it.
    void Terminate();
    bool Terminated() const { return terminated_; }

    /// Runs an event handler. An error it raises ends it and is shown in the
    /// error box; no exception leaves this call.
    void Dispatch(const std::function<void()>& handler) noexcept;
    /// The default error box: caption = Title(), ErrorBoxText(message), stop
    /// icon, OK; with what ErrorDetails says of the error as its details.
    void ShowException(const std::exception& error);
    /// The error box's text: the message, with "." added when it is not empty
    /// and its last byte sorts after '.'.
    static std::string ErrorBoxText(const std::string& message);
    /// The error box's text for an error: ErrorBoxText of the system's own
    /// message, or of what() for any other error.
    static std::string ErrorBoxText(const std::exception& error);

    /// Modal message box owned by the application.
    TModalResult MessageBox(const std::string& text, const std::string& caption,
                            TMsgButtons buttons, TMsgIcon icon);

    IDialogs& Dialogs() { return *dialogs_; }
    /// Replaces the dialogs (tests and the headless front end script them).
    void SetDialogs(std::unique_ptr<IDialogs> dialogs);

    /// Removes the private directory now, for a way out that skips the
    /// destructors (the end after a signal).
    void RemovePrivateDir() noexcept { privateDir_.Remove(); }

    /// Observer of every error box shown, with the error it shows (the
    /// headless front end prints it and looks for a remedy).
    std::function<void(const std::exception& error)> OnErrorBox;
    /// Optional: what the operator can do about an error (the program fills
    /// it; the toolkit knows no remedies). "" gives a box without details.
    std::function<std::string(const std::exception& error)> ErrorDetails;

private:
    PrivateDir privateDir_;  // before Qt, which reads the environment it sets
    std::unique_ptr<QApplication> qt_;
    std::unique_ptr<IDialogs> dialogs_;
    std::string title_;
    bool terminated_ = false;
};

/// The one application object of the process (like the toolkit's global).
TApplication& Application();
bool HasApplication();

}  // namespace toolkit
