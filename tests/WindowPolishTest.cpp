// How the window reads: the file name's start, a checksum readable in its
// disabled box, Tab from "Load File" in reading order, boxes with room round
// their text (where they go: WindowBoxesTest).
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <cmath>

#include "tests/AppFixture.h"
#include "toolkit/QtDialogs.h"

namespace {

using namespace std::chrono_literals;

// Relative luminance: each channel from 0 to 1 is made linear, then weighted. The weights add up
// to 1, so black gives 0 and white 1, while a grey of 0.5 gives only about 0.21.
double Luminance(const QColor& color) {
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The lighter colour is put on top, so the order of the arguments does not matter. Equal colours
// give 1, black on white 1.05 / 0.05 = 21.
double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class WindowPolishTest : public AppTest {
protected:
    // Focus arrives through the event loop, so this waits for it. A failed assertion here leaves
    // only this helper; the calling test goes on.
    void Show() {
        form->Show();
        ASSERT_TRUE(testsupport::RunUntil([&] { return form->BitBtn1.Focused(); }, 3s));
    }
};

TEST_F(WindowPolishTest, TheFileNameShowsItsStartAndTheChecksumReads) {
    Load(testsupport::Pattern(300), "TVK_a_rather_long_firmware_name_v1.2.3.bin");
    const auto* name = qobject_cast<QLineEdit*>(form->Edit1.Widget());
    ASSERT_NE(name, nullptr);
    // A line edit scrolls to keep its cursor in view, so position 0 is what shows the start of a
    // long name.
    EXPECT_EQ(name->cursorPosition(), 0);
    for (toolkit::TEdit* edit : {&form->Edit1, &form->Edit4}) {
        SCOPED_TRACE(edit->Name());
        EXPECT_FALSE(edit->Enabled());
        // Both boxes are disabled, so the Disabled colour group is the one drawn. 4.5 is the usual
        // accessibility minimum for normal text.
        const QPalette palette = edit->Widget()->palette();
        EXPECT_GE(Contrast(palette.color(QPalette::Disabled, QPalette::Text),
                           palette.color(QPalette::Disabled, QPalette::Base)),
                  4.5);
    }
}

TEST_F(WindowPolishTest, TabStartsAtLoadFileAndFollowsReadingOrder) {
    // Loading enables Button1; while disabled it would be skipped by Tab.
    Load(testsupport::Pattern(300));
    Show();
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focused, &tab);
        testsupport::RunFor(20ms);
        // If focus lands on some other control nothing is added, so the list comes out short and
        // the comparison fails.
        for (toolkit::TControl* c : std::initializer_list<toolkit::TControl*>{&form->BitBtn1, &form->ComboBox1, &form->Button1})
            if (c->Focused()) order.push_back(c->Name());
    }
    // Focus starts on BitBtn1, so the third press must wrap round to it.
    EXPECT_EQ(order, (std::vector<std::string>{"ComboBox1", "Button1", "BitBtn1"}));
}

TEST_F(WindowPolishTest, ABoxOnTheWindowHasRoomRoundItsText) {
    Show();
    toolkit::PromptBox box(toolkit::MessageBoxRequest{"Continue?", "Yes: Download again with the same F/W\r\n\r\nNo:  Exit.",
                                                      toolkit::TMsgButtons::YesNo, toolkit::TMsgIcon::None, {}},
                           toolkit::DialogOwner());
    // Unlike exec(), open() returns at once, so the box can be measured while it is up.
    box.open();
    ASSERT_TRUE(testsupport::RunUntil([&] { return box.isVisible(); }, 3s));
    testsupport::RunFor(50ms);
    const QRect shown = box.frameGeometry();
    EXPECT_TRUE(box.screen()->availableGeometry().contains(shown));
    // The object name Qt itself gives the text label of a message box.
    const auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(text, nullptr);
    const QRect inside = box.rect();
    EXPECT_GE(text->geometry().left() - inside.left(), 12);
    EXPECT_GE(inside.right() - text->geometry().right(), 12);
    EXPECT_GE(text->geometry().top() - inside.top(), 12);
    box.button(QMessageBox::Yes)->click();
}

}  // namespace
