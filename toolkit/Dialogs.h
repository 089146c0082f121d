#pragma once
// Every modal box and the file-open dialog go through IDialogs, so that a test
// or the headless front end can answer them instead of a person.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace toolkit {

enum class TMsgButtons { Ok, YesNo };
enum class TMsgIcon { None, Stop, Information };
enum class TModalResult { None, Ok, Yes, No, Cancel };

struct MessageBoxRequest {
    std::string caption;
    std::string text;
    TMsgButtons buttons = TMsgButtons::Ok;
    TMsgIcon icon = TMsgIcon::None;
    /// More for the operator to read, kept out of the text: the box shows it
    /// behind a details button. Empty for none (no button).
    std::string details;
};

enum class TOpenOption { HideReadOnly, EnableSizing, FileMustExist };

struct OpenDialogRequest {
    std::string fileName;            // initial name, e.g. "TVK*.bin"
    std::string filter;              // "Description|pattern|..." pairs
    std::vector<TOpenOption> options;
};

class IDialogs {
public:
    virtual ~IDialogs() = default;
    /// Shows a modal box and returns the button pressed.
    virtual TModalResult MessageBox(const MessageBoxRequest& request) = 0;
    /// Runs the file-open dialog: the chosen path, or nothing when cancelled.
    virtual std::optional<std::string> OpenFile(const OpenDialogRequest& request) = 0;
};

/// Real Qt dialogs, modal to the application.
class QtDialogs : public IDialogs {
public:
    TModalResult MessageBox(const MessageBoxRequest& request) override;
    std::optional<std::string> OpenFile(const OpenDialogRequest& request) override;
};

/// Records every request and answers from queued answers, or from a responder
/// when no answer is queued. Without either it answers Ok/No and cancels.
class ScriptedDialogs : public IDialogs {
public:
    void SetNextAnswer(TModalResult answer) { answers_.push_back(answer); }
    void SetNextFileName(std::optional<std::string> path) { fileNames_.push_back(std::move(path)); }
    std::function<TModalResult(const MessageBoxRequest&)> OnMessageBox;
    std::function<std::optional<std::string>(const OpenDialogRequest&)> OnOpenFile;

    const std::vector<MessageBoxRequest>& Boxes() const { return boxes_; }
    const std::vector<OpenDialogRequest>& OpenRequests() const { return openRequests_; }
    void Clear();

    TModalResult MessageBox(const MessageBoxRequest& request) override;
    std::optional<std::string> OpenFile(const OpenDialogRequest& request) override;

private:
    std::deque<TModalResult> answers_;
    std::deque<std::optional<std::string>> fileNames_;
    std::vector<MessageBoxRequest> boxes_;
    std::vector<OpenDialogRequest> openRequests_;
};

/// File-open dialog; Execute asks the application's dialogs.
class TOpenDialog {
public:
    std::string FileName;
    std::string Filter;
    std::vector<TOpenOption> Options;
    /// True with FileName set to the chosen path; false when cancelled.
    bool Execute();
};

}  // namespace toolkit
