// The toolkit on Qt's offscreen platform: the error box, the timer rules and
// the control kinds the window is built from.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/Application.h"
#include "toolkit/Colors.h"
#include "toolkit/Controls.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Exception.h"
#include "toolkit/Timer.h"

namespace toolkit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "ZIZODU1Z";
ScriptedDialogs* scriptedDialogs = nullptr;

// One application for the whole run; Qt allows no second one.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "toolkit_test";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<TApplication>(argc, argv);
        application_->SetTitle(kTitle);
        auto dialogs = std::make_unique<ScriptedDialogs>();
        scriptedDialogs = dialogs.get();
        application_->SetDialogs(std::move(dialogs));
    }
    void TearDown() override {
        scriptedDialogs = nullptr;
        application_.reset();
    }

private:
    std::unique_ptr<TApplication> application_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Processes messages until done() holds or the time is up; the waits of the
// tool block between events the same way.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        Application().ProcessMessages();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void PumpFor(std::chrono::milliseconds span) {
    PumpUntil([] { return false; }, span);
}

// Counts the events of the given types that reach a widget.
class EventCounter : public QObject {
public:
    EventCounter(QWidget* widget, std::set<QEvent::Type> types) : types_(std::move(types)) {
        widget->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (types_.count(event->type())) ++count;
        return false;
    }

private:
    std::set<QEvent::Type> types_;
};

// A shown form, activated and painted, that the controls of a test sit on.
struct ShownForm {
    ShownForm() {
        form.SetClientSize(530, 394);
        form.Show();
        PumpUntil([this] { return form.Widget()->isActiveWindow(); });
        PumpFor(30ms);
    }
    TForm form{"Form"};
};

void SendMouseClick(QWidget* widget) {
    const QPointF centre = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

void TypeText(QWidget* widget, const std::string& text) {
    for (char c : text) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QLatin1Char(c)));
        QApplication::sendEvent(widget, &key);
    }
}

// --- The error box --------------------------------------------------------

TEST(ErrorBoxText, AddsAFullStopOnlyAfterBytesThatSortAfterIt) {
    const struct {
        std::string message;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"abc", "abc."},
        {"ends with blank ", "ends with blank "},
        {"x.", "x."},
        {"x-", "x-"},  // 0x2D sorts before '.'
        {"x/", "x/."},
        {"caf\xE9", "caf\xE9."},  // bytes from 0x80 on are unsigned here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(TApplication::ErrorBoxText(c.message), c.expected);
    }
}

TEST(Dispatch, ShowsEachErrorInOneStopBoxAndGoesOn) {
    const struct {
        const char* kind;
        std::function<void()> raise;
        std::string text;
    } cases[] = {
        {"toolkit error", [] { throw Exception("Port COM3 is busy"); }, "Port COM3 is busy."},
        {"standard error", [] { throw std::runtime_error("no memory"); }, "no memory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        scriptedDialogs->Clear();
        bool after = false;
        Application().Dispatch([&] {
            c.raise();
            after = true;
        });
        EXPECT_FALSE(after);
        ASSERT_EQ(scriptedDialogs->Boxes().size(), 1u);
        const MessageBoxRequest& box = scriptedDialogs->Boxes().front();
        EXPECT_EQ(box.caption, kTitle);
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.icon, TMsgIcon::Stop);
        EXPECT_EQ(box.buttons, TMsgButtons::Ok);
    }
    scriptedDialogs->Clear();
    Application().Dispatch([] {});
    EXPECT_TRUE(scriptedDialogs->Boxes().empty());
}

// --- Timers ---------------------------------------------------------------

// Three one-shot uses of periodic timers that record the order they fire in.
// Timers fire only while messages are processed, so sleeping between steps
// only ever widens the gaps the orderings below depend on.
struct TimerRace {
    TimerRace() {
        for (auto* entry : {&a, &b, &reference}) {
            entry->timer.SetInterval(200);
            entry->timer.OnTimer = [this, entry] {
                entry->timer.SetEnabled(false);
                order.push_back(entry->name);
            };
        }
    }
    std::vector<std::string> Run() {
        PumpUntil([this] { return order.size() == 3; });
        return order;
    }
    struct Entry {
        std::string name;
        TTimer timer;
    };
    Entry a{"a", {}}, b{"b", {}}, reference{"reference", {}};
    std::vector<std::string> order;
};

TEST(Timer, EnablingAnEnabledTimerKeepsItsCountdownWhileOffAndOnRestartsIt) {
    TimerRace race;
    race.a.timer.SetEnabled(true);
    race.b.timer.SetEnabled(true);
    std::this_thread::sleep_for(100ms);
    race.reference.timer.SetEnabled(true);
    std::this_thread::sleep_for(20ms);
    race.a.timer.SetEnabled(true);  // as every pass of a wait does
    race.b.timer.SetEnabled(false);
    race.b.timer.SetEnabled(true);
    EXPECT_EQ(race.Run(), (std::vector<std::string>{"a", "reference", "b"}));
}

TEST(Timer, ADifferentIntervalRestartsAnEnabledTimerTheSameDoesNot) {
    TimerRace race;
    race.a.timer.SetEnabled(true);
    race.b.timer.SetEnabled(true);
    std::this_thread::sleep_for(100ms);
    race.reference.timer.SetEnabled(true);
    std::this_thread::sleep_for(20ms);
    race.a.timer.SetInterval(200);
    // Shorter than before: only a restart from this moment puts it last.
    race.b.timer.SetInterval(190);
    EXPECT_EQ(race.Run(), (std::vector<std::string>{"a", "reference", "b"}));
}

TEST(Timer, FiresRepeatedlyWhileEnabledAndNeverWhileDisabled) {
    TTimer timer;
    int fired = 0;
    timer.OnTimer = [&] { ++fired; };
    timer.SetInterval(50);
    PumpFor(150ms);
    EXPECT_EQ(fired, 0);

    timer.SetEnabled(true);
    EXPECT_TRUE(PumpUntil([&] { return fired >= 3; }));
    timer.SetEnabled(false);
    const int whenDisabled = fired;
    PumpFor(200ms);
    EXPECT_EQ(fired, whenDisabled);
}

TEST(Timer, AnErrorInItsHandlerShowsTheErrorBox) {
    scriptedDialogs->Clear();
    TTimer timer;
    timer.SetInterval(20);
    timer.OnTimer = [&] {
        timer.SetEnabled(false);
        throw Exception("Timer failed");
    };
    timer.SetEnabled(true);
    ASSERT_TRUE(PumpUntil([] { return !scriptedDialogs->Boxes().empty(); }));
    EXPECT_EQ(scriptedDialogs->Boxes().front().text, "Timer failed.");
}

// --- Colours and fonts -----------------------------------------------------

TEST(ToQColor, PutsRedInTheLowByteAndGivesSystemColoursFixedValues) {
    const struct {
        TColor color;
        QColor expected;
    } cases[] = {
        {clBlue, QColor(0, 0, 255)},          {clRed, QColor(255, 0, 0)},
        {0x00336699, QColor(0x99, 0x66, 0x33)}, {clNavy, QColor(0, 0, 0x80)},
        {clBtnFace, QColor(0xF0, 0xF0, 0xF0)}, {clMenu, QColor(0xF0, 0xF0, 0xF0)},
        {clWindow, QColor(255, 255, 255)},     {clWindowText, QColor(0, 0, 0)},
        {clActiveBorder, QColor(0xB4, 0xB4, 0xB4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color);
        EXPECT_EQ(ToQColor(c.color), c.expected);
    }
}

TEST(Font, NegativeHeightsArePixelsAndTheFamilyFallsBackToDejaVuSans) {
    TForm form("Form");
    TLabel label("Label", &form);
    const QString expectedFamily = QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"))
                                       ? QStringLiteral("MS Sans Serif")
                                       : QStringLiteral("DejaVu Sans");
    QFontInfo info(label.Widget()->font());
    EXPECT_EQ(info.family(), expectedFamily);
    EXPECT_EQ(info.pixelSize(), 11);
    EXPECT_FALSE(info.bold());

    label.SetFontHeight(-13);
    label.SetFontBold(true);
    info = QFontInfo(label.Widget()->font());
    EXPECT_EQ(info.pixelSize(), 13);
    EXPECT_TRUE(info.bold());
    label.SetFontHeight(10);
    EXPECT_EQ(label.Widget()->font().pointSize(), 10);
}

TEST(Label, GrowsToFitItsTextButKeepsLargerBounds) {
    TForm form("Form");
    TLabel caution("Label8", &form);
    caution.SetFontBold(true);
    caution.SetBounds(144, 328, 60, 13);
    caution.SetCaption("1. Please close all applictaions.");
    const QSize text = caution.Widget()->sizeHint();
    EXPECT_GT(text.width(), 60);
    EXPECT_EQ(caution.Widget()->geometry(), QRect(QPoint(144, 328), text.expandedTo(QSize(60, 13))));
    caution.SetBounds(144, 328, 400, 20);
    EXPECT_EQ(caution.Width(), 400);
}

// --- Properties that do not change ----------------------------------------

// Controls on a shown form with some state already set, for the table below.
struct Scene : ShownForm {
    Scene() {
        panel.SetBounds(10, 10, 200, 40);
        panel.SetCaption(" ");
        panel.SetFontColor(clBlue);
        edit.SetBounds(10, 60, 100, 21);
        edit.SetText("abc");
        gauge.SetBounds(10, 100, 300, 30);
        gauge.SetMaxValue(300);
        label.SetBounds(10, 140, 100, 16);
        label.SetCaption("Checksum");
        PumpFor(50ms);
    }
    TPanel panel{"Panel", &form};
    TEdit edit{"Edit", &form};
    TGauge gauge{"Gauge", &form};
    TLabel label{"Label", &form};
};

TEST(Setters, TheSameValueCausesNoEventAndADifferentOneDoes) {
    using Action = std::function<void(Scene&)>;
    const struct {
        const char* property;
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
    const std::set<QEvent::Type> watched = {
        QEvent::Paint,         QEvent::PaletteChange, QEvent::FontChange,
        QEvent::EnabledChange, QEvent::Show,          QEvent::Hide,
        QEvent::Move,          QEvent::Resize,        QEvent::ToolTipChange,
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        Scene scene;
        EventCounter events(c.target(scene), watched);
        c.same(scene);
        PumpFor(30ms);
        EXPECT_EQ(events.count, 0);
        c.change(scene);
        PumpFor(30ms);
        EXPECT_GT(events.count, 0) << "the counter sees nothing: the first check proves nothing";
    }
}

// --- Forms and control lifetimes ------------------------------------------

TEST(Form, RunsOnFirstActivateOnceAndKeepsTheApplicationTitle) {
    TForm form("Form1");
    form.SetCaption("Tavik f/W download (1c)");
    form.SetBorderless(true);
    form.SetBounds(163, 92, 530, 394);
    form.SetClientSize(530, 394);
    int activations = 0;
    form.OnFirstActivate = [&] { ++activations; };
    form.Show();
    ASSERT_TRUE(PumpUntil([&] { return activations > 0; }));

    // Another window takes the activation away, then the form gets it back.
    TForm other("Other");
    other.Show();
    ASSERT_TRUE(PumpUntil([&] { return other.Widget()->isActiveWindow(); }));
    QWidget* window = form.Widget();
    window->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return window->isActiveWindow(); }));
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(window->windowTitle(), kTitle);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->geometry(), QRect(163, 92, 530, 394));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
}

TEST(Form, CloseHidesTheWindowAndEndsTheApplication) {
    TForm form("Form1");
    form.Show();
    PumpFor(20ms);
    form.Close();
    EXPECT_TRUE(form.Closed());
    EXPECT_FALSE(form.Widget()->isVisible());
    EXPECT_TRUE(Application().Terminated());
}

TEST(Controls, AHiddenControlStaysHiddenAndALateOneStillShows) {
    TForm form("Form");
    TLabel hidden("Hidden", &form);
    hidden.SetVisible(false);
    TLabel shown("Shown", &form);
    form.Show();
    PumpFor(20ms);
    TLabel late("Late", &form);
    EXPECT_FALSE(hidden.Widget()->isVisible());
    EXPECT_TRUE(shown.Widget()->isVisible());
    EXPECT_TRUE(late.Widget()->isVisible());
}

TEST(Controls, SurviveEitherDestructionOrder) {
    auto form = std::make_unique<TForm>("Form");
    auto first = std::make_unique<TComboBox>("ComboBox", form.get());
    auto panel = std::make_unique<TPanel>("Panel", form.get());
    TButton inner("Button", panel.get());
    first.reset();  // the control before its form
    form.reset();   // the form before its controls: their widgets go with it
    EXPECT_EQ(panel->Widget(), nullptr);
    EXPECT_EQ(inner.Widget(), nullptr);
    inner.SetCaption("still safe");
    inner.Click();
    panel.reset();
}

TEST(Panel, AlignedToTheTopSpansItsParent) {
    TForm form("Form");
    form.SetClientSize(530, 394);
    TPanel title("Panel4", &form);
    title.SetAlign(TAlign::Top);
    title.SetBounds(5, 7, 100, 25);
    EXPECT_EQ(title.Widget()->geometry(), QRect(0, 0, 530, 25));
    form.SetClientSize(600, 394);  // Qt holds the resize back until the form shows
    form.Show();
    EXPECT_EQ(title.Widget()->geometry(), QRect(0, 0, 600, 25));
    form.SetClientSize(640, 394);
    EXPECT_EQ(title.Widget()->geometry(), QRect(0, 0, 640, 25));
}

// --- Buttons ----------------------------------------------------------------

TEST(Button, ClickRunsOnClickOnlyWhenTheUserCouldClickIt) {
    const struct {
        const char* state;
        bool enabled;
        bool visible;
        bool panelEnabled;
        bool panelVisible;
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
        TForm form("Form");
        TPanel panel("Panel2", &form);
        TButton button("BitBtn2", &panel);
        TSpeedButton speed("SpeedButton1", &panel);
        int clicks = 0;
        button.OnClick = [&] { ++clicks; };
        speed.OnClick = [&] { ++clicks; };
        for (TControl* control : std::initializer_list<TControl*>{&button, &speed}) {
            control->SetEnabled(c.enabled);
            control->SetVisible(c.visible);
        }
        panel.SetEnabled(c.panelEnabled);
        panel.SetVisible(c.panelVisible);
        button.Click();
        speed.Click();
        EXPECT_EQ(clicks, 2 * c.clicks);
    }
}

TEST(Button, AMouseClickRunsOnClickThroughTheDispatchPoint) {
    ShownForm shown;
    TButton button("BitBtn1", &shown.form);
    button.SetBounds(28, 60, 105, 25);
    button.SetCaption("Load File");
    PumpFor(20ms);
    scriptedDialogs->Clear();
    int clicks = 0;
    button.OnClick = [&] {
        ++clicks;
        throw Exception("Cannot open COM3");
    };
    SendMouseClick(button.Widget());
    EXPECT_EQ(clicks, 1);
    ASSERT_EQ(scriptedDialogs->Boxes().size(), 1u);
    EXPECT_EQ(scriptedDialogs->Boxes().front().text, "Cannot open COM3.");
}

TEST(SpeedButton, ShowsTheDoorAndAGreyVariantWhenDisabled) {
    TForm form("Form");
    TSpeedButton exit("SpeedButton1", &form);
    const QIcon icon = static_cast<QToolButton*>(exit.Widget())->icon();
    const QImage normal = icon.pixmap(QSize(16, 16), QIcon::Normal).toImage();
    const QImage grey = icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage();
    ASSERT_EQ(normal.size(), QSize(16, 16));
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
    EXPECT_EQ(exit.Widget()->focusPolicy(), Qt::NoFocus);

    exit.SetHint("Exit");
    EXPECT_TRUE(exit.Widget()->toolTip().isEmpty());
    exit.SetShowHint(true);
    EXPECT_EQ(exit.Widget()->toolTip(), "Exit");
}

// --- Combo box ----------------------------------------------------------------

struct ComboBoxTest : ::testing::Test {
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

TEST_F(ComboBoxTest, TypedTextSelectsTheItemItEqualsIgnoringCase) {
    const struct {
        std::string typed;
        int index;
    } cases[] = {{"com 5", 4}, {"COM 16", 15}, {"Com 17", -1}, {"Com5", -1}, {"Com 1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        combo.SetText("");
        changes = 0;
        TypeText(Box()->lineEdit(), c.typed);
        EXPECT_EQ(combo.Text(), c.typed);
        EXPECT_EQ(combo.ItemIndex(), c.index);
        EXPECT_GE(changes, static_cast<int>(c.typed.size()));  // each key changes the text
    }
}

TEST_F(ComboBoxTest, ACompletionOfTypedTextRaisesOnChange) {
    combo.SetText("");
    Box()->lineEdit()->setFocus();  // Qt completes only in the focused edit
    std::string seen;
    combo.OnChange = [&] { seen = combo.Text(); };
    TypeText(Box()->lineEdit(), "co");
    EXPECT_EQ(combo.Text(), "com 1");
    EXPECT_EQ(seen, "com 1");
    EXPECT_EQ(combo.ItemIndex(), 0);
}

TEST_F(ComboBoxTest, APickFromTheListRaisesOnChange) {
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

TEST_F(RadioGroupTest, ItemsRunDownTheFirstColumnThenTheNext) {
    group.SetColumns(2);
    EXPECT_EQ(Button(0)->x(), Button(2)->x());
    EXPECT_LT(Button(0)->y(), Button(1)->y());
    EXPECT_LT(Button(2)->x(), Button(3)->x());
    EXPECT_EQ(Button(0)->y(), Button(3)->y());
    group.SetColumns(1);
    EXPECT_EQ(Button(0)->x(), Button(5)->x());
}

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
        gauge.SetProgress(c.progress);
        EXPECT_EQ(gauge.Progress(), c.stored);
        EXPECT_EQ(gauge.PercentDone(), c.percent);
    }
    TForm form("Form");
    TGauge gauge("Gauge1", &form);
    gauge.SetProgress(80);
    gauge.SetMaxValue(50);
    EXPECT_EQ(gauge.Progress(), 50);
    EXPECT_EQ(gauge.PercentDone(), 100);
}

TEST(Gauge, RepaintsAtOnceOnlyWhenThePercentChanges) {
    ShownForm shown;
    TGauge gauge("Gauge1", &shown.form);
    gauge.SetBounds(16, 8, 425, 33);
    gauge.SetMaxValue(300);
    PumpFor(30ms);
    EventCounter paints(gauge.Widget(), {QEvent::Paint});
    gauge.SetProgress(255);  // no message processing in between, as in the transfer
    EXPECT_EQ(paints.count, 1);
    gauge.SetProgress(257);  // still 85 %
    PumpFor(30ms);
    EXPECT_EQ(paints.count, 1);
}

TEST(Gauge, DrawsTheBarInForeColorOnBackColor) {
    TForm form("Form");
    TGauge gauge("Gauge1", &form);
    gauge.SetBounds(0, 0, 200, 30);
    gauge.SetForeColor(clBlue);
    gauge.SetBackColor(clWhite);
    gauge.SetProgress(50);
    const QImage image = gauge.Widget()->grab().toImage();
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
    EXPECT_EQ(animate.Widget()->geometry(), QRect(488, 218, 32, 32));
    PumpFor(300ms);
    EXPECT_EQ(animate.Frame(), 1);  // not active yet

    animate.SetActive(true);
    std::set<int> seen;
    EXPECT_TRUE(PumpUntil([&] {
        seen.insert(animate.Frame());
        return seen.size() == 8;
    }));
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 8);

    animate.SetVisible(false);
    const int frame = animate.Frame();
    PumpFor(400ms);
    EXPECT_EQ(animate.Frame(), frame);
}

}  // namespace
}  // namespace toolkit
