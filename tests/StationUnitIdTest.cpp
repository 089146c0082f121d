// Units named as the real program names them, against simulated readers:
// a scan goes to the fixture whose unit has waited longest, one made before
// any unit waits is kept for the next, a unit passed already is refused, and
// each record says which unit, fixture, job and operator it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QJsonObject>
#include <csignal>
#include <map>
#include <memory>

#include "sim/ReaderSim.h"
#include "tests/core/TestCore.h"
#include "tests/support/InputPipe.h"
#include "tests/support/Observed.h"
#include "tests/support/RecordSchema.h"
#include "tests/support/TestBuild.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LinesWith;
using testsupport::ReadFile;

constexpr int kTimerScale = 20;

class StationUnitIdTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(input_.ReadEnd(), 0); }
    std::string Link(int n) const { return dir.At("fixture") + std::to_string(n); }
    std::unique_ptr<sim::ReaderSim> Plug(int n) const {
        auto reader = std::make_unique<sim::ReaderSim>();
        reader->Link(Link(n));
        return reader;
    }
    testsupport::Launch Station(int fixtures, std::vector<std::string> extra) {
        testsupport::Launch launch = testsupport::TestBuildLaunch(RAVEZO1R_TEST_BUILD_PROGRAM, dir.Path(), kTimerScale);
        launch.args = {"--station", "--file", image, "--record", record};
        for (int n = 1; n <= fixtures; ++n) launch.args.insert(launch.args.end(), {"--port", Link(n)});
        launch.args.insert(launch.args.end(), extra.begin(), extra.end());
        launch.output = out;
        launch.in = input_.ReadEnd();
        return launch;
    }
    void Type(const std::string& line) { ASSERT_TRUE(input_.Type(line)); }
    std::size_t Said(const std::string& what) const { return LinesWith(ReadFile(out), what).size(); }
    std::size_t Said(int n, const std::string& what) const { return Said("[" + Link(n) + "] " + what); }
    std::vector<QJsonObject> Units() const { return testsupport::UnitRecords(record); }

    testsupport::InputPipe input_;
    testsupport::TempDir dir;
    const std::vector<std::uint8_t> bytes = testsupport::Pattern(1500, 7);
    std::string image = dir.Write("TVK_units.bin", bytes);
    std::string out = dir.At("out");
    std::string record = dir.At("units.jsonl");
};

TEST_F(StationUnitIdTest, EachScanGoesToTheUnitThatWaitedLongestAndATwiceFlashedUnitIsRefused) {
    testsupport::Program tool(Station(2, {"--unit-id", "scan", "--operator", "Ana"}));
    // A scan before any unit waits is kept for the next one found.
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "waiting for a unit") >= 1; }, 30s)) << ReadFile(out);
    Type("SN-100\n");
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said("SN-100 kept for the next unit") >= 1; }, 20s)) << ReadFile(out);
    auto second = Plug(2);
    ASSERT_TRUE(testsupport::PollUntil([&] { return testsupport::CountOf(*second, sim::Request::AppMode) >= 1; }, 30s))
        << ReadFile(out);

    // Two units waiting: the first scan is the first found's, the next the other's.
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(2, "remove the unit") >= 1; }, 20s)) << ReadFile(out);
    second.reset();  // taken out
    auto first = Plug(1);
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "scan the unit") >= 1; }, 30s)) << ReadFile(out);
    second = Plug(2);
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(2, "scan the unit") >= 2; }, 30s)) << ReadFile(out);
    EXPECT_EQ(testsupport::CountOf(*first, sim::Request::Erase), 0) << "nothing flashed before its scan";
    // A unit passed already, and a scan that is no identity, are refused.
    Type("SN-100\n");
    Type("bad\x1b[31mscan\n");
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said("scan refused: ") >= 2; }, 20s)) << ReadFile(out);
    EXPECT_EQ(Said("scan refused: SN-100 passed already"), 1u) << ReadFile(out);
    Type("SN-101\nSN-102\n");
    ASSERT_TRUE(testsupport::PollUntil(
        [&] {
            return testsupport::CountOf(*first, sim::Request::AppMode) >= 1 &&
                   testsupport::CountOf(*second, sim::Request::AppMode) >= 1 && Units().size() >= 3;
        },
        30s))
        << ReadFile(out);
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Wait(20s), 0) << ReadFile(out);

    const std::vector<QJsonObject> units = Units();
    ASSERT_EQ(units.size(), 3u) << ReadFile(record);
    std::map<std::string, std::string> portOf;  // unit: the port that flashed it
    for (const QJsonObject& unit : units) {
        SCOPED_TRACE(unit["unit"].toString().toStdString());
        portOf[unit["unit"].toString().toStdString()] = unit["port"].toString().toStdString();
        EXPECT_EQ(unit["result"].toString(), "complete");
        EXPECT_EQ(unit["operator"].toString(), "Ana");
        EXPECT_EQ(unit["record_id"].toString().size(), 36u);
    }
    EXPECT_EQ(portOf, (std::map<std::string, std::string>{{"SN-100", Link(2)}, {"SN-101", Link(1)}, {"SN-102", Link(2)}}));
    EXPECT_NE(units[0]["record_id"], units[1]["record_id"]);
    EXPECT_EQ(testsupport::RecordProblems(record), "");
}

}  // namespace
