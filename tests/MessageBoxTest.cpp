// Where a message box goes (clear of what the forms keep in sight), the
// error box's details (what the program says of an error, behind a button,
// with the box's text, icon and answer as they are without them), and the
// window a closed box leaves active.
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include "tests/ToolkitFixture.h"
#include "toolkit/QtDialogs.h"

namespace toolkit::fixture {
namespace {

const QRect kScreen(0, 0, 1280, 1024);
const QRect kWindow(163, 92, 530, 394);
// The status line and the gauge of the window above, on the screen.
const QRect kStatusAndGauge(QPoint(195, 284), QPoint(666, 411));
const QSize kBox(300, 120);

struct PlaceCase {
    const char* name;
    QRect owner;
    QRect keep;
    QRect screen;
    QPoint expected;  // the box's top left
};

class PlaceBoxTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceBoxTest, ClearOfWhatIsKeptAndOnTheScreen) {
    const PlaceCase& c = GetParam();
    const QRect placed = PlaceBox(kBox, c.owner, c.keep, c.screen);
    EXPECT_EQ(placed.size(), kBox);
    EXPECT_EQ(placed.topLeft(), c.expected) << placed.x() << "," << placed.y();
    EXPECT_TRUE(c.screen.contains(placed));
}

INSTANTIATE_TEST_SUITE_P(
    Places, PlaceBoxTest,
    ::testing::Values(
        // Centred on the window: (427, 288) is its centre.
        PlaceCase{"NothingKept", kWindow, QRect(), kScreen, {278, 229}},
        PlaceCase{"KeptClearOfTheCentre", kWindow, QRect(0, 0, 100, 50), kScreen, {278, 229}},
        // Just below the status line and gauge, still centred across the window.
        PlaceCase{"RoomBelow", kWindow, kStatusAndGauge, kScreen, {278, 412 + kBoxGap}},
        PlaceCase{"NoRoomBelow", kWindow, kStatusAndGauge, QRect(0, 0, 1280, 500), {278, 283 - kBoxGap - 119}},
        PlaceCase{"NoRoomBelowOrAbove", kWindow, QRect(QPoint(195, 100), QPoint(666, 411)), QRect(0, 0, 1280, 500),
                  {667 + kBoxGap, 229}},
        PlaceCase{"OnlyLeftIsFree", kWindow, QRect(QPoint(400, 100), QPoint(800, 411)), QRect(0, 0, 1000, 500),
                  {399 - kBoxGap - 299, 229}},
        // A screen that has no place clear of it: centred as ever.
        PlaceCase{"NoPlaceIsClear", kWindow, QRect(0, 0, 1280, 500), QRect(0, 0, 1280, 500), {278, 229}},
        // A window at the screen's corner: the box is pulled onto the screen.
        PlaceCase{"WindowAtTheCorner", QRect(1100, 900, 530, 394), QRect(), kScreen, {980, 904}}),
    [](const ::testing::TestParamInfo<PlaceCase>& row) { return std::string(row.param.name); });

TEST(PlaceBox, ABoxStaysClearOfTheKeptControlsOfAShownForm) {
    ShownForm shown;
    TPanel status("Status", &shown.form);
    status.SetBounds(32, 192, 465, 57);
    TPanel gauge("Gauge", &shown.form);
    gauge.SetBounds(38, 270, 465, 49);
    TPanel other("Other", &shown.form);
    other.SetBounds(32, 48, 297, 129);
    EXPECT_TRUE(TForm::KeptInSight().isEmpty());
    shown.form.SetKeptInSight({&status, &gauge});
    const QRect statusOnScreen(status.Widget()->mapToGlobal(QPoint(0, 0)), status.Widget()->size());
    const QRect gaugeOnScreen(gauge.Widget()->mapToGlobal(QPoint(0, 0)), gauge.Widget()->size());
    EXPECT_EQ(TForm::KeptInSight(), statusOnScreen | gaugeOnScreen);

    PromptBox box(MessageBoxRequest{"Continue?", "Yes or no", TMsgButtons::YesNo, TMsgIcon::None, {}},
                  shown.form.Widget());
    box.open();
    ASSERT_TRUE(RunUntil([&] { return box.isVisible(); }));
    RunFor(50ms);
    EXPECT_FALSE(box.frameGeometry().intersects(statusOnScreen)) << box.x() << "," << box.y();
    EXPECT_FALSE(box.frameGeometry().intersects(gaugeOnScreen)) << box.x() << "," << box.y();
    EXPECT_TRUE(box.screen()->availableGeometry().contains(box.frameGeometry()));
    box.button(QMessageBox::Yes)->click();

    // A hidden kept control leaves its place free.
    status.SetVisible(false);
    gauge.SetVisible(false);
    EXPECT_TRUE(TForm::KeptInSight().isEmpty());
}

QAbstractButton* DetailsButton(const QMessageBox& box) {
    for (QAbstractButton* button : box.buttons()) {
        if (box.buttonRole(button) == QMessageBox::ActionRole) return button;
    }
    return nullptr;
}

// A box that fits below the status line until its details are opened moves
// above it then, rather than run off the screen or over the line.
TEST(PlaceBox, ABoxGrownByItsDetailsIsPlacedAgain) {
    ShownForm shown;
    TPanel status("Status", &shown.form);
    status.SetBounds(32, 192, 465, 57);
    shown.form.SetKeptInSight({&status});
    const QRect room = shown.form.Widget()->screen()->availableGeometry();
    const int roomBelow = 130;  // the box fits here; with its details it does not
    shown.form.SetBounds(room.left() + 100, room.bottom() - roomBelow - 248, 530, 394);
    ASSERT_TRUE(RunUntil([&] { return TForm::KeptInSight().bottom() == room.bottom() - roomBelow; }));

    PromptBox box(MessageBoxRequest{kApplicationTitle, "Error accessing specified device (Error: 2) ", TMsgButtons::Ok,
                                    TMsgIcon::Stop, "/dev/ttyS2 does not exist\nset RAVEZO1R_COM3\nor plug it in"},
                  shown.form.Widget());
    box.open();
    ASSERT_TRUE(RunUntil([&] { return box.isVisible(); }));
    RunFor(50ms);
    const QRect kept = TForm::KeptInSight();
    ASSERT_LT(box.frameGeometry().height() + kBoxGap, roomBelow);
    EXPECT_GT(box.frameGeometry().top(), kept.bottom());

    QAbstractButton* details = DetailsButton(box);
    ASSERT_NE(details, nullptr);
    details->click();
    ASSERT_TRUE(RunUntil([&] { return box.frameGeometry().height() + kBoxGap > roomBelow; }));
    RunFor(50ms);
    EXPECT_LT(box.frameGeometry().bottom(), kept.top());
    EXPECT_TRUE(room.contains(box.frameGeometry()));
    box.button(QMessageBox::Ok)->click();
}

// The details add a button and nothing else: the text, the icon, the one
// answer and the Escape that gives it stay as they are.
TEST(ErrorBoxDetails, AreShownBehindAButtonAndChangeNothingElse) {
    const struct {
        const char* name;
        std::string details;
    } cases[] = {{"with details", "/dev/ttyS2 does not exist; set RAVEZO1R_COM3"}, {"without", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PromptBox box(MessageBoxRequest{kApplicationTitle, "Error accessing specified device (Error: 2) ",
                                        TMsgButtons::Ok, TMsgIcon::Stop, c.details},
                      nullptr);
        EXPECT_EQ(box.text(), QStringLiteral("Error accessing specified device (Error: 2) "));
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box.detailedText(), QString::fromStdString(c.details));
        box.open();
        ASSERT_TRUE(RunUntil([&] { return box.isVisible(); }));
        QAbstractButton* details = DetailsButton(box);
        EXPECT_EQ(details != nullptr, !c.details.empty());
        if (details) {
            details->click();
            auto* shown = box.findChild<QTextEdit*>();
            ASSERT_NE(shown, nullptr);
            ASSERT_TRUE(RunUntil([&] { return shown->isVisible(); }));
            EXPECT_EQ(shown->toPlainText(), QString::fromStdString(c.details));
            EXPECT_TRUE(box.isVisible());  // the button shows them; it answers nothing
        }
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &escape);
        ASSERT_TRUE(RunUntil([&] { return !box.isVisible(); }));
        EXPECT_EQ(box.Answer(box.result()), TModalResult::Ok);
    }
}

class ErrorDetailsProvider : public ::testing::Test {
protected:
    void TearDown() override {
        Application().ErrorDetails = nullptr;
        Application().OnErrorBox = nullptr;
        Dialogs().Clear();
    }
};

// The application asks the program's provider for an error's details; the
// observer of error boxes still sees every error, and a provider that fails
// costs the box its details, never the box.
TEST_F(ErrorDetailsProvider, FillsTheBoxsDetailsBesideTheObserver) {
    std::vector<std::string> observed;
    Application().OnErrorBox = [&](const std::exception& error) { observed.emplace_back(error.what()); };
    Application().ErrorDetails = [](const std::exception& error) -> std::string {
        const std::string what = error.what();
        if (what == "remedy fails") throw std::runtime_error("no remedy");
        return what == "no remedy known" ? "" : "remedy for " + what;
    };
    const struct {
        const char* message;
        const char* details;
    } cases[] = {{"Port COM3 is busy", "remedy for Port COM3 is busy"},
                 {"no remedy known", ""},
                 {"remedy fails", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Dialogs().Clear();
        Application().Dispatch([&] { throw Exception(c.message); });
        ASSERT_EQ(Dialogs().Boxes().size(), 1u);
        const MessageBoxRequest& box = Dialogs().Boxes().front();
        EXPECT_EQ(box.caption, kApplicationTitle);
        EXPECT_EQ(box.text, std::string(c.message) + ".");
        EXPECT_EQ(box.icon, TMsgIcon::Stop);
        EXPECT_EQ(box.buttons, TMsgButtons::Ok);
        EXPECT_EQ(box.details, c.details);
    }
    EXPECT_EQ(observed, (std::vector<std::string>{"Port COM3 is busy", "no remedy known", "remedy fails"}));

    // Only error boxes carry details.
    Dialogs().Clear();
    Application().MessageBox("Yes or no", "Continue?", TMsgButtons::YesNo, TMsgIcon::None);
    ASSERT_EQ(Dialogs().Boxes().size(), 1u);
    EXPECT_EQ(Dialogs().Boxes().front().details, "");
}

// Without a window manager nothing gives a window back its activation when
// a box or the file dialog over it closes; inactive, it would take no keys
// and show no tool tips (the loaded file's path).
TEST(RealDialogs, GiveTheActivationBackToTheWindowTheyBelongTo) {
    ShownForm shown;
    Application().SetDialogs(std::make_unique<QtDialogs>());
    QTimer close;
    close.callOnTimeout([] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    close.start(20);
    const std::function<void()> dialogs[] = {
        [] { Application().MessageBox("Yes or no", "Continue?", TMsgButtons::YesNo, TMsgIcon::None); },
        [] { Application().Dialogs().OpenFile(OpenDialogRequest{"TVK*.bin", "Binary File(*bin)|*bin", {}}); },
    };
    for (const auto& run : dialogs) {
        ASSERT_TRUE(shown.form.Widget()->isActiveWindow());
        run();
        EXPECT_TRUE(RunUntil([&] { return shown.form.Widget()->isActiveWindow(); }, 1000ms));
    }
    testsupport::FreshDialogs();
}

}  // namespace
}  // namespace toolkit::fixture
