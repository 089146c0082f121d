#pragma once
// The real dialogs behind QtDialogs, built apart from showing them so that
// their behaviour can be tried without a person.
#include <QFileDialog>
#include <QMessageBox>
#include <memory>

#include "toolkit/Dialogs.h"

class QSortFilterProxyModel;

namespace toolkit {

/// A message box. One with Yes and No but no Cancel ends only by Yes or No:
/// Escape and the window manager's close do nothing.
class PromptBox : public QMessageBox {
public:
    PromptBox(const MessageBoxRequest& request, QWidget* parent);
    TModalResult Answer(int code) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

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
