// The station's waits on one port, in-process against the simulated reader
// with scaled timers: a unit is waited for with the port open and "m" once a
// probe interval, a missing device without an error box, and a unit has left
// when its device disappears or two probes go unanswered.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "form/RAVezo1rU.h"
#include "protocol/Timeouts.h"
#include "station/port/PortLoop.h"
#include "sim/ReaderSim.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"
#include "tests/support/Observed.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using protocol::kDeviceLookInterval;
using protocol::kLeaveProbeInterval;
using protocol::kLeftAfterSilence;
using protocol::kUnitProbeInterval;
using station::wire::FixtureState;

// What the loop tells of its fixture, handed to the test's own hooks.
struct LoopClient final : station::port::PortLoopClient {
    std::function<void(bool present)> onDevice;
    std::function<void(FixtureState state, const std::string& text)> onState;
    void FixtureChanged(FixtureState state, const std::string& text, const std::vector<std::string>&,
                        const std::string&) override {
        if (onState) onState(state, text);
    }
    void DeviceSeen(bool present) override {
        if (onDevice) onDevice(present);
    }
    void UnitStarting(const station::wire::Go&) override {}
};

// Opens of a device node, counted by inotify: the station must not open
// its port once a probe.
class OpenCounter {
public:
    explicit OpenCounter(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenCounter() { ::close(fd_); }
    int Opens() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->mask & IN_OPEN) ++opens_;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return opens_;
    }

private:
    int fd_;
    int opens_ = 0;
};

class PortLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::App();
        dialogs = &testsupport::FreshDialogs();
        link = dir.At("reader");
        form = std::make_unique<TForm1>();
        form->Comm1.SetDeviceName(link);
        loop = std::make_unique<station::port::PortLoop>(*form, client);
    }
    void TearDown() override {
        if (helper.joinable()) helper.join();
        loop.reset();
        form.reset();
    }
    std::unique_ptr<sim::ReaderSim> Plug() {
        auto reader = std::make_unique<sim::ReaderSim>();
        reader->Link(link);
        return reader;
    }
    static std::vector<Clock::time_point> ProbeTimes(const sim::ReaderSim& reader) {
        std::vector<Clock::time_point> times;
        for (const sim::RxByte& b : reader.Received())
            if (b.value == 'm') times.push_back(b.at);
        return times;
    }

    testsupport::ScaledTimers scale{4};
    testsupport::TempDir dir;
    std::string link;
    toolkit::ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;
    LoopClient client;
    std::unique_ptr<station::port::PortLoop> loop;
    std::thread helper;
};

// No device at first, then a unit that keeps quiet for three probes: the
// station looks for the device without an error box, then probes once an
// interval on one open of the port, and closes it for "Auto Run" at "^".
TEST_F(PortLoopTest, WaitsForTheDeviceThenForTheAnswer) {
    std::unique_ptr<sim::ReaderSim> reader;
    std::atomic<bool> plugged{false};
    std::vector<bool> seen;
    std::atomic<bool> missingSeen{false};
    client.onDevice = [&](bool present) {
        seen.push_back(present);
        if (!present) missingSeen = true;
    };
    helper = std::thread([&] {
        // Plugged in once the loop has found no device.
        testsupport::PollUntil([&] { return missingSeen.load(); }, 30s);
        auto r = std::make_unique<sim::ReaderSim>();
        r->Set(sim::Request::Probe, testsupport::Silence());
        r->Link(link);
        reader = std::move(r);
        plugged = true;
        reader->WaitForBytes(3, 10s);
        reader->ResetBehaviours();
    });
    loop->WaitForDevice();
    ASSERT_TRUE(plugged);  // the device was waited for
    OpenCounter opens(reader->SlavePath());
    ASSERT_TRUE(loop->WaitForUnit());
    helper.join();

    EXPECT_TRUE(dialogs->Boxes().empty());
    EXPECT_FALSE(form->Comm1.Enabled());
    EXPECT_EQ(opens.Opens(), 1);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    const auto probes = ProbeTimes(*reader);
    ASSERT_GE(probes.size(), 4u);
    const auto interval = scale.Scaled(kUnitProbeInterval, protocol::kUnitProbeIntervalFloor);
    for (std::size_t i = 1; i < probes.size(); ++i)
        // A loaded machine may fire one tick late (and the next one early).
        EXPECT_TRUE(testsupport::TookAbout(probes[i] - probes[i - 1], interval, testsupport::kSlack,
                                           2 * testsupport::kSlack))
            << "probe " << i;
    for (std::uint8_t b : reader->ReceivedBytes()) EXPECT_EQ(b, 'm');
}

// After a download, three ways a unit can go on: it stays (answers), it
// goes quiet, or its device disappears. It has left only in the last two,
// after two unanswered probes or at once.
TEST_F(PortLoopTest, AUnitHasLeftWhenSilentOrGone) {
    enum class Leave { Silent, Unplug };
    const struct {
        Leave how;
        std::chrono::milliseconds within;  // after the change
    } cases[] = {
        {Leave::Silent, kLeftAfterSilence + 2 * kLeaveProbeInterval},
        {Leave::Unplug, 2 * kLeaveProbeInterval + kDeviceLookInterval},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how == Leave::Silent ? "silent" : "unplugged");
        auto reader = Plug();
        std::atomic<Clock::time_point::rep> changed{0};
        helper = std::thread([&] {
            // Three answered probes first.
            testsupport::PollUntil([&] { return testsupport::CountOf(*reader, sim::Request::Probe) >= 3; }, 30s);
            if (c.how == Leave::Silent)
                reader->Set(sim::Request::Probe, testsupport::Silence());
            else
                reader->HangUp();
            changed = Clock::now().time_since_epoch().count();
        });
        ASSERT_TRUE(loop->WaitUntilGone());
        const auto left = Clock::now();
        helper.join();
        ASSERT_NE(changed.load(), 0) << "left while the unit still answered";
        const Clock::time_point at{Clock::duration(changed.load())};
        EXPECT_LT(left - at, c.within + 2 * testsupport::kSlack);
        EXPECT_TRUE(dialogs->Boxes().empty()) << dialogs->Boxes().front().text;
        form->Comm1.Close();
    }
}

// A device that is there but does not open (here no serial port at all) is
// a port error with its reason, tried again every second without an error
// box; the fixture goes on as soon as the port opens.
TEST_F(PortLoopTest, APortThatDoesNotOpenIsAPortErrorUntilItDoes) {
    dir.Write("reader", std::vector<std::uint8_t>{1, 2, 3});
    std::atomic<int> tries{0};
    std::vector<std::pair<FixtureState, std::string>> states;
    client.onState = [&](FixtureState state, const std::string& text) {
        states.emplace_back(state, text);
        if (state == FixtureState::PortError) ++tries;
    };
    std::unique_ptr<sim::ReaderSim> reader;
    helper = std::thread([&] {
        while (tries < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto r = std::make_unique<sim::ReaderSim>();
        r->Link(link);
        reader = std::move(r);
    });
    ASSERT_TRUE(loop->WaitForUnit());
    helper.join();
    EXPECT_TRUE(dialogs->Boxes().empty());
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front().first, FixtureState::PortError);
    EXPECT_FALSE(states.front().second.empty());
    EXPECT_EQ(states.back().first, FixtureState::Waiting);
    EXPECT_FALSE(form->Comm1.Enabled());
}

}  // namespace
