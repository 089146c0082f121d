/*
 * Builds the message box and the file-open dialog from plain request structures and gives them
 * behaviour that Qt's own lack. PromptBox places itself each time it is shown or resized while
 * visible, using PlaceBox for the geometry, and turns Qt's button code into a TModalResult through
 * Answer. OpenFileDialog puts a name filter between the file system model and the view; the
 * constructor and accept() both feed it patterns. Column width changes in the list lead, through a
 * queued signal, to ShowEveryColumn, which widens the dialog.
 */
#include "toolkit/QtDialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QScreen>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>
#include <algorithm>

#include "toolkit/Controls.h"
#include "toolkit/Text.h"

namespace toolkit {
namespace {

bool Has(const std::vector<TOpenOption>& options, TOpenOption option) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

bool HasWildcard(const QString& name) {
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

}  // namespace

PromptBox::PromptBox(const MessageBoxRequest& request, QWidget* parent)
    : QMessageBox(parent), mustAnswer_(request.buttons == TMsgButtons::YesNo), buttons_(request.buttons) {
    setWindowTitle(DisplayText(request.caption));
    setText(DisplayText(request.text));
    setIcon(request.icon == TMsgIcon::Stop          ? QMessageBox::Critical
            : request.icon == TMsgIcon::Information ? QMessageBox::Information
                                                    : QMessageBox::NoIcon);
    if (request.buttons == TMsgButtons::YesNo) {
        setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        setDefaultButton(QMessageBox::Yes);
    } else {
        setStandardButtons(QMessageBox::Ok);
    }
    if (!request.details.empty()) setDetailedText(DisplayText(request.details));
    setWindowModality(Qt::ApplicationModal);
    if (QLayout* box = layout()) box->setContentsMargins(18, 16, 18, 12);
}

QRect PlaceBox(QSize size, const QRect& owner, const QRect& keep, const QRect& screen) {
    const auto onScreen = [&screen](QRect frame) {
        if (screen.isEmpty()) return frame;
        // QRect::right() is the last column inside, hence the + 1: on a screen 0 to 999 a frame
        // 300 wide may start at 700 at most. The inner max keeps the upper limit from falling
        // below the lower one, which std::clamp does not allow; a box wider than the screen then
        // starts at its left edge.
        frame.moveLeft(std::clamp(frame.left(), screen.left(), std::max(screen.left(), screen.right() - frame.width() + 1)));
        frame.moveTop(std::clamp(frame.top(), screen.top(), std::max(screen.top(), screen.bottom() - frame.height() + 1)));
        return frame;
    };
    QRect centred(QPoint(0, 0), size);
    centred.moveCenter(owner.center());
    centred = onScreen(centred);
    if (keep.isEmpty() || !centred.intersects(keep)) return centred;

    QRect below = centred, above = centred, right = centred, left = centred;
    // With keep on rows 100 to 199 the box below starts at 199 + 1 + 8 = 208, and the box above
    // ends at 100 - 1 - 8 = 91. Both leave 8 free rows.
    below.moveTop(keep.bottom() + 1 + kBoxGap);
    above.moveBottom(keep.top() - 1 - kBoxGap);
    right.moveLeft(keep.right() + 1 + kBoxGap);
    left.moveRight(keep.left() - 1 - kBoxGap);
    // Put back on the screen, a place may land on `keep` again: then it is no place.
    for (const QRect& place : {below, above, right, left}) {
        const QRect shown = onScreen(place);
        if (!shown.intersects(keep)) return shown;
    }
    return centred;
}

// Works with frame geometry throughout, so that the title bar and borders count too; move()
// likewise takes the frame's corner. Without an owner window the box stays where Qt puts it.
void PromptBox::Place() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner) return;
    const QScreen* screen = owner->screen();
    const QRect frame = PlaceBox(frameGeometry().size(), owner->frameGeometry(), TForm::KeptInSight(),
                                 screen ? screen->availableGeometry() : QRect());
    if (frame.topLeft() != frameGeometry().topLeft()) move(frame.topLeft());
}

void PromptBox::showEvent(QShowEvent* event) {
    QMessageBox::showEvent(event);
    Place();
}

void PromptBox::resizeEvent(QResizeEvent* event) {
    QMessageBox::resizeEvent(event);
    // Resizes before the box is shown need no placing, as showEvent does that.
    if (isVisible()) Place();
}

QWidget* DialogOwner() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    // No window is active, so the first visible top-level window that is not a dialog, tooltip or
    // popup is taken. Skipping dialogs keeps a box from being owned by another one that is about
    // to close.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && !qobject_cast<QDialog*>(top) && top->windowType() != Qt::ToolTip &&
            top->windowType() != Qt::Popup)
            return top;
    }
    return nullptr;
}

TModalResult PromptBox::Answer(int code) const {
    switch (code) {
        case QMessageBox::Yes: return TModalResult::Yes;
        case QMessageBox::No: return TModalResult::No;
        case QMessageBox::Ok: return TModalResult::Ok;
        // A code that is none of the three buttons counts as No where there was a choice, and as
        // Ok where there was none.
        default: return buttons_ == TMsgButtons::YesNo ? TModalResult::No : TModalResult::Ok;
    }
}

void PromptBox::keyPressEvent(QKeyEvent* event) {
    // Qt would take No for Escape; a box without Cancel has no escape.
    if (mustAnswer_ && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QMessageBox::keyPressEvent(event);
}

void PromptBox::closeEvent(QCloseEvent* event) {
    // Only a visible box refuses to close; once it has been hidden, a close event goes through to
    // Qt.
    if (mustAnswer_ && isVisible()) {
        event->ignore();
        return;
    }
    QMessageBox::closeEvent(event);
}

// Files whose names match the pattern; folders always, so that the operator
// can still move through them.
class OpenFileDialog::PatternFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetPattern(const QString& pattern) {
        pattern_ = pattern;
        // The expression is anchored and case-sensitive: "*.bin" takes "a.bin" but neither
        // "a.bin.txt" nor "A.BIN".
        match_ = QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern));
        // Makes the proxy ask filterAcceptsRow again for the rows it already holds.
        invalidateFilter();
    }
    const QString& Pattern() const { return pattern_; }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (pattern_.isEmpty()) return true;
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        if (!files || files->isDir(index)) return true;
        return match_.match(files->fileName(index)).hasMatch();
    }

private:
    QString pattern_;
    QRegularExpression match_;
};

OpenFileDialog::OpenFileDialog(const OpenDialogRequest& request, QWidget* parent)
    : QFileDialog(parent), filter_(new PatternFilter(this)) {
    // The proxy model and the tree view looked up below belong to Qt's own dialog; a native one
    // has neither.
    setOption(QFileDialog::DontUseNativeDialog);
    setProxyModel(filter_);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(Has(request.options, TOpenOption::FileMustExist) ? QFileDialog::ExistingFile
                                                                  : QFileDialog::AnyFile);
    setNameFilters(NameFilters(request.filter));
    setOption(QFileDialog::ReadOnly, false);
    setSizeGripEnabled(Has(request.options, TOpenOption::EnableSizing));
    const QString name = DisplayText(request.fileName);
    if (HasWildcard(name)) filter_->SetPattern(QFileInfo(name).fileName());
    selectFile(name);
    // Every column as wide as what it lists: Qt's fixed widths cut a long
    // name, the size ("64.00 KiB") and the date in the middle.
    details_ = findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!details_) return;
    details_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The widths follow the listing, which arrives after the dialog shows;
    // queued, so that the dialog is not resized inside the view's layout.
    connect(details_->header(), &QHeaderView::sectionResized, this, &OpenFileDialog::ShowEveryColumn,
            Qt::QueuedConnection);
}

void OpenFileDialog::ShowEveryColumn() {
    if (!details_ || !isVisible()) return;
    // The width by which the columns together exceed the visible part of the list.
    const int missing = details_->header()->length() - details_->viewport()->width();
    if (missing <= 0) return;
    const QRect frame = frameGeometry();
    const QRect room = screen() ? screen()->availableGeometry() : QRect(frame.topLeft(), frame.size() * 2);
    // Growth stops at the screen's width. A frame of 600 that misses 150 on a screen of 700 grows
    // by min(750, 700) - 600 = 100.
    const int wider = std::min(frame.width() + missing, room.width()) - frame.width();
    if (wider <= 0) return;
    // resize() takes the size without the frame, so the growth is added to width().
    resize(width() + wider, height());
    // Moves the dialog left if its new right edge would leave the screen. In the example above a
    // frame at x = 50 moves to 0. The limits cannot cross, because the new frame is no wider than
    // the screen.
    const int left = std::clamp(frame.left(), room.left(), room.right() + 1 - (frame.width() + wider));
    if (left != frame.left()) move(left, frame.top());
}

QString OpenFileDialog::NamePattern() const { return filter_->Pattern(); }

// A confirmed name with a wildcard becomes the new filter and the dialog stays open; any other
// name goes on to Qt, which applies the file mode's checks.
void OpenFileDialog::accept() {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
        const QString name = QFileInfo(files.front()).fileName();
        if (HasWildcard(name)) {
            filter_->SetPattern(name);
            return;
        }
    }
    QFileDialog::accept();
}

QStringList NameFilters(const std::string& filter) {
    const QStringList parts = DisplayText(filter).split(QLatin1Char('|'));
    QStringList entries;
    // Takes the parts in pairs and drops a last one without a partner, such as the empty part
    // after a closing bar. "Log|*.log|All(*)|*" gives "Log (*.log)" and "All(*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString& pattern = parts[i + 1];
        if (description.endsWith(QLatin1Char('(') + pattern + QLatin1Char(')')))
            entries << description;
        else
            entries << description + QStringLiteral(" (") + pattern + QStringLiteral(")");
    }
    return entries;
}

}  // namespace toolkit
