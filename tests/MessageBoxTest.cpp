// Where a message box goes: clear of what the forms keep in sight, on the screen.
#include <QPushButton>
#include <QScreen>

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

    PromptBox box(MessageBoxRequest{"Continue?", "Yes or no", TMsgButtons::YesNo, TMsgIcon::None},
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

}  // namespace
}  // namespace toolkit::fixture
