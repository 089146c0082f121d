// Names as the operator reads them: an edit box that cannot be edited shows
// a name whole or elided in the middle, never with its end cut off; the file
// dialog's columns are as wide as what they list.
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>

#include "tests/ToolkitFixture.h"
#include "toolkit/QtDialogs.h"

namespace toolkit::fixture {
namespace {

using testsupport::TempDir;

constexpr const char* kLongName = "TVK_a_rather_long_firmware_name_v1.2.3.bin";
const QString kEllipsis(QChar(0x2026));

// A file name box as the window has it: 105 x 24, bold, 13 pixels high.
class NameBox {
public:
    explicit NameBox(TControl* parent) : edit_("Edit", parent) {
        edit_.SetBounds(16, 16, 105, 24);
        edit_.SetFontBold(true);
        edit_.SetFontHeight(-13);
    }
    TEdit& operator*() { return edit_; }
    TEdit* operator->() { return &edit_; }

private:
    TEdit edit_;
};

QImage Painted(TEdit& edit) {
    edit.Widget()->repaint();
    return edit.Widget()->grab().toImage();
}

struct ShownCase {
    const char* name;
    std::string text;
    bool enabled;
    bool readOnly;
    bool elided;
};

TEST(NameFit, ABoxThatCannotBeEditedShowsTheWholeNameOrElidesItsMiddle) {
    ShownForm shown;
    const ShownCase cases[] = {
        {"short name, disabled", "TVK_a.bin", false, false, false},
        {"initial text, disabled", "<None file>", false, false, false},
        {"long name, disabled", kLongName, false, false, true},
        {"long name, read-only", kLongName, true, true, true},
        // Being edited, the box scrolls the text as Qt does: nothing is elided.
        {"long name, editable", kLongName, true, false, false},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.name);
        NameBox box(&shown.form);
        box->SetText(c.text);
        box->SetEnabled(c.enabled);
        box->SetReadOnly(c.readOnly);
        EXPECT_EQ(box->Text(), c.text);
        EXPECT_EQ(qobject_cast<QLineEdit*>(box->Widget())->text().toStdString(), c.text);
        const QString shownText = QString::fromStdString(box->ShownText());
        if (!c.elided) {
            EXPECT_EQ(shownText.toStdString(), c.text);
            continue;
        }
        ASSERT_TRUE(shownText.contains(kEllipsis)) << shownText.toStdString();
        const QStringList ends = shownText.split(kEllipsis);
        ASSERT_EQ(ends.size(), 2);
        EXPECT_GE(ends[0].size(), 4);
        EXPECT_GE(ends[1].size(), 4);
        EXPECT_TRUE(QString(kLongName).startsWith(ends[0])) << shownText.toStdString();
        EXPECT_TRUE(QString(kLongName).endsWith(ends[1])) << shownText.toStdString();

        // What is painted is the elided name: the box looks exactly as one
        // that holds the elided text, which fits.
        NameBox same(&shown.form);
        same->SetText(box->ShownText());
        same->SetEnabled(c.enabled);
        same->SetReadOnly(c.readOnly);
        EXPECT_EQ(same->ShownText(), box->ShownText());
        EXPECT_TRUE(Painted(*box) == Painted(*same));
    }
}

// With the focus, a read-only box is Qt's own again (its text can be
// selected and scrolled); without it, elided again.
TEST(NameFit, AReadOnlyBoxShowsTheWholeTextWhileItHasTheFocus) {
    ShownForm shown;
    NameBox box(&shown.form);
    box->SetText(kLongName);
    box->SetReadOnly(true);
    EXPECT_NE(box->ShownText(), kLongName);
    box->SetFocus();
    ASSERT_TRUE(RunUntil([&] { return box->Focused(); }));
    EXPECT_EQ(box->ShownText(), kLongName);
}

QTreeView* DetailView(OpenFileDialog& dialog) { return dialog.findChild<QTreeView*>(QStringLiteral("treeView")); }

// The width the column's cells ask for (QTreeView hides the call).
int ContentsWidth(const QTreeView& view, int column) {
    return static_cast<const QAbstractItemView&>(view).sizeHintForColumn(column);
}

bool ColumnsFit(const QTreeView& view) {
    const QHeaderView& header = *view.header();
    for (int column = 0; column < header.count(); ++column) {
        if (header.isSectionHidden(column)) continue;
        if (view.columnWidth(column) < ContentsWidth(view, column)) return false;
    }
    return true;
}

// Qt's fixed widths showed "64....KiB" for "64.00 KiB" and cut long names
// in the middle.
TEST(NameFit, TheFileDialogsColumnsAreAsWideAsWhatTheyList) {
    TempDir dir;
    dir.Write("TVK_demo.bin", std::vector<std::uint8_t>(65536, 0x5A));
    dir.Write(kLongName, std::vector<std::uint8_t>(300, 0x5A));
    OpenFileDialog dialog(OpenDialogRequest{"TVK*.bin", "Binary File(*bin)|*bin", {}}, nullptr);
    const QString path = QString::fromStdString(dir.Path());
    dialog.setDirectory(path);
    dialog.open();
    QTreeView* view = DetailView(dialog);
    ASSERT_NE(view, nullptr);
    const auto rows = [&] { return view->model()->rowCount(view->rootIndex()); };
    ASSERT_TRUE(RunUntil([&] { return rows() == 2; }, 5000ms));
    // The sizes come from Qt's file information thread, after the names.
    const auto sizeText = [&](int row) { return view->model()->index(row, 1, view->rootIndex()).data().toString(); };
    const bool sized = RunUntil([&] { return sizeText(0).endsWith("KiB") || sizeText(1).endsWith("KiB"); }, 5000ms);
    ASSERT_TRUE(sized) << sizeText(0).toStdString() << " | " << sizeText(1).toStdString();
    EXPECT_TRUE(RunUntil([&] { return ColumnsFit(*view); }, 3000ms));
    for (int column = 0; column < view->header()->count(); ++column) {
        EXPECT_GE(view->columnWidth(column), ContentsWidth(*view, column)) << "column " << column;
    }
    // Wider than Qt makes it, the dialog shows every column at once.
    const QRect room = dialog.screen()->availableGeometry();
    const int around = dialog.frameGeometry().width() - view->viewport()->width();
    ASSERT_LE(view->header()->length() + around, room.width()) << "the screen is too narrow for this test";
    EXPECT_TRUE(RunUntil([&] { return view->header()->length() <= view->viewport()->width(); }, 3000ms))
        << view->header()->length() << " > " << view->viewport()->width();
    EXPECT_TRUE(room.contains(dialog.frameGeometry()));
    dialog.reject();
}

}  // namespace
}  // namespace toolkit::fixture
