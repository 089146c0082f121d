#pragma once
// The real dialogs behind QtDialogs, built apart from showing them so that
// their behaviour can be tried without a person.
#include <QFileDialog>
#include <QMessageBox>
#include <memory>

#include "toolkit/Dialogs.h"

class QSortFilterProxyModel;
class QTreeView;

namespace toolkit {

/// The window a box belongs to: the active one, else the tool's window
/// that is shown (a box closing leaves no window active).
QWidget* DialogOwner();

/// Where a box of `size` goes: centred on `owner`'s frame, unless that covers
/// `keep` (what the operator reads while answering); then just below `keep`,
/// else just above it, else to its right or left, whichever first lies clear
/// of it on `screen`. Always on `screen` (an empty one is no limit); centred
/// when no place clear of `keep` fits.
QRect PlaceBox(QSize size, const QRect& owner, const QRect& keep, const QRect& screen);

/// Room between a box and what it leaves in sight.
inline constexpr int kBoxGap = 8;

/// A message box, with room round its text and its details (if any) behind
/// Qt's details button. One with Yes and No but no Cancel ends only by Yes or No:
/// Escape and the window manager's close do nothing.
class PromptBox : public QMessageBox {
public:
    PromptBox(const MessageBoxRequest& request, QWidget* parent);
    TModalResult Answer(int code) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    /// Placed by PlaceBox: on the window it belongs to, clear of what the
    /// forms keep in sight (TForm::KeptInSight), on the screen.
    void showEvent(QShowEvent* event) override;
    /// Placed again when it grows (its details shown), so that it stays clear.
    void resizeEvent(QResizeEvent* event) override;

private:
    void Place();
    bool mustAnswer_;
    TMsgButtons buttons_;
};

/// The file-open dialog. A name with * or ? in it, the initial one or one
/// typed and confirmed, filters the list instead of being handed back. Its
/// columns are as wide as what they list, and the dialog grows (never
/// shrinks, never past the screen) until every column is in view.
class OpenFileDialog : public QFileDialog {
public:
    OpenFileDialog(const OpenDialogRequest& request, QWidget* parent);
    /// The pattern that filters the list now ("" for none).
    QString NamePattern() const;

    void accept() override;

private:
    void ShowEveryColumn();
    class PatternFilter;
    PatternFilter* filter_;
    QTreeView* details_ = nullptr;
};

/// "Description|pattern|..." as Qt's name filters. A description that ends
/// with its pattern in brackets ("Binary File(*bin)") is taken as it is, so
/// that the pattern is not shown twice.
QStringList NameFilters(const std::string& filter);

}  // namespace toolkit
