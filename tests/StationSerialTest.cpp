// Serial numbers at a station, as the real program writes them into each
// unit's image against simulated readers: every serial distinct and in
// order, each unit holding its own image, and none issued twice after the
// station was killed with downloads in flight.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QJsonObject>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "image/ImageIdentity.h"
#include "sim/ReaderSim.h"
#include "sim/UnitPlayer.h"
#include "station/serials/SerialPlan.h"
#include "tests/core/TestCore.h"
#include "tests/support/Observed.h"
#include "tests/support/RecordSchema.h"
#include "tests/support/TestBuild.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;

// Speeds up the program's own timers only; the limits given to PollUntil and Wait below are not
// scaled by it.
constexpr int kTimerScale = 20;
// Job writes this number as the range's first serial, and the in-doubt check further down spells
// out the list 1000, 1001, 1002 as text, so a new value here needs that text changed as well.
constexpr std::uint64_t kFirst = 1000;

class StationSerialTest : public ::testing::Test {
protected:
    std::string Link(int n) const { return dir.At("fixture") + std::to_string(n); }
    // The job: three fixtures, serials from kFirst as eight ASCII digits at offset 100.
    std::string Job(int fixtures, std::uint64_t last = 99999999) const {
        // The image's hash is taken from the member when Job runs, so a test that writes another
        // image must update `sha256` before it calls this. The names in the text must stay those
        // of `image` and `record`, which the checks read.
        std::string text = R"({"name": "TVK serials", "image": "TVK_serial.bin", "sha256": ")" + sha256 +
                           R"(", "record": "units.jsonl", "serial": {"offset": 100, "format": "ascii-dec", "width": 8, "first": )" +
                           std::to_string(kFirst) + R"(, "last": )" + std::to_string(last) + R"(}, "fixtures": [)";
        for (int n = 1; n <= fixtures; ++n)
            text += std::string(n > 1 ? ", " : "") + R"({"port": ")" + Link(n) + R"(", "label": "S)" + std::to_string(n) + "\"}";
        // Every call writes the same file name. A path kept from an earlier call therefore leads
        // to the latest job: after Job(3) and then Job(1), it describes one fixture.
        return dir.WriteText("serials.json", text + "]}\n");
    }
    testsupport::Launch Station(const std::string& job) const {
        testsupport::Launch launch = testsupport::TestBuildLaunch(RAVEZO1R_TEST_BUILD_PROGRAM, dir.Path(), kTimerScale);
        launch.args = {"--job", job};
        launch.output = out;
        return launch;
    }
    // Reads the record file anew on each call, which lets PollUntil watch the records arrive.
    std::vector<QJsonObject> Units() const { return testsupport::UnitRecords(record); }
    // What the unit with serial `n` is to hold.
    std::string UnitSha256(std::uint64_t n) const {
        // The expectation is built from the members `bytes` and `plan`, so it fits only a test
        // that keeps the 1500-byte image they describe.
        const std::string unit = station::serials::UnitImage(std::string(bytes.begin(), bytes.end()), plan, n);
        return QCryptographicHash::hash(QByteArray(unit.data(), static_cast<qsizetype>(unit.size())),
                                        QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    }

    // The order of these members matters, as they are initialised from top to bottom: the image is
    // written from `dir` and `bytes`, and its hash needs the image's path.
    testsupport::TempDir dir;
    const std::vector<std::uint8_t> bytes = testsupport::Pattern(1500, 11);
    std::string image = dir.Write("TVK_serial.bin", bytes);
    std::string sha256 = image::ImageIdentity::Of(bytes, image).sha256;
    std::string out = dir.At("out");
    std::string record = dir.At("units.jsonl");
    std::string ledger = dir.At("units.jsonl.serials.jsonl");
    // Has to agree with the serial settings in Job's text, or UnitSha256 expects other images than
    // the station makes. The job names neither a step nor reuse of failed serials; the values here
    // are what is expected without them.
    station::serials::SerialPlan plan{.offset = 100, .format = station::serials::SerialFormat::AsciiDec, .width = 8,
                                      .first = kFirst, .last = 99999999, .step = 1, .reuseFailed = false};
};

TEST_F(StationSerialTest, ThirtyUnitsGetThirtyDistinctSerialsInOrderEachInItsOwnImage) {
    std::vector<std::unique_ptr<sim::ReaderSim>> readers;
    std::vector<std::unique_ptr<sim::UnitPlayer>> players;
    for (int n = 1; n <= 3; ++n) {
        readers.push_back(std::make_unique<sim::ReaderSim>());
        readers.back()->Link(Link(n));
        sim::UnitOptions units;
        units.units = 10;
        units.gap = 200ms;
        // Readers are held by pointer, so each stays at its address while the vector grows and its
        // player can go on using it.
        players.push_back(std::make_unique<sim::UnitPlayer>(*readers.back(), units));
    }
    testsupport::Program tool(Station(Job(3)));
    // Three fixtures with ten units each give the 30 records; the players have no further unit to
    // offer after that.
    ASSERT_TRUE(testsupport::PollUntil([&] { return Units().size() >= 30; }, 120s)) << ReadFile(out);
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Wait(20s), 0) << ReadFile(out);
    players.clear();

    std::set<std::uint64_t> serials;
    std::map<std::string, std::vector<std::uint64_t>> byPort;  // in the order the port's units ended
    for (const QJsonObject& u : Units()) {
        SCOPED_TRACE(u["unit"].toString().toStdString());
        ASSERT_EQ(u["result"].toString(), "complete");
        const auto n = static_cast<std::uint64_t>(u["serial"].toInteger());
        serials.insert(n);
        byPort[u["port"].toString().toStdString()].push_back(n);
        char text[16];
        // Serial 1000 becomes "00001000", the same eight digits the job asks for in the image.
        std::snprintf(text, sizeof text, "%08llu", static_cast<unsigned long long>(n));
        EXPECT_EQ(u["unit"].toString().toStdString(), text);
        EXPECT_TRUE(u["verified"].toBool());
        // The unit's own hash covers the image with its serial written in, while the plain hash in
        // the next check stays that of the job's image for all units.
        EXPECT_EQ(u["unit_sha256"].toString().toStdString(), UnitSha256(n));
        EXPECT_EQ(u["sha256"].toString().toStdString(), sha256);
        EXPECT_NE(u["unit_checksum"].toString(), u["checksum"].toString());
    }
    // Thirty different values with lowest 1000 and highest 1029 leave no room for a gap: each
    // number in that range was used once.
    ASSERT_EQ(serials.size(), 30u) << "no serial given twice";
    EXPECT_EQ(*serials.begin(), kFirst);
    EXPECT_EQ(*serials.rbegin(), kFirst + 29) << "issued in order, none skipped";
    // Each unit holds its own image: its serial at the offset, the rest the same.
    for (int n = 1; n <= 3; ++n) {
        std::vector<std::string> stored;
        // The hash stored when a unit is sent to its application is that of the finished download;
        // requests with nothing stored are passed over. What remains is one hash per unit, in the
        // order of the port's records.
        for (const sim::Exchange& e : readers[static_cast<std::size_t>(n - 1)]->Exchanges())
            if (e.request == sim::Request::AppMode && e.storedSize) stored.push_back(e.storedSha256);
        const std::vector<std::uint64_t>& ours = byPort[Link(n)];
        // Must stop the test on a mismatch, since the loop below indexes `stored` by the length of
        // `ours`.
        ASSERT_EQ(stored.size(), ours.size()) << Link(n);
        for (std::size_t k = 0; k < ours.size(); ++k) EXPECT_EQ(stored[k], UnitSha256(ours[k])) << ours[k];
    }
    EXPECT_EQ(testsupport::RecordProblems(record), "");
}

// Killed (SIGKILL) with three downloads in flight: started again, the
// station issues none of their serials, says they are in doubt, and issues
// them again only once an engineer has released them.
TEST_F(StationSerialTest, SerialsInFlightWhenTheStationIsKilledAreInDoubtUntilReleased) {
    const std::vector<std::uint8_t> large = testsupport::Pattern(12000, 13);
    // Replaces the fixture's image under the same name; the hash follows before Job puts it into
    // the job file.
    image = dir.Write("TVK_serial.bin", large);
    sha256 = image::ImageIdentity::Of(large, image).sha256;
    const std::string job = Job(3);
    std::vector<std::unique_ptr<sim::ReaderSim>> readers;
    for (int n = 1; n <= 3; ++n) {
        sim::Options slow;
        slow.lineRate = true;  // 12000 bytes take seconds at 19200 baud
        readers.push_back(std::make_unique<sim::ReaderSim>(slow));
        readers.back()->Link(Link(n));
    }
    {
        testsupport::Program tool(Station(job));
        // One block request at each reader shows that all three downloads have begun, so three
        // serials are out when the kill comes.
        ASSERT_TRUE(testsupport::PollUntil(
            [&] {
                for (const auto& r : readers)
                    if (testsupport::CountOf(*r, sim::Request::Block) < 1) return false;
                return true;
            },
            60s))
            << ReadFile(out);
        tool.Signal(SIGKILL);
        // SIGKILL leaves the program no exit code of its own: Wait reports the signal as 1000 + 9,
        // apart from the 128 + n a station returns itself.
        EXPECT_EQ(tool.Wait(20s), 1000 + SIGKILL);
    }
    // Its ports' processes go with it (each unit recorded by its port as
    // interrupted); the readers go too: the next station has its own.
    readers.clear();
    ASSERT_EQ(testsupport::LinesWith(ReadFile(ledger), "\"issued\"").size(), 3u) << ReadFile(ledger);

    // Runs a station with one fixture and a fresh reader until `units` downloads are done, stops
    // it and returns its output. It uses EXPECT throughout because ASSERT cannot be used in a
    // function that returns a value.
    const auto run = [&](int units) {
        std::vector<std::unique_ptr<sim::ReaderSim>> again;
        again.push_back(std::make_unique<sim::ReaderSim>());
        again.back()->Link(Link(1));
        testsupport::Program tool(Station(Job(1)));
        EXPECT_TRUE(testsupport::PollUntil(
            [&] { return testsupport::CountOf(*again.back(), sim::Request::AppMode) >= units; }, 30s))
            << ReadFile(out);
        // The record may follow the reader's last request by a moment, so the stop waits for it.
        // An old record file would satisfy this at once, hence its removal before each run.
        EXPECT_TRUE(testsupport::PollUntil([&] { return Units().size() >= 1; }, 10s));
        tool.Signal(SIGINT);
        EXPECT_EQ(tool.Wait(20s), 0) << ReadFile(out);
        return ReadFile(out);
    };
    // The ledger stays in place, with the three serials issued before the kill.
    std::filesystem::remove(record);
    const std::string second = run(1);
    for (std::uint64_t n : {kFirst, kFirst + 1, kFirst + 2})
        EXPECT_NE(second.find("serial " + std::to_string(n) + " is in doubt"), std::string::npos) << second;
    EXPECT_NE(ReadFile(record).find("\"serials_in_doubt\":[1000,1001,1002]"), std::string::npos) << ReadFile(record);
    EXPECT_EQ(testsupport::RecordProblems(record), "");
    ASSERT_EQ(Units().size(), 1u) << ReadFile(record);
    EXPECT_EQ(Units()[0]["serial"].toInteger(), static_cast<qint64>(kFirst + 3)) << "none of the three in doubt";

    // Released, the serial is issued again first.
    testsupport::Launch release;
    // The release is a separate run of the program, made after the station has ended.
    release.program = RAVEZO1R;
    release.args = {"--release-serial", std::to_string(kFirst + 1), "--job", job};
    release.output = dir.At("release.out");
    testsupport::Program released(release);
    ASSERT_EQ(released.Wait(20s), 0) << ReadFile(dir.At("release.out"));
    std::filesystem::remove(record);
    const std::string third = run(1);
    ASSERT_EQ(Units().size(), 1u) << ReadFile(record);
    // Serial 1001 comes back ahead of 1004, which would be the next new one.
    EXPECT_EQ(Units()[0]["serial"].toInteger(), static_cast<qint64>(kFirst + 1)) << third;
    EXPECT_EQ(third.find("serial " + std::to_string(kFirst + 1) + " is in doubt"), std::string::npos);
}

// The range used up: the unit found next is not flashed, and every fixture
// says why.
TEST_F(StationSerialTest, ARangeUsedUpHoldsEveryFixture) {
    auto first = std::make_unique<sim::ReaderSim>();
    first->Link(Link(1));
    // First and last are both 1000, a range of one serial. Fixture 2 has no reader yet, so the
    // serial goes to fixture 1.
    testsupport::Program tool(Station(Job(2, kFirst)));
    ASSERT_TRUE(testsupport::PollUntil([&] { return Units().size() >= 1; }, 30s)) << ReadFile(out);
    auto second = std::make_unique<sim::ReaderSim>();
    second->Link(Link(2));
    ASSERT_TRUE(testsupport::PollUntil(
        [&] { return testsupport::LinesWith(ReadFile(out), "serials used up").size() >= 2; }, 30s))
        << ReadFile(out);
    // No event marks a unit being left alone, so the test gives the station a little time in which
    // a wrong download could start.
    testsupport::RunFor(300ms);
    EXPECT_EQ(testsupport::CountOf(*second, sim::Request::Erase), 0) << "no unit without its serial";
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Wait(20s), 0) << ReadFile(out);
    ASSERT_EQ(Units().size(), 1u);
    EXPECT_EQ(Units()[0]["serial"].toInteger(), static_cast<qint64>(kFirst));
}

}  // namespace
