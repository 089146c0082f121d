/*
 * Keeps the one toolkit application of the test process and builds the waits on it. App() makes it
 * on first use, and the dialog helpers and RunUntil() go through App(), so none of them needs an
 * earlier call. RunUntil() turns the event loop while it waits, RunFor() is the same wait with a
 * condition that is never met, and PollUntil() only sleeps between looks.
 */
#include "tests/core/TestApp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <thread>

#include "toolkit/Timer.h"

namespace testsupport {
namespace {

// Returns the pointer by reference, so that App() can fill it and TearDown() can empty it.
std::unique_ptr<toolkit::TApplication>& TheApplication() {
    static std::unique_ptr<toolkit::TApplication> application;
    return application;
}

// The application is made before the first test, so that a suite may use
// toolkit::Application() at once, and goes when the tests are done, before
// the exit handlers: destroyed among them, it outlived statics of Qt's own
// that its input devices still need, and the process crashed on its way out.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { App(); }
    void TearDown() override { TheApplication().reset(); }
};

// GoogleTest owns the environment once it is added. The constant is there for its initialiser,
// which registers the environment before main() runs the tests.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

toolkit::TApplication& App() {
    // Static, because Qt's application classes go on referring to argc and argv for as long as
    // they live.
    static int argc = 1;
    static char name[] = "ravezo1r-test";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<toolkit::TApplication>& application = TheApplication();
    if (!application) {
        application = std::make_unique<toolkit::TApplication>(argc, argv);
        application->SetTitle(kApplicationTitle);
        application->SetDialogs(std::make_unique<toolkit::ScriptedDialogs>());
    }
    return *application;
}

toolkit::ScriptedDialogs& Dialogs() { return dynamic_cast<toolkit::ScriptedDialogs&>(App().Dialogs()); }

toolkit::ScriptedDialogs& FreshDialogs() {
    auto dialogs = std::make_unique<toolkit::ScriptedDialogs>();
    // Taken before the move, which leaves `dialogs` null.
    toolkit::ScriptedDialogs& ref = *dialogs;
    App().SetDialogs(std::move(dialogs));
    return ref;
}

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    App();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A tick makes sure the blocking wait below wakes up to look at the clock.
    QTimer tick;
    tick.start(5);
    for (;;) {
        if (done()) return true;
        // Asked once more, since done() may have come true between the look above and the
        // deadline.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void RunFor(std::chrono::milliseconds duration) {
    RunUntil([] { return false; }, duration);
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

::testing::AssertionResult TookAbout(std::chrono::duration<double> elapsed, std::chrono::milliseconds expected,
                                     std::chrono::milliseconds below, std::chrono::milliseconds above) {
    // With the default slack, 1000 ms expected allows 0.75 to 1.25 s. An expected 100 ms gives a
    // low of -0.15 s, so then only the upper bound counts.
    const std::chrono::duration<double> low = expected - below;
    const std::chrono::duration<double> high = expected + above;
    if (elapsed >= low && elapsed <= high) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "took " << elapsed.count() << " s, not " << low.count() << " ... "
                                         << high.count() << " s";
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

ScaledTimers::ScaledTimers(int divisor) : divisor_(divisor) { toolkit::SetTimerScale(divisor); }
// Goes back to 1 and not to an earlier scale, so the lifetimes of two of these must not overlap.
ScaledTimers::~ScaledTimers() { toolkit::SetTimerScale(1); }

std::chrono::milliseconds ScaledTimers::Scaled(std::chrono::milliseconds real,
                                               std::chrono::milliseconds shortest) const {
    return toolkit::ScaledInterval(real, shortest);
}

std::chrono::microseconds InTime(std::chrono::milliseconds limit) {
    // A limit of 1000 ms gives 750 ms; one of 200 ms gives 0, not -50.
    return std::max(std::chrono::milliseconds(0), limit - kSlack);
}

std::chrono::microseconds TooLate(std::chrono::milliseconds limit) { return limit + kSlack; }

}  // namespace testsupport
