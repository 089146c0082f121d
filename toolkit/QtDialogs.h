#pragma once
// The real dialogs behind QtDialogs, built apart from showing them so that
// their behaviour can be tried without a person.
#include <QFileDialog>
#include <QMessageBox>
#include <memory>

#include "toolkit/Dialogs.h"

class QSortFilterProxyModel;

namespace toolkit {

/// The window a box belongs to: the active one, else the tool's window
/// that is shown (a box closing leaves no window active).
QWidget* DialogOwner();

/// A message box, with room round its text. One with Yes and No but no Cancel ends only by Yes or No:
/// Escape and the window manager's close do nothing.
class PromptBox : public QMessageBox {
public:
    PromptBox(const MessageBoxRequest& request, QWidget* parent);
    TModalResult Answer(int code) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    /// Centred on the window it belongs to, and kept on the screen.
    void showEvent(QShowEvent* event) override;

private:
    bool mustAnswer_;
    TMsgButtons buttons_;
};

/// The file-open dialog. A name with * or ? in it, the initial one or one
/// typed and confirmed, filters the list instead of being handed back.
class OpenFileDialog : public QFileDialog {
public:
    OpenFileDialog(const OpenDialogRequest& request, QWidget* parent);
    /// The pattern that filters the list now ("" for none).
    QString NamePattern() const;

    void accept() override;

private:
    class PatternFilter;
    PatternFilter* filter_;
};

/// "Description|pattern|..." as Qt's name filters. A description that ends
/// with its pattern in brackets ("Binary File(*bin)") is taken as it is, so
/// that the pattern is not shown twice.
QStringList NameFilters(const std::string& filter);

}  // namespace toolkit
