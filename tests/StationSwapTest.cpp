// Units swapped in a fixture as fast as an operator's hands go, played by the
// simulated reader against the real program: a unit leaves by falling
// silent (its adapter stays in the fixture) or with its device (the adapter
// travels with it), for a gap of its length, and the next one arrives. Every
// swap of 0.7 s or more is seen and its unit flashed once; a unit that stays
// in the fixture is never flashed twice, not even when it misses a probe;
// and a unit that arrives is in its boot loader a moment later.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/ReaderSim.h"
#include "sim/UnitPlayer.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"
#include "tests/support/Observed.h"
#include "tests/support/TestBuild.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::CountOf;
using testsupport::ReadFile;

// At real speed: a faster clock would shorten the fixture's own waits that
// tell a swap (an earlier station saw a silent swap after two probes of a
// second each, which a scaled clock makes 0.6 s).
constexpr int kTimerScale = 1;
// What a loaded machine may add to a unit's way from its arrival to its boot
// loader (the benchmark judges the 0.3 s of it on a quiet one).
// Under the sanitizers the program itself runs several times slower (seen:
// 1.25 s beside the whole suite), so there the bound only catches a swap
// that waits for a timer it should not.
#ifdef __SANITIZE_ADDRESS__
constexpr auto kArrivalToBootLoader = 300ms + 8 * testsupport::kSlack;
#else
constexpr auto kArrivalToBootLoader = 300ms + 2 * testsupport::kSlack;
#endif

// What the reader saw, for a failure's message.
std::string Requests(const sim::ReaderSim& reader) {
    std::string text = "the reader's requests:";
    for (const sim::Exchange& e : reader.Exchanges()) text += " " + std::to_string(static_cast<int>(e.request));
    return text + "\n";
}

struct Swap {
    std::chrono::milliseconds gap;
    bool silent;       // left by falling silent, else with its device
    bool mustBeSeen;   // long enough for the station to tell it from a missed answer
};

void PrintTo(const Swap& s, std::ostream* os) { *os << s.gap.count() << " ms " << (s.silent ? "silent" : "unplugged"); }

class SwapTest : public ::testing::TestWithParam<Swap> {
protected:
    testsupport::Launch Station() const {
        testsupport::Launch launch = testsupport::TestBuildLaunch(RAVEZO1R_TEST_BUILD_PROGRAM, dir.Path(), kTimerScale);
        launch.args = {"--station", "--port", link, "--file", image};
        launch.output = out;
        return launch;
    }

    testsupport::TempDir dir;
    std::string link = dir.At("fixture");
    std::string image = dir.Write("TVK_swap.bin", testsupport::Pattern(1500, 4));
    std::string out = dir.At("out");
};

TEST_P(SwapTest, ASwapIsSeenOnceAndItsUnitStartsAtOnce) {
    const Swap& swap = GetParam();
    sim::ReaderSim reader;
    reader.Link(link);
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    sim::UnitOptions play;
    play.units = 2;
    play.gap = swap.gap;
    play.silentGap = swap.silent;
    play.log = [&](const std::string& line) {
        if (line.find("arriv") == std::string::npos) return;
        std::lock_guard<std::mutex> lock(mutex);
        arrivals.push_back(Clock::now());
    };
    sim::UnitPlayer units(reader, play);
    testsupport::Program tool(Station());
    if (swap.mustBeSeen) {
        ASSERT_TRUE(testsupport::PollUntil([&] { return units.Completed() == 2; }, 40s))
            << Requests(reader) << ReadFile(out);
        EXPECT_EQ(CountOf(reader, sim::Request::Program), 2) << ReadFile(out);
        // The second unit's way from its arrival to its boot loader.
        Clock::time_point arrived;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ASSERT_FALSE(arrivals.empty());
            arrived = arrivals.back();
        }
        std::optional<Clock::time_point> bootLoader;
        for (const sim::Exchange& e : reader.Exchanges())
            if (e.request == sim::Request::BootLoader && e.at > arrived && !bootLoader) bootLoader = e.at;
        ASSERT_TRUE(bootLoader);
        EXPECT_LT(*bootLoader - arrived, kArrivalToBootLoader);
    } else {
        // Too short to tell from a missed answer: never a unit flashed twice.
        ASSERT_TRUE(testsupport::PollUntil([&] { return units.Completed() >= 1; }, 40s))
            << Requests(reader) << ReadFile(out);
        std::this_thread::sleep_for(swap.gap + 2s);
        EXPECT_LE(CountOf(reader, sim::Request::Program), 2) << ReadFile(out);
    }
    tool.Signal(SIGTERM);
    EXPECT_TRUE(tool.Wait(20s).has_value());
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwapTest,
                         ::testing::Values(Swap{300ms, true, false}, Swap{300ms, false, true}, Swap{700ms, true, true},
                                           Swap{700ms, false, true}, Swap{1000ms, true, true},
                                           Swap{1000ms, false, true}, Swap{1500ms, true, true},
                                           Swap{1500ms, false, true}, Swap{3000ms, true, true},
                                           Swap{3000ms, false, true}),
                         [](const ::testing::TestParamInfo<Swap>& row) {
                             return std::to_string(row.param.gap.count()) + "ms_" +
                                    (row.param.silent ? "silent" : "unplugged");
                         });

// A unit left in the fixture that misses a probe now and then (a late
// answer, noise) is still the same unit: it is never flashed again.
TEST(StationSwapTest, AUnitThatStaysIsNeverFlashedAgain) {
    testsupport::TempDir dir;
    sim::ReaderSim reader;
    reader.Link(dir.At("fixture"));
    testsupport::Launch launch = testsupport::TestBuildLaunch(RAVEZO1R_TEST_BUILD_PROGRAM, dir.Path(), kTimerScale);
    launch.args = {"--station", "--port", dir.At("fixture"), "--file",
                   dir.Write("TVK_stay.bin", testsupport::Pattern(1500, 6))};
    launch.output = dir.At("out");
    testsupport::Program tool(launch);
    ASSERT_TRUE(testsupport::PollUntil([&] { return CountOf(reader, sim::Request::AppMode) >= 1; }, 30s))
        << ReadFile(dir.At("out"));
    for (int miss = 0; miss < 4; ++miss) {
        std::this_thread::sleep_for(700ms);
        reader.Set(sim::Request::Probe, testsupport::Silence());  // a probe or two unanswered
        std::this_thread::sleep_for(150ms);
        reader.ResetBehaviours();
    }
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(CountOf(reader, sim::Request::Program), 1) << ReadFile(dir.At("out"));
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(20s), 0) << ReadFile(dir.At("out"));
}

}  // namespace
