// The station supervisor as the operator runs it: the real program (its
// test build, timers scaled) with several --port, one process per port
// against in-process simulated readers, stopped by a signal the way an
// operator stops a station.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "sim/ReaderSim.h"
#include "sim/UnitPlayer.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"
#include "tests/support/Observed.h"
#include "tests/support/TestBuild.h"

namespace {

using namespace std::chrono_literals;

using testsupport::CountOf;
using testsupport::LinesWith;
using testsupport::ReadFile;

// A download's pauses are 300 ms, a probe every 300 ms.
constexpr int kTimerScale = 20;

// The program with its output in a file (not a terminal: the plain lines):
// the test build with its timers scaled, since no check here is of a
// real-time limit.
testsupport::Launch Tool(std::vector<std::string> arguments, const std::string& output, const std::string& home) {
    testsupport::Launch launch =
        testsupport::TestBuildLaunch(RAVEZO1R_TEST_BUILD_PROGRAM, home, kTimerScale);
    launch.args = std::move(arguments);
    launch.output = output;
    return launch;
}

class StationProcessTest : public ::testing::Test {
protected:
    std::string Link(int n) const { return dir.At("reader") + std::to_string(n); }
    std::unique_ptr<sim::ReaderSim> Plug(int n) const {
        auto reader = std::make_unique<sim::ReaderSim>();
        reader->Link(Link(n));
        return reader;
    }
    testsupport::TempDir dir;
    std::string image = dir.Write("TVK_test.bin", testsupport::Pattern(3000, 9));
    std::string out = dir.At("out");
    std::string record = dir.At("record.jsonl");
};

// Three ports at once, one of them missing: the two readers are flashed,
// the missing one ends with its error box, and the run's code is the worst.
TEST_F(StationProcessTest, SeveralPortsRunSideBySide) {
    auto one = Plug(1), two = Plug(2);
    testsupport::Program tool(Tool({"--port", Link(1), "--port", Link(2), "--port", Link(3), "--file", image, "--record",
               record},
              out, dir.Path()));
    ASSERT_EQ(tool.Wait(60s), 3) << ReadFile(out);
    const std::string text = ReadFile(out);
    EXPECT_TRUE(one->Memory() == testsupport::Pattern(3000, 9));
    EXPECT_TRUE(two->Memory() == testsupport::Pattern(3000, 9));
    for (int n : {1, 2}) {
        EXPECT_EQ(LinesWith(text, "[" + Link(n) + "] ok   Download Complete").size(), 1u) << text;
        EXPECT_EQ(LinesWith(text, "[" + Link(n) + "] exit 0").size(), 1u) << text;
    }
    EXPECT_EQ(LinesWith(text, "[" + Link(3) + "] error: ").size(), 1u) << text;
    EXPECT_EQ(LinesWith(text, "[" + Link(3) + "] exit 3").size(), 1u) << text;
    // The names' column is as wide as the longest port: the figures line up.
    EXPECT_TRUE(std::regex_search(text, std::regex("\ntotal {2,}2 {2,}2 {2,}0 {2,}0 {2,}100\\.0 %"))) << text;
    const std::string lines = ReadFile(record);
    EXPECT_EQ(LinesWith(lines, "\"result\":\"complete\"").size(), 2u) << lines;
    const auto summary = LinesWith(lines, "\"summary\":true");
    ASSERT_EQ(summary.size(), 1u) << lines;
    EXPECT_NE(summary[0].find("\"units\":2,\"passed\":2,\"failed\":0"), std::string::npos)
        << summary[0];
    EXPECT_NE(summary[0].find("\"exit\":3,"), std::string::npos) << summary[0];
    EXPECT_EQ(LinesWith(lines, "\"summary\"").size(), 1u)
        << "download lines carry no summary field";
}

// Two ports, each over a unit swap: port 1's unit is unplugged and a fresh
// one plugged in; port 2's unit stays after its download (and is not
// reflashed), then goes quiet and comes back. SIGTERM while both wait for
// their second unit to leave is the normal stop: exit 0, two units a port.
TEST_F(StationProcessTest, TheStationLoopsOverUnitSwapsUntilStopped) {
    auto first = Plug(1), second = Plug(2);
    testsupport::Program tool(Tool(
        {"--station", "--port", Link(1), "--port", Link(2), "--file", image, "--record", record},
        out, dir.Path()));
    const auto appModes = [](const std::unique_ptr<sim::ReaderSim>& r, int n) {
        return [&r, n] { return CountOf(*r, sim::Request::AppMode) >= n; };
    };
    ASSERT_TRUE(testsupport::PollUntil(appModes(first, 1), 30s)) << ReadFile(out);
    ASSERT_TRUE(testsupport::PollUntil(appModes(second, 1), 30s)) << ReadFile(out);

    const auto said = [&](int n, const std::string& what) {
        return LinesWith(ReadFile(out), "[" + Link(n) + "] " + what).size();
    };
    // Unplugged: the link goes with it, and the fixture finds its device gone:
    // it waits for a unit, no error.
    first.reset();
    ASSERT_TRUE(testsupport::PollUntil([&] { return said(1, "waiting for a unit \xE2\x80\x94 no device yet") >= 1; }, 30s))
        << ReadFile(out);
    EXPECT_EQ(said(1, "port error: "), 0u) << ReadFile(out);
    first = Plug(1);

    // Port 2's unit stays after its download: three more probes answered
    // show that the station sees it and still does not flash it again.
    const int probes = CountOf(*second, sim::Request::Probe);
    ASSERT_TRUE(testsupport::PollUntil([&] { return CountOf(*second, sim::Request::Probe) >= probes + 3; }, 30s));
    EXPECT_EQ(CountOf(*second, sim::Request::Program), 1);
    // Then it goes quiet: it has left once the fixture waits for a unit again.
    second->Set(sim::Request::Probe, testsupport::Silence());
    ASSERT_TRUE(testsupport::PollUntil([&] { return said(2, "waiting for a unit") >= 2; }, 30s)) << ReadFile(out);
    second->ResetBehaviours();

    ASSERT_TRUE(testsupport::PollUntil(appModes(first, 1), 30s)) << ReadFile(out);
    ASSERT_TRUE(testsupport::PollUntil(appModes(second, 2), 30s)) << ReadFile(out);
    // Both done with their second unit, which stays: they wait for it to leave.
    ASSERT_TRUE(testsupport::PollUntil([&] { return said(1, "result complete") + said(2, "result complete") == 4; },
                                       20s))
        << ReadFile(out);
    tool.Signal(SIGTERM);
    ASSERT_EQ(tool.Wait(20s), 0) << ReadFile(out);

    const std::string text = ReadFile(out);
    for (int n : {1, 2}) {
        const auto row = LinesWith(text, Link(n) + "     ");
        ASSERT_EQ(row.size(), 1u) << text;
        EXPECT_NE(row[0].find("     2       2       0            0  100.0 %"), std::string::npos) << row[0];
    }
    const std::string lines = ReadFile(record);
    EXPECT_EQ(LinesWith(lines, "\"result\":\"complete\"").size(), 4u) << lines;
    EXPECT_EQ(LinesWith(lines, "\"summary\":true").size(), 1u) << lines;
    EXPECT_EQ(LinesWith(lines, "\"result\":\"interrupted\"").size(), 0u) << lines;
}

// A signal while a download is in flight: that download is recorded as
// "interrupted" and the station ends with 128 + n.
TEST_F(StationProcessTest, AStopMidDownloadIsAnInterruption) {
    auto reader = Plug(1);
    reader->SetBlock(2, testsupport::Silence());
    testsupport::Program tool(Tool({"--station", "--port", Link(1), "--file", image, "--record", record}, out,
              dir.Path()));
    ASSERT_TRUE(testsupport::PollUntil([&] { return CountOf(*reader, sim::Request::Block) >= 3; }, 30s))
        << ReadFile(out);
    tool.Signal(SIGTERM);
    ASSERT_EQ(tool.Wait(20s), 128 + SIGTERM) << ReadFile(out);
    const std::string lines = ReadFile(record);
    EXPECT_EQ(LinesWith(lines, "\"result\":\"interrupted\"").size(), 1u) << lines;
    EXPECT_EQ(LinesWith(lines, "\"summary\":true").size(), 1u) << lines;
}

}  // namespace

namespace {

// The simulated reader plays the units (reader-sim --units): each is flashed
// once, whether it leaves by unplugging or by silence, and the station's
// summary counts them all.
TEST_F(StationProcessTest, UnitsPlayedByTheReaderAreEachFlashedOnce) {
    const struct {
        bool silent;
        int units;
        // A silent unit is seen gone after half a second of probes
        // unanswered: its gap leaves that a second to spare.
        std::chrono::milliseconds gap;
    } cases[] = {{false, 3, 500ms}, {true, 2, 1500ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.silent ? "silent gap" : "unplugged gap");
        auto reader = Plug(1);
        sim::UnitOptions play;
        play.units = c.units;
        play.gap = c.gap;
        play.silentGap = c.silent;
        sim::UnitPlayer units(*reader, play);
        testsupport::Program tool(Tool({"--station", "--port", Link(1), "--file", image}, out, dir.Path()));
        ASSERT_TRUE(testsupport::PollUntil([&] { return units.Completed() == c.units; }, 60s)) << ReadFile(out);
        // The last unit has left: the fixture waits for the next.
        ASSERT_TRUE(testsupport::PollUntil(
            [&] {
                const std::string text = ReadFile(out);
                return LinesWith(text, "result complete").size() == static_cast<std::size_t>(c.units) &&
                       text.rfind("waiting for a unit") > text.rfind("remove the unit\n");
            },
            20s))
            << ReadFile(out);
        tool.Signal(SIGINT);
        ASSERT_EQ(tool.Wait(20s), 0) << ReadFile(out);
        EXPECT_EQ(CountOf(*reader, sim::Request::Program), c.units);
        const auto row = LinesWith(ReadFile(out), Link(1) + "     ");
        ASSERT_EQ(row.size(), 1u) << ReadFile(out);
        EXPECT_NE(row[0].find(std::to_string(c.units) + "       " + std::to_string(c.units) +
                              "       0            0  100.0 %"),
                  std::string::npos)
            << row[0];
    }
}

}  // namespace
