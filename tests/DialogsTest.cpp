// The real Qt dialogs behind the toolkit's dialog interface: how they end,
// what the file dialog lists, and that they keep nothing under the home.
#include <QDir>
#include <QFileSystemModel>
#include <QPushButton>
#include <QSortFilterProxyModel>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/ToolkitFixture.h"
#include "toolkit/QtDialogs.h"
#include "toolkit/Text.h"

namespace toolkit::fixture {
namespace {

namespace fs = std::filesystem;

using testsupport::ScopedEnv;
using testsupport::TempDir;

// What the operator types into the file name box.
void Type(OpenFileDialog& dialog, const QString& text) {
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(text);
}

void PressEscape(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

struct EndCase {
    TMsgButtons buttons;
    bool escapeEnds;
};

class PromptBoxEnd : public ::testing::TestWithParam<EndCase> {};

// Qt takes Escape (and the window manager's close) for No; a box that asks
// Yes or No without Cancel must be answered.
TEST_P(PromptBoxEnd, EscapeAndCloseEndOnlyABoxThatHasNoChoice) {
    const EndCase& c = GetParam();
    PromptBox box(MessageBoxRequest{"Continue?", "Yes or no", c.buttons, TMsgIcon::None, {}}, nullptr);
    box.open();
    ASSERT_TRUE(RunUntil([&] { return box.isVisible(); }));
    PressEscape(&box);
    box.close();
    RunFor(50ms);
    EXPECT_EQ(box.isVisible(), !c.escapeEnds);
    if (c.escapeEnds) {
        EXPECT_EQ(box.Answer(box.result()), TModalResult::Ok);
        return;
    }
    box.button(QMessageBox::Yes)->click();
    ASSERT_TRUE(RunUntil([&] { return !box.isVisible(); }));
    EXPECT_EQ(box.Answer(box.result()), TModalResult::Yes);
}

INSTANTIATE_TEST_SUITE_P(Boxes, PromptBoxEnd,
                         ::testing::Values(EndCase{TMsgButtons::YesNo, false}, EndCase{TMsgButtons::Ok, true}));

QStringList ListedFiles(const OpenFileDialog& dialog, const QString& dir) {
    QStringList names;
    const QAbstractItemModel* view = dialog.proxyModel();
    const auto* files = qobject_cast<const QFileSystemModel*>(dynamic_cast<const QSortFilterProxyModel&>(*view).sourceModel());
    const QModelIndex root = dialog.proxyModel()->mapFromSource(files->index(dir));
    for (int row = 0; row < view->rowCount(root); ++row) names << view->index(row, 0, root).data().toString();
    names.sort();
    return names;
}

// The initial name "TVK*.bin" filters the list; pressing Open on a pattern
// filters again instead of handing the pattern back as a file name.
TEST(OpenFileDialogTest, AWildcardNameFiltersTheListAndIsNeverHandedBack) {
    TempDir dir;
    for (const char* name : {"TVK_a.bin", "TVK_b.bin", "other.bin", "notes.txt"}) dir.WriteText(name, "x");
    OpenFileDialog dialog(OpenDialogRequest{"TVK*.bin", "Binary File(*bin)|*bin", {}}, nullptr);
    const QString path = QString::fromStdString(dir.Path());
    dialog.setDirectory(path);
    dialog.open();
    EXPECT_EQ(dialog.nameFilters(), QStringList{"Binary File(*bin)"});
    ASSERT_TRUE(RunUntil([&] { return ListedFiles(dialog, path).size() >= 2; }, 5000ms));
    RunFor(100ms);
    EXPECT_EQ(ListedFiles(dialog, path), (QStringList{"TVK_a.bin", "TVK_b.bin"}));

    Type(dialog, QStringLiteral("*_b*"));
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.NamePattern(), "*_b*");
    ASSERT_TRUE(RunUntil([&] { return ListedFiles(dialog, path) == QStringList{"TVK_b.bin"}; }, 5000ms));

    Type(dialog, path + "/TVK_b.bin");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedFiles(), QStringList{path + "/TVK_b.bin"});
}

// The dialog's history and last folder would go to ~/.config/QtProject.conf;
// the tool keeps nothing between runs.
TEST(OpenFileDialogTest, LeavesNothingUnderTheHomeDirectory) {
    TempDir home;
    TempDir images;
    images.WriteText("TVK_a.bin", "x");
    const ScopedEnv homeVariable("HOME", home.Path());
    const ScopedEnv configVariable("XDG_CONFIG_HOME", home.At("config"));
    {
        OpenFileDialog dialog(OpenDialogRequest{"TVK*.bin", "Binary File(*bin)|*bin", {}}, nullptr);
        dialog.setDirectory(QString::fromStdString(images.Path()));
        dialog.open();
        RunFor(100ms);
        Type(dialog, QString::fromStdString(images.At("TVK_a.bin")));
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    RunFor(50ms);
    EXPECT_TRUE(fs::is_empty(home.Path())) << fs::begin(fs::recursive_directory_iterator(home.Path()))->path();
}

TEST(DisplayTextTest, UtfEightIsShownAsSuchAndOtherBytesOneACharacter) {
    const struct {
        std::string bytes;
        QString shown;
    } cases[] = {
        {"TVK_\xC3\xA9.bin", QString::fromUtf8("TVK_\xC3\xA9.bin")},  // é as UTF-8
        {"TVK_\xE9.bin", QString::fromLatin1("TVK_\xE9.bin")},        // not UTF-8
        {std::string("A\0B", 3), QString::fromLatin1("A\0B", 3)},
        {"ZIZODU1Z", QStringLiteral("ZIZODU1Z")},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayText(c.bytes), c.shown) << c.bytes;
    EXPECT_EQ(TypedText(QString::fromUtf8("TVK_\xC3\xA9.bin")), "TVK_\xC3\xA9.bin");
}

}  // namespace
}  // namespace toolkit::fixture
