// The toolkit on Qt's offscreen platform: the error box, the timer rules,
// colours and fonts, forms and control lifetimes.
#include <optional>

#include "tests/ToolkitFixture.h"

namespace toolkit {
namespace {

using namespace toolkit::fixture;

// --- The error box --------------------------------------------------------

TEST(ErrorBoxText, AddsAFullStopOnlyAfterBytesThatSortAfterIt) {
    // Only the last byte decides. '/' is 0x2F, one above '.' (0x2E), and gets a stop; '.' itself
    // and a blank (0x20) do not. As a signed char, 0xE9 would be negative and sort before '.', so
    // that row fails if the comparison is signed. An empty message has no last byte and stays
    // empty.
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

// Dispatch has to catch both the toolkit's own exception and a plain standard one, and hand each
// to the scripted dialogs as a single box.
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
        Dialogs().Clear();
        // Stays false only if the throw really left the handler; a raise that returned normally
        // would set it.
        bool after = false;
        Application().Dispatch([&] {
            c.raise();
            after = true;
        });
        EXPECT_FALSE(after);
        // An assertion that ends the test, since front() on an empty list is undefined.
        ASSERT_EQ(Dialogs().Boxes().size(), 1u);
        const MessageBoxRequest& box = Dialogs().Boxes().front();
        EXPECT_EQ(box.caption, kApplicationTitle);
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.icon, TMsgIcon::Stop);
        EXPECT_EQ(box.buttons, TMsgButtons::Ok);
    }
    // The last case left its box behind, so without this the check that a clean handler shows none
    // would fail.
    Dialogs().Clear();
    Application().Dispatch([] {});
    EXPECT_TRUE(Dialogs().Boxes().empty());
}

// --- Timers ---------------------------------------------------------------

// Three one-shot uses of periodic timers that record the order they fire in.
// Timers fire only while messages are processed, so sleeping between steps
// only ever widens the gaps the orderings below depend on.
struct TimerRace {
    // Each handler holds the address of this object and of one entry in it, so a race must stay
    // where it was built and not be copied or moved.
    TimerRace() {
        for (auto* entry : {&a, &b, &reference}) {
            entry->timer.SetInterval(200);
            entry->timer.OnTimer = [this, entry] {
                // Switching off first makes the periodic timer a one-shot, so each name enters the
                // order once and three names mean that all have fired.
                entry->timer.SetEnabled(false);
                order.push_back(entry->name);
            };
        }
    }
    std::vector<std::string> Run() {
        // The result of the wait is not looked at: after a timeout the order is short and the
        // caller's comparison fails.
        RunUntil([this] { return order.size() == 3; });
        return order;
    }
    struct Entry {
        std::string name;
        TTimer timer;
    };
    Entry a{"a", {}}, b{"b", {}}, reference{"reference", {}};
    std::vector<std::string> order;
};

// Counted from the start, a is due at 200 ms, the reference at 100 + 200 = 300 and b, restarted at
// 120, at 320. Had enabling a again restarted it, it would also be due at 320 and come after the
// reference.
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

// Here a keeps its 200 ms and the reference is due at 300. Restarted at 120 with 190, b is due at
// 310; if it kept its old starting point it would be due at 190 and come first.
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
    // Three intervals long, so a timer that started out enabled would have fired by now.
    RunFor(150ms);
    EXPECT_EQ(fired, 0);

    timer.SetEnabled(true);
    EXPECT_TRUE(RunUntil([&] { return fired >= 3; }));
    timer.SetEnabled(false);
    // Taken after switching off, so firings before that do not count; the 200 ms that follow leave
    // room for four more at this interval.
    const int whenDisabled = fired;
    RunFor(200ms);
    EXPECT_EQ(fired, whenDisabled);
}

// The scale is the suites' way to run long waits fast; a scaled wait must
// still be long enough for a loaded machine to keep to it.
TEST(Timer, TheScaleDividesAnIntervalButNeverBelowTheShortestScaledOne) {
    // The scale is shared by every timer, and the ASSERT_TRUE below can leave the test early; the
    // destructor puts it back to 1 on each way out.
    struct ScaleGuard {
        ~ScaleGuard() { SetTimerScale(1); }
    } guard;
    struct Case {
        int scale;
        int interval;
        int waits;
        // Rows that give only three values take the default shortest wait, and line up with the
        // one-argument call checked in the loop.
        std::chrono::milliseconds shortest = kShortestScaledInterval;
    };
    // The wait is the interval divided by the scale, raised to the shortest, but never longer than
    // the interval itself. At scale 40, 20000 gives 500, while 1000 gives 25 and is raised to 300.
    // An interval of 299 is already below the shortest and stays 299; likewise 50 with a shortest
    // of 100 stays 50.
    const Case cases[] = {
        {1, 20000, 20000}, {1, 50, 50},    {40, 20000, 500}, {40, 12000, 300}, {40, 1000, 300},
        {40, 300, 300},    {40, 299, 299}, {40, 20, 20},     {2, 1000, 500},   {2, 500, 300},
        // A shortest of the timer's own, for a wait that nothing races.
        {40, 2000, 50, 0ms}, {40, 2000, 100, 100ms}, {40, 50, 50, 100ms}, {1, 2000, 2000, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << " ms at scale " << c.scale << ", shortest "
                                        << c.shortest.count() << " ms");
        SetTimerScale(c.scale);
        EXPECT_EQ(ScaledInterval(c.interval, c.shortest), c.waits);
        EXPECT_EQ(ScaledInterval(std::chrono::milliseconds(c.interval), c.shortest), std::chrono::milliseconds(c.waits));
        // The call without a shortest can only agree with rows that use the default one.
        if (c.shortest == kShortestScaledInterval) {
            EXPECT_EQ(ScaledInterval(c.interval), c.waits);
        }
    }

    // What a timer really waits: a second at scale 40 is 300 ms, not 25;
    // with a shortest of its own of a second, two seconds are one.
    SetTimerScale(40);
    const struct {
        int interval;
        // Empty means that the timer is set through the one-argument SetInterval, which must apply
        // the default shortest by itself.
        std::optional<std::chrono::milliseconds> shortest;
        std::chrono::milliseconds waits;
    } timers[] = {{1000, std::nullopt, kShortestScaledInterval}, {2000, 1000ms, 1000ms}};
    for (const auto& t : timers) {
        TTimer timer;
        bool fired = false;
        timer.OnTimer = [&] {
            timer.SetEnabled(false);
            fired = true;
        };
        if (t.shortest)
            timer.SetInterval(t.interval, *t.shortest);
        else
            timer.SetInterval(t.interval);
        const auto start = Clock::now();
        timer.SetEnabled(true);
        ASSERT_TRUE(RunUntil([&] { return fired; }));
        const auto waited = Clock::now() - start;
        // The bounds tell the right wait from the wrong ones. For the first timer they are 50 to
        // 800 ms, which shuts out both the bare quotient of 25 and the unscaled 1000; for the
        // second they are 750 to 1500, which shuts out 50 and 2000.
        EXPECT_GE(waited, t.waits - 250ms);
        EXPECT_LE(waited, t.waits + 500ms);  // a loaded machine fires it late, never early
    }
}

TEST(Timer, AnErrorInItsHandlerShowsTheErrorBox) {
    Dialogs().Clear();
    TTimer timer;
    timer.SetInterval(20);
    timer.OnTimer = [&] {
        // Switched off before the throw, as nothing after the throw runs and the timer would
        // otherwise go on firing and raise a box each time.
        timer.SetEnabled(false);
        throw Exception("Timer failed");
    };
    timer.SetEnabled(true);
    ASSERT_TRUE(RunUntil([] { return !Dialogs().Boxes().empty(); }));
    EXPECT_EQ(Dialogs().Boxes().front().text, "Timer failed.");
}

// --- Colours and fonts -----------------------------------------------------

TEST(ToQColor, PutsRedInTheLowByteAndGivesSystemColoursFixedValues) {
    // In 0x00336699 the low byte 0x99 is red, 0x66 green and 0x33 blue, the reverse of the order
    // QColor takes them in. The system colours are compared with constants, so the result must not
    // follow the desktop's palette.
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
    // Which family is right depends on the fonts installed where the test runs, so it is looked up
    // instead of fixed.
    const QString expectedFamily = QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"))
                                       ? QStringLiteral("MS Sans Serif")
                                       : QStringLiteral("DejaVu Sans");
    QFontInfo info(label.Widget()->font());
    EXPECT_EQ(info.family(), expectedFamily);
    EXPECT_EQ(info.pixelSize(), 11);
    EXPECT_FALSE(info.bold());

    label.SetFontHeight(-13);
    label.SetFontBold(true);
    // QFontInfo describes the font it was built from and does not follow the label, so it has to
    // be built again after the changes.
    info = QFontInfo(label.Widget()->font());
    EXPECT_EQ(info.pixelSize(), 13);
    EXPECT_TRUE(info.bold());
    // A positive height is read as points, so it is checked with pointSize() and not in pixels.
    label.SetFontHeight(10);
    EXPECT_EQ(label.Widget()->font().pointSize(), 10);
}

TEST(Label, GrowsToFitItsTextButKeepsLargerBounds) {
    TForm form("Form");
    TLabel caution("Label8", &form);
    caution.SetFontBold(true);
    // The bounds come before the caption, so it is the change of text that has to make the label
    // grow.
    caution.SetBounds(144, 328, 60, 13);
    caution.SetCaption("1. Please close all applictaions.");
    // The text's size depends on the font in use, so the expected bounds are worked out from the
    // hint: expandedTo takes the larger value of each dimension, and a hint of 200 by 12 would
    // give 200 by 13.
    const QSize text = caution.Widget()->sizeHint();
    // Without a text wider than the bounds, the next check would pass even if the label never
    // grew.
    EXPECT_GT(text.width(), 60);
    EXPECT_EQ(caution.Widget()->geometry(), QRect(QPoint(144, 328), text.expandedTo(QSize(60, 13))));
    caution.SetBounds(144, 328, 400, 20);
    EXPECT_EQ(caution.Width(), 400);
}

// --- Forms and control lifetimes ------------------------------------------

TEST(Form, RunsOnFirstActivateOnceAndKeepsTheApplicationTitle) {
    TForm form("Form1");
    // Differs from the title expected below: a form's caption must not reach the window's title.
    form.SetCaption("Tavik f/W download (1c)");
    form.SetBorderless(true);
    form.SetBounds(163, 92, 530, 394);
    form.SetClientSize(530, 394);
    int activations = 0;
    form.OnFirstActivate = [&] { ++activations; };
    form.Show();
    ASSERT_TRUE(RunUntil([&] { return activations > 0; }));

    // Another window takes the activation away, then the form gets it back.
    TForm other("Other");
    other.Show();
    ASSERT_TRUE(RunUntil([&] { return other.Widget()->isActiveWindow(); }));
    QWidget* window = form.Widget();
    window->activateWindow();
    ASSERT_TRUE(RunUntil([&] { return window->isActiveWindow(); }));
    // The form has now been activated twice, and the handler must have run for the first time
    // only.
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(window->windowTitle(), kApplicationTitle);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->geometry(), QRect(163, 92, 530, 394));
    // Equal limits mean that the window cannot be resized by the user.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
}

TEST(Form, CloseHidesTheWindowAndEndsTheApplication) {
    TForm form("Form1");
    form.Show();
    RunFor(20ms);
    form.Close();
    EXPECT_TRUE(form.Closed());
    EXPECT_FALSE(form.Widget()->isVisible());
    EXPECT_TRUE(Application().Terminated());
}

TEST(Controls, AHiddenControlStaysHiddenAndALateOneStillShows) {
    TForm form("Form");
    TLabel hidden("Hidden", &form);
    // Hidden before the form is shown: Qt shows a parent's children along with it except those
    // hidden explicitly, so the control has to pass this on to its widget.
    hidden.SetVisible(false);
    TLabel shown("Shown", &form);
    form.Show();
    RunFor(20ms);
    // Qt leaves a child hidden when it is added to a parent already on screen, so the toolkit has
    // to show this one itself.
    TLabel late("Late", &form);
    EXPECT_FALSE(hidden.Widget()->isVisible());
    EXPECT_TRUE(shown.Widget()->isVisible());
    EXPECT_TRUE(late.Widget()->isVisible());
}

TEST(Controls, SurviveEitherDestructionOrder) {
    auto form = std::make_unique<TForm>("Form");
    auto first = std::make_unique<TComboBox>("ComboBox", form.get());
    auto panel = std::make_unique<TPanel>("Panel", form.get());
    // Sits on the panel, not on the form, so its widget is a grandchild and goes when the form
    // takes the panel's widget down.
    TButton inner("Button", panel.get());
    first.reset();  // the control before its form
    form.reset();   // the form before its controls: their widgets go with it
    EXPECT_EQ(panel->Widget(), nullptr);
    EXPECT_EQ(inner.Widget(), nullptr);
    // The control objects outlive their widgets, so calls on them must cope with a null Widget().
    inner.SetCaption("still safe");
    inner.Click();
    // Left to the end of the scope, the button would go first, being declared last; this destroys
    // the parent control before its child.
    panel.reset();
}

TEST(Panel, AlignedToTheTopSpansItsParent) {
    TForm form("Form");
    form.SetClientSize(530, 394);
    TPanel title("Panel4", &form);
    title.SetAlign(TAlign::Top);
    // Only the height of 25 survives: alignment replaces the position (5, 7) and the width of 100
    // with the parent's top edge and full width.
    title.SetBounds(5, 7, 100, 25);
    EXPECT_EQ(title.Widget()->geometry(), QRect(0, 0, 530, 25));
    form.SetClientSize(600, 394);  // Qt holds the resize back until the form shows
    form.Show();
    EXPECT_EQ(title.Widget()->geometry(), QRect(0, 0, 600, 25));
    // The form is visible now, so the panel must follow at once; no messages are processed before
    // the check.
    form.SetClientSize(640, 394);
    EXPECT_EQ(title.Widget()->geometry(), QRect(0, 0, 640, 25));
}

}  // namespace
}  // namespace toolkit
