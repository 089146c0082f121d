// The control kinds the window is built from: unchanged values, buttons,
// the port list, the radio group, the gauge and the animation.
#include "tests/ToolkitFixture.h"

namespace toolkit {
namespace {

using namespace toolkit::fixture;

// --- Properties that do not change ----------------------------------------

// Controls on a shown form with some state already set, for the table below.
struct Scene : ShownForm {
    // The base class builds the form before the controls below are created on it. The values set
    // here are the ones that the "same" actions of the table repeat, so a change here needs the
    // same change there.
    Scene() {
        panel.SetBounds(10, 10, 200, 40);
        panel.SetCaption(" ");
        panel.SetFontColor(clBlue);
        edit.SetBounds(10, 60, 100, 21);
        edit.SetText("abc");
        gauge.SetBounds(10, 100, 300, 30);
        // With a maximum of 300, a progress of 2 is 0.67 %, which counts as 0 %, so the gauge row
        // can move the progress without moving the percent.
        gauge.SetMaxValue(300);
        label.SetBounds(10, 140, 100, 16);
        label.SetCaption("Checksum");
        // The gauge ends at x = 310, so the witness at 400 overlaps none of the other controls and
        // its paint does not touch theirs.
        witness.SetBounds(400, 10, 50, 20);
        // The events of this setup have to be over before a test attaches its counter, or they
        // would be counted against the "same" action.
        Settle();
    }
    TPanel panel{"Panel", &form};
    TEdit edit{"Edit", &form};
    TGauge gauge{"Gauge", &form};
    TLabel label{"Label", &form};
    TPanel witness{"Witness", &form};  // its paint shows that nothing is pending (PaintedPending)
};

// Each row first sets the value the control already has and expects no event, then sets another
// and expects at least one. Colour, visibility, enabling, font height, bold, hint, bevel and gauge
// colour are not set by Scene, so those rows also depend on the controls' defaults.
TEST(Setters, TheSameValueCausesNoEventAndADifferentOneDoes) {
    using Action = std::function<void(Scene&)>;
    const struct {
        const char* property;
        // A function rather than a pointer, because the widget does not exist yet when the table
        // is built: each case makes its own Scene.
        std::function<QWidget*(Scene&)> target;
        Action same;
        Action change;
    } cases[] = {
        {"caption", [](Scene& s) { return s.panel.Widget(); },
         [](Scene& s) { s.panel.SetCaption(" "); }, [](Scene& s) { s.panel.SetCaption("OK"); }},
        {"font colour", [](Scene& s) { return s.panel.Widget(); },
         [](Scene& s) { s.panel.SetFontColor(clBlue); },
         [](Scene& s) { s.panel.SetFontColor(clRed); }},
        {"colour", [](Scene& s) { return s.panel.Widget(); },
         [](Scene& s) { s.panel.SetColor(clBtnFace); },
         [](Scene& s) { s.panel.SetColor(clNavy); }},
        {"visible", [](Scene& s) { return s.panel.Widget(); },
         [](Scene& s) { s.panel.SetVisible(true); },
         [](Scene& s) { s.panel.SetVisible(false); }},
        {"enabled", [](Scene& s) { return s.panel.Widget(); },
         [](Scene& s) { s.panel.SetEnabled(true); },
         [](Scene& s) { s.panel.SetEnabled(false); }},
        {"bounds", [](Scene& s) { return s.panel.Widget(); },
         [](Scene& s) { s.panel.SetBounds(10, 10, 200, 40); },
         [](Scene& s) { s.panel.SetBounds(10, 12, 200, 40); }},
        {"font height", [](Scene& s) { return s.panel.Widget(); },
         [](Scene& s) { s.panel.SetFontHeight(-11); },
         [](Scene& s) { s.panel.SetFontHeight(-13); }},
        {"bold", [](Scene& s) { return s.panel.Widget(); },
         [](Scene& s) { s.panel.SetFontBold(false); },
         [](Scene& s) { s.panel.SetFontBold(true); }},
        {"hint", [](Scene& s) { return s.panel.Widget(); },
         [](Scene& s) { s.panel.SetHint(""); }, [](Scene& s) { s.panel.SetHint("Exit"); }},
        {"bevel", [](Scene& s) { return s.panel.Widget(); },
         [](Scene& s) { s.panel.SetBevelOuter(TBevelCut::Raised); },
         [](Scene& s) { s.panel.SetBevelOuter(TBevelCut::Lowered); }},
        {"edit text", [](Scene& s) { return s.edit.Widget(); },
         [](Scene& s) { s.edit.SetText("abc"); }, [](Scene& s) { s.edit.SetText("abd"); }},
        {"label caption", [](Scene& s) { return s.label.Widget(); },
         [](Scene& s) { s.label.SetCaption("Checksum"); },
         [](Scene& s) { s.label.SetCaption("Check Sum"); }},
        {"gauge progress", [](Scene& s) { return s.gauge.Widget(); },
         [](Scene& s) { s.gauge.SetProgress(2); },  // 2 of 300 is still 0 %
         [](Scene& s) { s.gauge.SetProgress(150); }},
        {"gauge colour", [](Scene& s) { return s.gauge.Widget(); },
         [](Scene& s) { s.gauge.SetForeColor(clBlack); },
         [](Scene& s) { s.gauge.SetForeColor(clBlue); }},
    };
    // Move and Resize are both needed to follow the bounds. The row for them changes only the top,
    // from 10 to 12, which moves the panel and leaves its size alone.
    const std::set<QEvent::Type> watched = {
        QEvent::Paint,         QEvent::PaletteChange, QEvent::FontChange,
        QEvent::EnabledChange, QEvent::Show,          QEvent::Hide,
        QEvent::Move,          QEvent::Resize,        QEvent::ToolTipChange,
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        // A new Scene for each row keeps the change made by one row from becoming the starting
        // state of the next.
        Scene scene;
        EventCounter events(c.target(scene), watched);
        c.same(scene);
        // Qt delivers repaints later through the event loop, so a count read at once could be 0
        // too early. Without the witness's paint the check below would mean nothing, hence ASSERT.
        ASSERT_TRUE(PaintedPending(scene.witness.Widget()));
        EXPECT_EQ(events.count, 0);
        // A change's events have all come by the witness's paint: so the
        // first check waited long enough.
        c.change(scene);
        ASSERT_TRUE(PaintedPending(scene.witness.Widget()));
        EXPECT_GT(events.count, 0) << "the counter sees nothing: the first check proves nothing";
    }
}

// --- Buttons ----------------------------------------------------------------

TEST(Button, ClickRunsOnClickOnlyWhenTheUserCouldClickIt) {
    const struct {
        const char* state;
        bool enabled;
        bool visible;
        bool panelEnabled;
        bool panelVisible;
        // Clicks expected from one button; the test presses two.
        int clicks;
    } cases[] = {
        {"enabled and shown", true, true, true, true, 1},
        {"disabled", false, true, true, true, 0},
        {"hidden", true, false, true, true, 0},
        {"on a disabled panel", true, true, false, true, 0},
        {"on a hidden panel", true, true, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Nothing here shows the form, yet the first row expects clicks: Click goes by the visible
        // and enabled settings of the button and its panel, not by what is on the screen.
        TForm form("Form");
        TPanel panel("Panel2", &form);
        TButton button("BitBtn2", &panel);
        TSpeedButton speed("SpeedButton1", &panel);
        int clicks = 0;
        button.OnClick = [&] { ++clicks; };
        speed.OnClick = [&] { ++clicks; };
        // The list type is spelled out because the two addresses have different types, from which
        // a bare braced list could not deduce a common one.
        for (TControl* control : std::initializer_list<TControl*>{&button, &speed}) {
            control->SetEnabled(c.enabled);
            control->SetVisible(c.visible);
        }
        panel.SetEnabled(c.panelEnabled);
        panel.SetVisible(c.panelVisible);
        button.Click();
        speed.Click();
        // Both buttons add to the same counter, so a row with 1 needs 2 and a row with 0 needs 0.
        EXPECT_EQ(clicks, 2 * c.clicks);
    }
}

// The handler throws on purpose. The exception must not leave the mouse event but end up in one
// message box, whose text is the exception's with a full stop added.
TEST(Button, AMouseClickRunsOnClickThroughTheDispatchPoint) {
    ShownForm shown;
    TButton button("BitBtn1", &shown.form);
    button.SetBounds(28, 60, 105, 25);
    button.SetCaption("Load File");
    RunFor(20ms);
    // Boxes recorded earlier would spoil the count of one below.
    Dialogs().Clear();
    int clicks = 0;
    button.OnClick = [&] {
        ++clicks;
        throw Exception("Cannot open COM3");
    };
    SendMouseClick(button.Widget());
    EXPECT_EQ(clicks, 1);
    // ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(Dialogs().Boxes().size(), 1u);
    EXPECT_EQ(Dialogs().Boxes().front().text, "Cannot open COM3.");
}

TEST(SpeedButton, ShowsTheDoorAndAGreyVariantWhenDisabled) {
    TForm form("Form");
    TSpeedButton exit("SpeedButton1", &form);
    const QIcon icon = static_cast<QToolButton*>(exit.Widget())->icon();
    const QImage normal = icon.pixmap(QSize(16, 16), QIcon::Normal).toImage();
    const QImage grey = icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage();
    // The loops below read 16 by 16 pixels, so another size ends the test here.
    ASSERT_EQ(normal.size(), QSize(16, 16));
    // One coloured pixel is enough to set the first flag, and one is enough to clear the second.
    // Equal red, green and blue make a grey: (128,128,128) is grey, (200,120,40) is not. Fully
    // transparent pixels are skipped, since their colour is not seen.
    bool coloured = false;
    bool allGrey = true;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QColor n = normal.pixelColor(x, y);
            const QColor g = grey.pixelColor(x, y);
            coloured |= n.alpha() > 0 && (n.red() != n.green() || n.green() != n.blue());
            allGrey &= g.alpha() == 0 || (g.red() == g.green() && g.green() == g.blue());
        }
    }
    EXPECT_TRUE(coloured);
    EXPECT_TRUE(allGrey);
    // Without a focus policy, a click on the button leaves the keyboard focus where it was.
    EXPECT_EQ(exit.Widget()->focusPolicy(), Qt::NoFocus);

    // The hint is set before it may be shown: it has to be kept while the tool tip stays empty,
    // and then appear as soon as SetShowHint allows it.
    exit.SetHint("Exit");
    EXPECT_TRUE(exit.Widget()->toolTip().isEmpty());
    exit.SetShowHint(true);
    EXPECT_EQ(exit.Widget()->toolTip(), "Exit");
}

// --- Combo box ----------------------------------------------------------------

struct ComboBoxTest : ::testing::Test {
    // OnChange is attached last, so nothing the setup does can be counted. The items run from "Com
    // 1" to "Com 16", which puts each index one below its number.
    ComboBoxTest() {
        std::vector<std::string> items;
        for (int i = 1; i <= 16; ++i) items.push_back("Com " + std::to_string(i));
        combo.SetItems(items);
        combo.SetText("Com 3");
        combo.SetDropDownCount(6);
        combo.OnChange = [this] { ++changes; };
    }
    ShownForm shown;
    TComboBox combo{"ComboBox1", &shown.form};
    QComboBox* Box() { return static_cast<QComboBox*>(combo.Widget()); }
    int changes = 0;
};

// Text and index follow each other in both directions: index 4 gives "Com 5", and the text "Com 9"
// gives index 8. Neither call is reported, so code that sets the port itself does not set off its
// own handler.
TEST_F(ComboBoxTest, ProgrammaticChangesRaiseNoOnChange) {
    EXPECT_EQ(combo.Text(), "Com 3");
    EXPECT_EQ(combo.ItemIndex(), 2);
    EXPECT_EQ(Box()->maxVisibleItems(), 6);
    combo.SetItemIndex(4);
    EXPECT_EQ(combo.Text(), "Com 5");
    combo.SetText("Com 9");
    EXPECT_EQ(combo.ItemIndex(), 8);
    EXPECT_EQ(changes, 0);
}

// The whole text has to match, apart from case. "Com 1" selects item 0 although "Com 10" begins
// the same way, and "Com5" selects nothing because the blank is missing; -1 stands for no item.
TEST_F(ComboBoxTest, TypedTextSelectsTheItemItEqualsIgnoringCase) {
    const struct {
        std::string typed;
        int index;
    } cases[] = {{"com 5", 4}, {"COM 16", 15}, {"Com 17", -1}, {"Com5", -1}, {"Com 1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Cleared first and the counter reset afterwards, so that only the typing is counted.
        combo.SetText("");
        changes = 0;
        TypeText(Box()->lineEdit(), c.typed);
        EXPECT_EQ(combo.Text(), c.typed);
        EXPECT_EQ(combo.ItemIndex(), c.index);
        // A minimum, not an exact number, so further changes beyond one per key do no harm.
        EXPECT_GE(changes, static_cast<int>(c.typed.size()));  // each key changes the text
    }
}

// The typed letters keep their case and the rest comes from the first matching item: "co" plus the
// "m 1" of "Com 1" gives "com 1", which selects item 0 because case is ignored.
TEST_F(ComboBoxTest, ACompletionOfTypedTextRaisesOnChange) {
    combo.SetText("");
    Box()->lineEdit()->setFocus();  // Qt completes only in the focused edit
    std::string seen;
    // This replaces the fixture's counter. Reading the text inside the handler shows that the
    // completed text is already in place when the last OnChange runs.
    combo.OnChange = [&] { seen = combo.Text(); };
    TypeText(Box()->lineEdit(), "co");
    EXPECT_EQ(combo.Text(), "com 1");
    EXPECT_EQ(seen, "com 1");
    EXPECT_EQ(combo.ItemIndex(), 0);
}

TEST_F(ComboBoxTest, APickFromTheListRaisesOnChange) {
    // Called on the Qt widget itself, past SetItemIndex, which would raise nothing. The setup left
    // item 2 selected, so 7 is a real change.
    Box()->setCurrentIndex(7);  // what the drop-down list does on a pick
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(combo.ItemIndex(), 7);
    EXPECT_EQ(combo.Text(), "Com 8");
}

// --- Radio group ----------------------------------------------------------------

struct RadioGroupTest : ::testing::Test {
    RadioGroupTest() {
        group.SetBounds(18, 248, 121, 129);
        group.SetCaption("COM port");
        group.SetItems({"Com 1", "Com 2", "Com 3", "Com 4", "Com 5", "Com 6"});
        group.OnClick = [this] { ++clicks; };
    }
    // Looked up anew on each call, so a button that the group has rebuilt in the meantime is never
    // reached through an old pointer. The index must be that of an existing item, as at() does not
    // allow others.
    QRadioButton* Button(int i) {
        return group.Widget()->findChildren<QRadioButton*>().at(i);
    }
    ShownForm shown;
    TRadioGroup group{"RadioGroup1", &shown.form};
    int clicks = 0;
};

TEST_F(RadioGroupTest, ColumnsBelowOneAreRaisedToOne) {
    const struct {
        int asked;
        int taken;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        group.SetColumns(c.asked);
        EXPECT_EQ(group.Columns(), c.taken);
    }
}

// Six items in two columns make three rows: 0 to 2 on the left, 3 to 5 on the right. Item 3 is
// therefore to the right of item 2 and level with item 0.
TEST_F(RadioGroupTest, ItemsRunDownTheFirstColumnThenTheNext) {
    group.SetColumns(2);
    EXPECT_EQ(Button(0)->x(), Button(2)->x());
    EXPECT_LT(Button(0)->y(), Button(1)->y());
    EXPECT_LT(Button(2)->x(), Button(3)->x());
    EXPECT_EQ(Button(0)->y(), Button(3)->y());
    group.SetColumns(1);
    EXPECT_EQ(Button(0)->x(), Button(5)->x());
}

// Unlike the combo box, the group raises OnClick for a selection made by code too. The first call
// already counts, so item 0 is not selected at the start.
TEST_F(RadioGroupTest, SelectingAnotherItemRaisesOnClickTheSameDoesNot) {
    group.SetItemIndex(0);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(Button(0)->isChecked());
    group.SetItemIndex(0);
    EXPECT_EQ(clicks, 1);
    group.SetItemIndex(3);
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(Button(3)->isChecked());
    EXPECT_FALSE(Button(0)->isChecked());

    SendMouseClick(Button(5));
    EXPECT_EQ(group.ItemIndex(), 5);
    EXPECT_EQ(clicks, 3);
    SendMouseClick(Button(5));
    EXPECT_EQ(clicks, 3);
}

// --- Gauge --------------------------------------------------------------------

TEST(Gauge, PercentIsWholeAndProgressStaysInRange) {
    const struct {
        int min, max, progress;
        int stored, percent;
    } cases[] = {
        {0, 100, 0, 0, 0},     {0, 300, 257, 257, 85},  {0, 300, 300, 300, 100},
        {0, 100, 150, 100, 100}, {0, 100, -5, 0, 0},    {10, 20, 15, 15, 50},
        {0, 262144, 262144, 262144, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " at " << c.progress);
        TForm form("Form");
        TGauge gauge("Gauge1", &form);
        gauge.SetMaxValue(c.max);
        gauge.SetMinValue(c.min);
        // The progress comes last because it is held to the range in force at that moment; set
        // earlier, it could be cut to a range the row does not mean.
        gauge.SetProgress(c.progress);
        EXPECT_EQ(gauge.Progress(), c.stored);
        EXPECT_EQ(gauge.PercentDone(), c.percent);
    }
    TForm form("Form");
    TGauge gauge("Gauge1", &form);
    gauge.SetProgress(80);
    // Lowering the maximum below the progress pulls the progress down with it: 80 becomes 50, and
    // 50 of 50 is 100 %.
    gauge.SetMaxValue(50);
    EXPECT_EQ(gauge.Progress(), 50);
    EXPECT_EQ(gauge.PercentDone(), 100);
}

TEST(Gauge, RepaintsAtOnceOnlyWhenThePercentChanges) {
    ShownForm shown;
    TGauge gauge("Gauge1", &shown.form);
    gauge.SetBounds(16, 8, 425, 33);
    gauge.SetMaxValue(300);
    TPanel witness("Witness", &shown.form);  // its paint shows that nothing is pending
    // The gauge ends at y = 41, so the witness at 60 does not overlap it and can be painted
    // without it.
    witness.SetBounds(16, 60, 50, 20);
    Settle();
    EventCounter paints(gauge.Widget(), {QEvent::Paint});
    // 255 of 300 is exactly 85 %. The paint must have happened by the time SetProgress returns, as
    // the count is read with no event loop in between.
    gauge.SetProgress(255);  // no message processing in between, as in the transfer
    EXPECT_EQ(paints.count, 1);
    gauge.SetProgress(257);  // still 85 %
    // A repaint that was only queued would have arrived by the witness's paint, so an unchanged
    // count means there was none.
    ASSERT_TRUE(PaintedPending(witness.Widget()));
    EXPECT_EQ(paints.count, 1);
}

TEST(Gauge, DrawsTheBarInForeColorOnBackColor) {
    TForm form("Form");
    TGauge gauge("Gauge1", &form);
    gauge.SetBounds(0, 0, 200, 30);
    gauge.SetForeColor(clBlue);
    gauge.SetBackColor(clWhite);
    gauge.SetProgress(50);
    // grab() renders the widget into an image without the form being shown.
    const QImage image = gauge.Widget()->grab().toImage();
    // At 50 % the bar covers the left 100 of 200 pixels, so x = 20 lies in it and x = 180 beyond
    // it. Row 5 is above the rows searched for the text.
    EXPECT_EQ(image.pixelColor(20, 5), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(180, 5), QColor(Qt::white));
    // The text "50%" sits across the middle: some pixels there are neither.
    bool text = false;
    for (int x = 80; x < 120; ++x) {
        for (int y = 8; y < 22; ++y) {
            const QColor pixel = image.pixelColor(x, y);
            text |= pixel != QColor(Qt::blue) && pixel != QColor(Qt::white);
        }
    }
    EXPECT_TRUE(text);
}

// --- Animation ----------------------------------------------------------------

TEST(Animate, AdvancesOnlyWhileShownAndActive) {
    ShownForm shown;
    TAnimate animate("Animate1", &shown.form);
    animate.SetBounds(488, 218, 100, 100);
    // The animation takes its position from SetBounds but not its size: 100 by 100 was asked for
    // and it stays 32 by 32.
    EXPECT_EQ(animate.Widget()->geometry(), QRect(488, 218, 32, 32));
    RunFor(300ms);
    EXPECT_EQ(animate.Frame(), 1);  // not active yet

    animate.SetActive(true);
    std::set<int> seen;
    // The frames are collected until eight different ones were seen. With 1 as the lowest and 8 as
    // the highest, they can only be 1 to 8, each shown at least once.
    EXPECT_TRUE(RunUntil([&] {
        seen.insert(animate.Frame());
        return seen.size() == 8;
    }));
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 8);

    // The animation is still active here, so hiding it alone has to stop the frames.
    animate.SetVisible(false);
    const int frame = animate.Frame();
    RunFor(400ms);
    EXPECT_EQ(animate.Frame(), frame);
}

}  // namespace
}  // namespace toolkit
