// A job's production order and its lock-outs, as the real program runs
// them against simulated readers: an order that ends at exactly its limit,
// across a stop and a start; a fixture whose units keep failing locked out
// until a technician releases it by name, the others going on, and both in
// the record file and the order file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <memory>
#include <thread>

#include "image/ImageIdentity.h"
#include "sim/ReaderSim.h"
#include "sim/UnitPlayer.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"
#include "tests/support/InputPipe.h"
#include "tests/support/Observed.h"
#include "tests/support/RecordSchema.h"
#include "tests/support/TestBuild.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;

constexpr int kTimerScale = 20;

class StationOrderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(input_.ReadEnd(), 0); }
    std::string Link(int n) const { return dir.At("fixture") + std::to_string(n); }
    // Three fixtures A, B, C and the order's fields.
    std::string Job(const std::string& fields) const {
        std::string text = R"({"name": "TVK order 77", "image": "TVK_order.bin", "sha256": ")" + sha256 +
                           R"(", "record": "units.jsonl", )" + fields + R"(, "fixtures": [)";
        for (int n = 1; n <= 3; ++n)
            text += std::string(n > 1 ? ", " : "") + R"({"port": ")" + Link(n) + R"(", "label": ")" +
                    static_cast<char>('A' + n - 1) + "\"}";
        return dir.WriteText("order.json", text + "]}\n");
    }
    testsupport::Launch Station(const std::string& job, const std::string& output) const {
        testsupport::Launch launch = testsupport::TestBuildLaunch(RAVEZO1R_TEST_BUILD_PROGRAM, dir.Path(), kTimerScale);
        launch.args = {"--job", job};
        launch.output = output;
        launch.in = input_.ReadEnd();
        return launch;
    }
    void Type(const std::string& line) { ASSERT_TRUE(input_.Type(line)); }
    std::vector<QJsonObject> Units() const { return testsupport::UnitRecords(record); }
    int Passed() const {
        int n = 0;
        for (const QJsonObject& u : Units()) n += u["result"].toString() == "complete";
        return n;
    }
    int UnitsOf(const std::string& label) const {
        int n = 0;
        for (const QJsonObject& u : Units()) n += u["label"].toString().toStdString() == label;
        return n;
    }
    // The record file's lines of a kind of their own ("lockout", "release").
    std::vector<QJsonObject> Lines(const char* kind) const {
        std::vector<QJsonObject> lines;
        for (const std::string& line : testsupport::LinesWith(ReadFile(record), std::string("\"") + kind + "\":true"))
            lines.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        return lines;
    }
    // A reader at each of the three fixtures, each with a player of `units`
    // units but fixture `unplayed`'s, whose units the test swaps itself.
    void Plug(int units, int unplayed = 0) {
        for (int n = 1; n <= 3; ++n) {
            readers.push_back(std::make_unique<sim::ReaderSim>());
            readers.back()->Link(Link(n));
            if (n == unplayed) continue;
            sim::UnitOptions options;
            options.units = units;
            options.gap = 200ms;
            players.push_back(std::make_unique<sim::UnitPlayer>(*readers.back(), options));
        }
    }
    // A unit that failed is taken out and another put in (a player swaps
    // only the units that pass): B's, each time its record is in.
    bool SwapB(sim::ReaderSim& reader) {
        const int done = UnitsOf("B");
        if (done > swappedB_) {
            swappedB_ = done;
            reader.HangUp();
            std::this_thread::sleep_for(300ms);
            reader.NewUnit();
            reader.Replug();
        }
        return true;
    }
    QJsonObject OrderFile() const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(record + ".order.json"))).object();
    }

    testsupport::InputPipe input_;
    int swappedB_ = 0;
    testsupport::TempDir dir;
    const std::vector<std::uint8_t> bytes = testsupport::Pattern(1500, 17);
    std::string image = dir.Write("TVK_order.bin", bytes);
    std::string sha256 = image::ImageIdentity::Of(bytes, image).sha256;
    std::string record = dir.At("units.jsonl");
    std::vector<std::unique_ptr<sim::ReaderSim>> readers;
    std::vector<std::unique_ptr<sim::UnitPlayer>> players;  // gone before the readers they play
};

// Three fixtures with units enough for three orders: the first start is
// stopped once three have passed, the second ends by itself at exactly five,
// and a third start is refused: the order is done.
TEST_F(StationOrderTest, AnOrderOfFiveOnThreeFixturesEndsAtExactlyFiveAcrossAStopAndAStart) {
    const std::string job = Job(R"("limit": 5)");
    Plug(50);
    const std::string first = dir.At("first"), second = dir.At("second");
    {
        testsupport::Program tool(Station(job, first));
        ASSERT_TRUE(testsupport::PollUntil([&] { return Passed() >= 3; }, 60s)) << ReadFile(first);
        tool.Signal(SIGINT);
        tool.Wait(20s);
    }
    const int before = Passed();
    ASSERT_GE(before, 3);
    ASSERT_LT(before, 5) << "an order of 5 had room for 2 more:\n" << ReadFile(first);
    const QString key =
        QCryptographicHash::hash(QByteArray::fromStdString(ReadFile(job)), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(OrderFile()["orders"].toObject()[key].toObject()["passed"].toInt(), before)
        << ReadFile(record + ".order.json");

    testsupport::Program tool(Station(job, second));
    EXPECT_EQ(tool.Wait(120s), 0) << "the order ends the station by itself\n" << ReadFile(second);
    EXPECT_EQ(Passed(), 5) << ReadFile(record);
    EXPECT_NE(ReadFile(second).find("ORDER COMPLETE: 5 of 5"), std::string::npos) << ReadFile(second);
    EXPECT_NE(ReadFile(second).find("order " + std::to_string(before) + " of 5"), std::string::npos)
        << "the count went on from the first start\n" << ReadFile(second);
    EXPECT_EQ(testsupport::RecordProblems(record), "");

    const std::string third = dir.At("third");
    testsupport::Program again(Station(job, third));
    EXPECT_NE(again.Wait(20s), 0);
    EXPECT_NE(ReadFile(third).find("the order is complete: 5 of 5 units passed"), std::string::npos) << ReadFile(third);
    EXPECT_EQ(Passed(), 5);
}

// B's units fail their blank check: after two it is locked out, A and C go
// on; a restart keeps it locked; "/release B Jane Doe" lets it take units
// again, and both lines are in the record file.
TEST_F(StationOrderTest, AFixtureFailingTwiceInARowIsLockedOutUntilATechnicianReleasesIt) {
    const std::string job = Job(R"("lockout_after": 2)");
    Plug(100, 2);
    readers[1]->Set(sim::Request::BlankCheck, testsupport::Answer("!"));
    const std::string first = dir.At("first");
    int othersAtLock = 0;
    {
        testsupport::Program tool(Station(job, first));
        ASSERT_TRUE(testsupport::PollUntil([&] { return SwapB(*readers[1]) && !Lines("lockout").empty(); }, 60s))
            << ReadFile(first);
        othersAtLock = UnitsOf("A") + UnitsOf("C");
        // The others go on; B takes no unit more.
        ASSERT_TRUE(testsupport::PollUntil(
            [&] { return SwapB(*readers[1]) && UnitsOf("A") + UnitsOf("C") >= othersAtLock + 4; }, 60s))
            << ReadFile(first);
        EXPECT_EQ(UnitsOf("B"), 2) << ReadFile(record);
        tool.Signal(SIGINT);
        tool.Wait(20s);
    }
    const QJsonObject lockout = Lines("lockout").at(0);
    EXPECT_EQ(lockout["fixture"].toString(), "B");
    EXPECT_EQ(lockout["failures"].toInt(), 2);
    ASSERT_EQ(lockout["reasons"].toArray().size(), 2);
    EXPECT_TRUE(lockout["reasons"].toArray()[0].toString().startsWith("blank-check")) << ReadFile(record);
    EXPECT_EQ(OrderFile()["lockouts"].toArray().size(), 1);

    // Started again, B is still locked out until released.
    const std::string second = dir.At("second");
    testsupport::Program tool(Station(job, second));
    ASSERT_TRUE(testsupport::PollUntil([&] { return UnitsOf("A") + UnitsOf("C") >= othersAtLock + 8; }, 60s))
        << ReadFile(second);
    EXPECT_EQ(UnitsOf("B"), 2) << "locked out across the restart\n" << ReadFile(record);
    readers[1]->ResetBehaviours();
    Type("/release B Jane Doe\n");
    ASSERT_TRUE(testsupport::PollUntil([&] { return UnitsOf("B") >= 3; }, 60s)) << ReadFile(second);
    EXPECT_EQ(Units().back()["label"].toString() == "B" ? Units().back()["result"].toString() : QString("complete"),
              "complete");
    tool.Signal(SIGINT);
    tool.Wait(20s);

    const std::vector<QJsonObject> releases = Lines("release");
    ASSERT_EQ(releases.size(), 1u) << ReadFile(record);
    EXPECT_EQ(releases[0]["fixture"].toString(), "B");
    EXPECT_EQ(releases[0]["by"].toString(), "Jane Doe");
    EXPECT_EQ(releases[0]["locked_since"].toString(), lockout["time"].toString());
    EXPECT_TRUE(OrderFile()["lockouts"].toArray().isEmpty());
    EXPECT_NE(ReadFile(second).find("released by Jane Doe"), std::string::npos) << ReadFile(second);
    EXPECT_EQ(testsupport::RecordProblems(record), "");
}

}  // namespace
