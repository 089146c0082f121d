// The network service of a real station, against simulated readers: test
// equipment that starts each unit, names it and reads its result back; a
// hold from outside that keeps a fixture's next unit untouched until it is
// resumed; its live page in a real browser; and bad input thrown at the
// service while its fixtures flash units, which loses no record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <thread>

#include "sim/ReaderSim.h"
#include "sim/UnitPlayer.h"
#include "tests/service/BadInput.h"
#include "tests/service/PageColours.h"
#include "tests/service/ServiceClient.h"
#include "tests/support/Faults.h"
#include "tests/support/Observed.h"
#include "tests/support/TestBuild.h"

namespace servicetest {
namespace {

using testsupport::CountOf;
using testsupport::ReadFile;

class StationNetworkTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::App(); }

    std::string Link(int n) const { return dir.At("fixture" + std::to_string(n)); }

    /// A station of `fixtures` with its service on free loopback ports.
    testsupport::Launch Station(int fixtures, std::vector<std::string> more) const {
        testsupport::Launch launch =
            testsupport::TestBuildLaunch(RAVEZO1R_TEST_BUILD_PROGRAM, dir.Path(), 1);
        launch.args = {"--station", "--file", image,       "--record", record,
                       "--listen",  "0",      "--control", "0"};
        for (int n = 1; n <= fixtures; ++n) {
            launch.args.push_back("--port");
            launch.args.push_back(Link(n));
        }
        launch.args.insert(launch.args.end(), more.begin(), more.end());
        launch.output = out;
        return launch;
    }

    /// Waits for the service's start lines; fills in its ports and token.
    bool ServiceUp() {
        const std::regex lines(
            R"(service http://127\.0\.0\.1:(\d+)/[^]*control port 127\.0\.0\.1:(\d+)[^]*)"
            R"(commands need the station's token, in (\S+)\n)");
        std::smatch m;
        std::string text;
        if (!testsupport::RunUntil(
                [&] { return std::regex_search(text = ReadFile(out), m, lines); }, 20s))
            return false;
        http.port = static_cast<quint16>(std::stoi(m[1]));
        control.port = static_cast<quint16>(std::stoi(m[2]));
        token = ReadFile(m[3]);
        while (!token.empty() && token.back() == '\n') token.pop_back();
        return token.size() == 64;
    }

    /// A command as test equipment gives it, on a connection of its own
    /// after its AUTH (a connection left silent is closed after 10 s): the
    /// station's answer line.
    std::string Command(const std::string& line) const {
        Connection c(control);
        c.Send("AUTH " + token + "\n" + line + "\n");
        const auto answer = [&] {
            const std::string& got = c.Received();
            const std::size_t first = got.find('\n');
            return first == std::string::npos || got.find('\n', first + 1) == std::string::npos
                       ? std::string()
                   : got.substr(0, first + 1) == "OK\n" ? got.substr(first + 1)
                                                        : got;
        };
        testsupport::RunUntil([&] { return !answer().empty(); });
        return answer().empty() ? c.Received() : answer();
    }

    std::string State(int fixture) const {
        const HttpAnswer a = Get(http, "/api/v1/fixtures/" + std::to_string(fixture));
        return a.json.value("fixture").toObject().value("state").toString().toStdString();
    }

    /// The units' records, without the station's summary at its end.
    std::vector<QJsonObject> Records() const {
        std::vector<QJsonObject> units;
        for (const QJsonObject& r : testsupport::JsonLines(ReadFile(record)))
            if (!r.value("summary").toBool()) units.push_back(r);
        return units;
    }

    testsupport::TempDir dir;
    std::string image = dir.Write("TVK_net.bin", testsupport::Pattern(1500, 4));
    std::string record = dir.At("units.jsonl");
    std::string out = dir.At("out");
    Where http, control;
    std::string token;
};

// Test equipment drives a fixture under remote trigger: its unit waits,
// probed but untouched, until START names it; the result comes back with
// the unit, and the record carries it. Commands need the token; a fixture
// without a unit, or held from outside, refuses START with its code.
TEST_F(StationNetworkTest, TestEquipmentStartsEachUnitAndReadsItsResultBack) {
    sim::ReaderSim first;
    first.Link(Link(1));
    sim::ReaderSim second;
    second.Set(sim::Request::Probe, testsupport::Silence());  // no unit in it
    second.Link(Link(2));
    sim::UnitOptions play;
    play.units = 4;
    play.gap = 700ms;
    play.silentGap = true;
    sim::UnitPlayer units(first, play);
    testsupport::Program tool(Station(2, {"--trigger", "remote"}));
    ASSERT_TRUE(ServiceUp()) << ReadFile(out);
    // Each fixture's process says where it is once it has looked: the one
    // with a unit is ready for start, the other waits for one.
    ASSERT_TRUE(testsupport::RunUntil(
        [&] { return State(1) == "ready-for-start" && State(2) == "waiting"; }, 20s))
        << State(1) << " " << State(2) << "\n" << ReadFile(out);
    const int probes = CountOf(first, sim::Request::Probe);
    testsupport::RunFor(1s);
    EXPECT_GT(CountOf(first, sim::Request::Probe), probes) << "a waiting unit is still watched";
    EXPECT_EQ(CountOf(first, sim::Request::BootLoader), 0) << "nothing starts without START";

    {
        Connection equipment(control);
        const auto says = [&](const std::string& line, const std::string& answer) {
            // Only what comes after the line counts: every answer is one line.
            const std::size_t before = equipment.Received().size();
            equipment.Send(line + "\n");
            const auto after = [&] { return equipment.Received().substr(before); };
            testsupport::RunUntil([&] { return after().find('\n') != std::string::npos; });
            return after().rfind(answer, 0) == 0 ? std::string() : after();
        };
        const std::string wrong = (token[0] == '0' ? "1" : "0") + token.substr(1);
        EXPECT_EQ(
            says("START 1 unit=SN123", "ERR unauthorized a command needs the station's token\n"),
            "");
        EXPECT_EQ(says("AUTH " + wrong, "ERR unauthorized that is not the station's token\n"), "");
        EXPECT_EQ(says("AUTH " + token, "OK\n"), "");
        EXPECT_EQ(says("START 2", "ERR no-unit "), "");
        EXPECT_EQ(says("START 3", "ERR unknown-fixture no fixture 3 (the station has 2)\n"), "");
        EXPECT_EQ(CountOf(first, sim::Request::BootLoader), 0);
    }

    EXPECT_EQ(Command("START 1 unit=SN123"), "OK\n");
    ASSERT_TRUE(testsupport::RunUntil([&] { return Records().size() == 1; }, 20s)) << ReadFile(out);
    const std::string result = Command("RESULT 1");
    EXPECT_EQ(result.rfind("PASS ", 0), 0u) << result;
    EXPECT_NE(result.find(" unit=SN123\n"), std::string::npos) << result;

    // The next unit over HTTP, with the bearer token; then a hold from
    // outside keeps the one after it untouched until it is resumed.
    ASSERT_TRUE(testsupport::RunUntil(
        [&] { return units.Completed() == 1 && State(1) == "ready-for-start"; }, 20s))
        << ReadFile(out);
    EXPECT_EQ(Post(http, "/api/v1/fixtures/1/start", R"({"unit":"SN124"})", token).status, 200);
    ASSERT_TRUE(testsupport::RunUntil([&] { return Records().size() == 2; }, 20s)) << ReadFile(out);
    EXPECT_EQ(Command("HOLD 1"), "OK\n");
    ASSERT_TRUE(testsupport::RunUntil([&] { return units.Completed() == 2; }, 20s))
        << ReadFile(out);
    testsupport::RunFor(2s);  // the next unit has arrived meanwhile
    const std::string held = Command("START 1 unit=SN125");
    EXPECT_EQ(held.rfind("ERR held ", 0), 0u) << held;
    EXPECT_EQ(CountOf(first, sim::Request::Program), 2);
    EXPECT_EQ(Command("RESUME 1"), "OK\n");
    ASSERT_TRUE(testsupport::RunUntil([&] { return State(1) == "ready-for-start"; }, 20s))
        << ReadFile(out);
    EXPECT_EQ(Command("START 1 unit=SN125"), "OK\n");
    ASSERT_TRUE(testsupport::RunUntil([&] { return Records().size() == 3; }, 20s)) << ReadFile(out);

    EXPECT_EQ(Command("STOP"), "OK\n");
    EXPECT_EQ(tool.Wait(20s), 0) << ReadFile(out);
    const std::vector<QJsonObject> records = Records();
    ASSERT_EQ(records.size(), 3u) << ReadFile(record) << ReadFile(out);
    const char* named[] = {"SN123", "SN124", "SN125"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].value("unit").toString().toStdString(), named[i]);
        EXPECT_EQ(records[i].value("result").toString().toStdString(), "complete");
    }
    const std::string shown = ReadFile(out);
    EXPECT_EQ(testsupport::LinesWith(shown, "command START 1 (" + Link(1) +
                                                ") unit=SN123 from 127.0.0.1 (control port)")
                  .size(),
              1u)
        << shown;
    EXPECT_EQ(testsupport::LinesWith(shown, "unit=SN124 from 127.0.0.1 (http)").size(), 1u)
        << shown;
    EXPECT_EQ(shown.find(token), std::string::npos) << "the token is never shown";
}

// A hold from outside is the fixture's own: the holds a full disk puts on
// every fixture are released once the kept records are written, and the
// fixture held from outside stays held (its next unit untouched) until it is
// resumed, while the other takes its next unit at once.
TEST_F(StationNetworkTest, AHoldFromOutsideOutlastsARecordErrorsRelease) {
    const testsupport::FullDisk disk(dir.At("disk"));
    if (::geteuid() != 0) GTEST_SKIP() << disk.Problem();
    ASSERT_EQ(disk.Problem(), "");
    record = dir.At("disk/units.jsonl");
    // Both units are put in once both fixtures wait, and take a while at
    // the line's rate: the second is in flight when the first's record
    // finds the disk full, however late a port's process started.
    sim::Options line;
    line.lineRate = true;
    std::vector<std::unique_ptr<sim::ReaderSim>> readers;
    for (int n = 1; n <= 2; ++n) {
        readers.push_back(std::make_unique<sim::ReaderSim>(line));
        readers.back()->Set(sim::Request::Probe, testsupport::Silence());
        readers.back()->Link(Link(n));
    }
    const auto programs = [&](int n) {
        return CountOf(*readers[static_cast<std::size_t>(n - 1)], sim::Request::Program);
    };
    const auto swap = [&](sim::ReaderSim& reader) {  // the unit taken out, the next one put in
        reader.Set(sim::Request::Probe, testsupport::Silence());
        testsupport::RunFor(1500ms);
        reader.ResetBehaviours();
        reader.NewUnit();
    };
    testsupport::Program tool(Station(2, {}));
    ASSERT_TRUE(ServiceUp()) << ReadFile(out);
    ASSERT_TRUE(testsupport::RunUntil(
        [&] {
            for (int n = 1; n <= 2; ++n)
                if (testsupport::LinesWith(ReadFile(out), "[" + Link(n) + "] waiting for a unit").empty()) return false;
            return true;
        },
        30s))
        << ReadFile(out);
    for (auto& reader : readers) reader->ResetBehaviours();
    ASSERT_TRUE(testsupport::RunUntil(
        [&] {
            return programs(1) == 1 && programs(2) == 1 &&
                   ReadFile(out).find("cannot write the record file") != std::string::npos;
        },
        20s))
        << ReadFile(out);
    ASSERT_EQ(Command("HOLD 1"), "OK\n");

    ASSERT_TRUE(disk.Free());  // room again
    ASSERT_TRUE(testsupport::RunUntil([&] { return Records().size() == 2; }, 20s)) << ReadFile(out);
    swap(*readers[0]);
    swap(*readers[1]);
    ASSERT_TRUE(testsupport::RunUntil([&] { return Records().size() == 3; }, 20s)) << ReadFile(out);
    EXPECT_EQ(programs(2), 2);
    testsupport::RunFor(1500ms);
    EXPECT_EQ(programs(1), 1) << "held from outside\n" << ReadFile(out);
    EXPECT_EQ(State(1), "held");

    ASSERT_EQ(Command("RESUME 1"), "OK\n");
    ASSERT_TRUE(testsupport::RunUntil([&] { return Records().size() == 4; }, 20s)) << ReadFile(out);
    EXPECT_EQ(programs(1), 2);
    EXPECT_EQ(Command("STOP"), "OK\n");
    EXPECT_EQ(tool.Wait(20s), 0) << ReadFile(out);
}

// The live page of a real station in a real browser (headless Chromium,
// driven by page-test.py): a tile waits for its unit, programs with its
// gauge moving and passes; the other fails its blank check and its tile
// says why, as its record does (its reason, or the status it ended with).
TEST_F(StationNetworkTest, ThePageFollowsARealStationsUnits) {
    sim::Options line;
    line.lineRate = true;  // a download long enough to watch its gauge
    sim::ReaderSim first(line);
    first.Set(sim::Request::Probe, testsupport::Silence());  // no unit yet
    first.Link(Link(1));
    sim::ReaderSim second;
    second.Set(sim::Request::BlankCheck, testsupport::Answer("+"));  // not blank after its erase
    second.Link(Link(2));
    image = dir.Write("TVK_page.bin", testsupport::Pattern(8192, 7));
    testsupport::Program tool(Station(2, {}));
    ASSERT_TRUE(ServiceUp()) << ReadFile(out);

    const PageRun run = RunPageTest(
        {"--station", "http://127.0.0.1:" + std::to_string(http.port) + "/", dir.Path(), Colours()},
        [&](const std::string& step) {
            if (step == "waiting") first.ResetBehaviours();  // the unit comes
        },
        120s);
    ASSERT_TRUE(run.ended) << "the browser's test did not end; it saw " << run.steps.size() << " steps\n" << run.err;
    EXPECT_EQ(run.code, 0) << run.err << ReadFile(out);
    const std::vector<std::string>& steps = run.steps;
    ASSERT_EQ(steps.size(), 3u) << run.err;
    EXPECT_EQ(steps[0], "waiting");
    EXPECT_EQ(steps[1], "programming");
    std::string reason;
    for (const QJsonObject& r : Records())
        if (r.value("port").toString().toStdString() == Link(2))
            reason = (r.value("reason").isString() ? r.value("reason") : r.value("status")).toString().toStdString();
    ASSERT_FALSE(reason.empty()) << ReadFile(record);
    EXPECT_NE(steps[2].find(reason), std::string::npos) << steps[2] << " | the record's reason: " << reason;
    tool.Signal(SIGTERM);
    EXPECT_TRUE(tool.Wait(20s).has_value());
}

// Bad input of every kind at a station whose two fixtures flash unit after
// unit: each gets its error or is closed, the station's answers stay
// right, and every unit flashed meanwhile has its one complete record.
TEST_F(StationNetworkTest, BadInputAtAFlashingStationLosesNoRecord) {
    std::vector<std::unique_ptr<sim::ReaderSim>> readers;
    std::vector<std::unique_ptr<sim::UnitPlayer>> players;
    for (int n = 1; n <= 2; ++n) {
        readers.push_back(std::make_unique<sim::ReaderSim>());
        readers.back()->Link(Link(n));
        sim::UnitOptions play;
        play.units = 1000;
        play.gap = 300ms;
        players.push_back(std::make_unique<sim::UnitPlayer>(*readers.back(), play));
    }
    testsupport::Program tool(Station(2, {}));
    ASSERT_TRUE(ServiceUp()) << ReadFile(out);
    std::vector<std::pair<std::string, std::string>> documents;
    const auto stationRight = [&] {
        const HttpAnswer a = Get(http, "/api/v1/station");
        const QJsonObject t = a.json.value("totals").toObject();
        documents.emplace_back("stationAnswer", a.body);
        return a.status == 200 && a.json.value("fixtures").toInt() == 2 &&
               t.value("failed").toInt() == 0 &&
               t.value("units").toInt() ==
                   t.value("passed").toInt() + t.value("interrupted").toInt();
    };

    ThrowBadInput(http, control, stationRight, documents);

    players.clear();  // no more units
    ASSERT_TRUE(stationRight());
    const int passed =
        Get(http, "/api/v1/station").json.value("totals").toObject().value("passed").toInt();
    EXPECT_GE(passed, 2) << "the fixtures kept flashing";
    tool.Signal(SIGTERM);
    ASSERT_TRUE(tool.Wait(20s).has_value());
    int complete = 0;
    for (const QJsonObject& r : Records()) complete += r.value("result").toString() == "complete";
    EXPECT_GE(complete, passed) << ReadFile(out);
    EXPECT_EQ(complete, CountOf(*readers[0], sim::Request::AppMode) +
                            CountOf(*readers[1], sim::Request::AppMode))
        << ReadFile(out);
    EXPECT_EQ(SchemaProblems(documents), "");
}

}  // namespace
}  // namespace servicetest
