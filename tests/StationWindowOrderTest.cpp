// A job's order and lock-outs in the station window, as an operator sees
// them: the job's figures from its record file beside those since Start
// (kept across Stop and Start), a tile locked out after failing units with
// its reasons and a Release button that asks for the technician, and an
// order that completes saying so on every tile and in the header.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <csignal>
#include <memory>
#include <sstream>

#include "sim/ReaderSim.h"
#include "station/Supervisor.h"
#include "station/window/FixtureTile.h"
#include "station/window/StationWindow.h"
#include "station/window/TileGrid.h"
#include "tests/StationWindowFixture.h"
#include "tests/core/TestCore.h"
#include "tests/support/Observed.h"
#include "tests/support/RecordSchema.h"

namespace {

using namespace std::chrono_literals;
using station::window::FixtureTile;
using stationwindowtest::Str;
using testsupport::ReadFile;

constexpr auto kUnitLimit = 60s;
const std::string kJobSha256(64, 'a');

class StationWindowOrderTest : public stationwindowtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window->AskTechnician = [this](std::size_t) -> std::optional<QString> { return technician; };
        window->resize(1024, 768);
    }
    bool Open(std::optional<int> limit, std::optional<int> lockoutAfter) {
        station::window::StationSetup setup;
        setup.job = "TVK order 12";
        setup.options.file = image;
        setup.options.record = record;
        setup.options.verify = true;
        setup.options.ports = {link};
        setup.options.port = link;
        setup.options.jobSha256 = kJobSha256;
        setup.options.limit = limit;
        setup.options.lockoutAfter = lockoutAfter;
        setup.labels = {"left"};
        return window->Open(setup);
    }
    FixtureTile& Tile() const { return WindowTest::Tile(0); }
    std::string Word() const { return Str(Tile().StateWord()->text()); }
    std::string JobLine() const { return window->JobLine()->isVisible() ? Str(window->JobLine()->text()) : ""; }
    std::string Shown() const {
        return Word() + " | " + Str(Tile().Instruction()->text()) + " | " + Str(Tile().Detail()->text()) + " | " +
               JobLine() + " | " + Str(window->Totals()->text());
    }
    bool Until(const std::function<bool()>& done) { return testsupport::RunUntil(done, kUnitLimit); }
    int Records() const { return static_cast<int>(testsupport::UnitRecords(record).size()); }
    // The unit in the fixture taken out and another put in.
    void Swap(sim::ReaderSim& reader) {
        reader.HangUp();
        ASSERT_TRUE(Until([&] { return window->Station()->Model().Fixtures()[0].state != station::wire::FixtureState::Remove; }))
            << Shown();
        reader.NewUnit();
        reader.Replug();
    }

    std::string image = dir.Write("TVK_order.bin", bytes);
    std::string record = dir.At("units.jsonl");
    std::string link = dir.At("fixture1");
    std::optional<QString> technician = QString("Ana Tech");
};

TEST_F(StationWindowOrderTest, ALockedOutTileIsReleasedByItsTechnicianAndTheJobsFiguresOutliveStop) {
    // The job ran before: one unit passed, one failed; another job's line is not its.
    const std::string other(64, 'b');
    dir.WriteText("units.jsonl",
                  R"({"result":"complete","job_sha256":")" + kJobSha256 + "\"}\n" + R"({"result":"failed","job_sha256":")" +
                      kJobSha256 + "\"}\n" + R"({"result":"complete","job_sha256":")" + other + "\"}\n");
    sim::ReaderSim reader;
    reader.Link(link);
    sim::Behaviour wrong;
    wrong.storeWrong = true;
    reader.Set(sim::Request::Block, wrong);
    ASSERT_TRUE(Open(std::nullopt, 2)) << errors.size();
    EXPECT_EQ(JobLine(), "job: units 2  passed 1  failed 1  yield 50.0 %");

    window->StartButton()->click();
    ASSERT_TRUE(Until([&] { return Records() == 4; })) << Shown();
    Swap(reader);
    ASSERT_TRUE(Until([&] { return Records() == 5 && Word() == "LOCKED OUT"; })) << Shown();
    EXPECT_TRUE(Tile().ReleaseButton()->isVisible());
    EXPECT_NE(Str(Tile().Detail()->text()).find("verify: Checksum mismatch"), std::string::npos) << Shown();
    EXPECT_EQ(JobLine(), "job: units 4  passed 1  failed 3  yield 25.0 %");
    // Taken out and a good unit put in: the fixture takes none while locked out.
    reader.ResetBehaviours();
    Swap(reader);
    testsupport::RunUntil([] { return false; }, 1500ms);
    EXPECT_EQ(Records(), 5) << "locked out: no unit taken\n" << Shown();
    EXPECT_EQ(Word(), "LOCKED OUT");

    // A cancelled name releases nothing; a name does.
    technician.reset();
    Tile().ReleaseButton()->click();
    EXPECT_EQ(Word(), "LOCKED OUT");
    technician = QString("Ana Tech");
    Tile().ReleaseButton()->click();
    EXPECT_FALSE(Tile().ReleaseButton()->isVisible());
    ASSERT_TRUE(Until([&] { return Records() == 6 && Word() == "PASS"; })) << Shown();
    EXPECT_EQ(JobLine(), "job: units 5  passed 2  failed 3  yield 40.0 %");

    window->StopButton()->click();
    ASSERT_TRUE(Until([&] { return window->ExitCode().has_value(); })) << Shown();
    window->StartButton()->click();
    ASSERT_TRUE(window->Running());
    EXPECT_EQ(JobLine(), "job: units 5  passed 2  failed 3  yield 40.0 %") << "the job's figures outlive Stop and Start";
    EXPECT_EQ(Str(window->Totals()->text()).rfind("units 0 ", 0), 0u) << Shown();
    const std::vector<std::string> releases = testsupport::LinesWith(ReadFile(record), "\"release\":true");
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_NE(releases[0].find("\"by\":\"Ana Tech\""), std::string::npos) << releases[0];
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(StationWindowOrderTest, ACompleteOrderSaysSoOnEveryTileAndInTheHeaderAndStartsNoMore) {
    sim::ReaderSim reader;
    reader.Link(link);
    ASSERT_TRUE(Open(1, std::nullopt));
    EXPECT_NE(JobLine().find("order 0 of 1"), std::string::npos) << Shown();
    window->StartButton()->click();
    // The order's one unit passed: the station finishes by itself.
    ASSERT_TRUE(Until([&] { return window->ExitCode().has_value(); })) << Shown();
    EXPECT_EQ(Word(), "ORDER COMPLETE") << Shown();
    EXPECT_EQ(JobLine().rfind("ORDER COMPLETE 1 of 1", 0), 0u) << Shown();
    EXPECT_FALSE(window->StartButton()->isEnabled());
    EXPECT_EQ(Records(), 1);
    EXPECT_EQ(testsupport::RecordProblems(record), "");
}

}  // namespace
