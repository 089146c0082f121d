// A station through a shift, as the real program runs it against simulated
// readers: a port held or missing at the start, a unit swapped while a block
// times out, a port's process killed mid-download, and a record file that
// fills up. No fixture ends by itself, and no unit goes unflashed or
// unrecorded.
#include <gtest/gtest.h>
#include <dirent.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "image/ImageIdentity.h"
#include "sim/ReaderSim.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"
#include "tests/support/Observed.h"
#include "tests/support/TestBuild.h"

namespace {

using namespace std::chrono_literals;
using testsupport::CountOf;
using testsupport::LinesWith;
using testsupport::ReadFile;

// A block's 20 s time-out is a second, a probe every 300 ms.
constexpr int kTimerScale = 20;

std::vector<QJsonObject> Records(const std::string& path, const std::string& result) {
    std::vector<QJsonObject> records;
    for (const QJsonObject& r : testsupport::JsonLines(ReadFile(path)))
        if (r["result"].toString().toStdString() == result) records.push_back(r);
    return records;
}

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) children.push_back(pid);
    }
    if (proc) ::closedir(proc);
    return children;
}

class StationShiftTest : public ::testing::Test {
protected:
    std::string Link(int n) const { return dir.At("fixture") + std::to_string(n); }
    std::unique_ptr<sim::ReaderSim> Plug(int n) const {
        auto reader = std::make_unique<sim::ReaderSim>();
        reader->Link(Link(n));
        return reader;
    }
    testsupport::Launch Station(std::vector<int> fixtures, std::vector<std::string> extra = {},
                                int timerScale = kTimerScale) const {
        // The test build with its timers scaled: no check here is of a
        // real-time limit (the station loop's own are in PortLoopTest).
        testsupport::Launch launch =
            testsupport::TestBuildLaunch(RAVEZO1R_TEST_BUILD_PROGRAM, dir.Path(), timerScale);
        launch.args = {"--station", "--file", image, "--record", record};
        for (int n : fixtures) launch.args.insert(launch.args.end(), {"--port", Link(n)});
        launch.args.insert(launch.args.end(), extra.begin(), extra.end());
        launch.output = out;
        return launch;
    }
    std::size_t Said(int n, const std::string& what) const {
        return LinesWith(ReadFile(out), "[" + Link(n) + "] " + what).size();
    }
    bool Flashed(const sim::ReaderSim& reader, int units) const {
        return CountOf(reader, sim::Request::AppMode) >= units;
    }
    // The blocks the reader took with "^".
    static int Answered(const sim::ReaderSim& reader) {
        int n = 0;
        for (const sim::Exchange& e : reader.Exchanges()) n += e.request == sim::Request::Block && e.answer == "^";
        return n;
    }

    testsupport::TempDir dir;
    const std::vector<std::uint8_t> bytes = testsupport::Pattern(1500, 21);
    std::string image = dir.Write("TVK_shift.bin", bytes);
    std::string out = dir.At("out");
    std::string record = dir.At("units.jsonl");
};

// A port that another program holds at the start (as ModemManager holds a
// new adapter for a few seconds), or whose device is not there yet: a port
// error with its reason and hint, said once, and the fixture flashes its
// unit once the port opens.
TEST_F(StationShiftTest, APortHeldOrMissingAtTheStartIsWaitedFor) {
    auto held = Plug(1);
    std::unique_ptr<testsupport::Child> holder = testsupport::SpawnHolder(held->SlavePath(), "minicom");
    ASSERT_TRUE(holder);
    testsupport::Program tool(Station({1, 2}));
    // Held: a port error; missing: waiting for its device, no error.
    ASSERT_TRUE(testsupport::PollUntil(
        [&] {
            // The hint is a line of its own, after the error's.
            return Said(1, "port error: ") >= 1 && Said(1, "hint: ") >= 1 &&
                   Said(2, "waiting for a unit \xE2\x80\x94 no device yet") >= 1;
        },
        30s))
        << ReadFile(out);
    EXPECT_EQ(Said(2, "port error: "), 0u) << ReadFile(out);
    EXPECT_EQ(Said(1, "hint: ") >= 1 && LinesWith(ReadFile(out), "minicom (pid ").size() >= 1, true) << ReadFile(out);
    holder.reset();  // released
    auto missing = Plug(2);  // plugged in
    ASSERT_TRUE(testsupport::PollUntil([&] { return Flashed(*held, 1) && Flashed(*missing, 1); }, 30s))
        << ReadFile(out);
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "remove the unit") + Said(2, "remove the unit") == 2; }, 20s));
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Wait(20s), 0) << ReadFile(out);
    EXPECT_EQ(Said(1, "port error: "), 1u) << "one line per distinct error, not one per try\n" << ReadFile(out);
    EXPECT_TRUE(held->Memory() == bytes);
    EXPECT_TRUE(missing->Memory() == bytes);
    EXPECT_EQ(Records(record, "complete").size(), 2u);
}

// A block that times out while the operator swaps the unit: the new unit in
// the fixture is not taken for the failed one. After the download the row
// says to remove the unit; once the fixture was seen empty, the unit put in
// is flashed.
TEST_F(StationShiftTest, AUnitSwappedDuringABlockTimeOutIsFlashedOnceTheFailedOneIsOut) {
    auto reader = Plug(1);
    reader->SetBlock(1, testsupport::Silence());
    testsupport::Program tool(Station({1}));
    ASSERT_TRUE(testsupport::PollUntil([&] { return CountOf(*reader, sim::Request::Block) >= 2; }, 30s))
        << ReadFile(out);
    reader->NewUnit();  // swapped while the block waits for its answer
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "remove the unit") >= 1; }, 60s)) << ReadFile(out);
    EXPECT_EQ(Said(1, "result failed at program: TimeOut"), 1u) << ReadFile(out);
    reader->ResetBehaviours();
    // Still there: three probes answered and no second download.
    const int probes = CountOf(*reader, sim::Request::Probe);
    ASSERT_TRUE(testsupport::PollUntil([&] { return CountOf(*reader, sim::Request::Probe) >= probes + 3; }, 30s));
    EXPECT_EQ(CountOf(*reader, sim::Request::Program), 1);
    // Taken out (silent), then put back in.
    reader->Set(sim::Request::Probe, testsupport::Silence());
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "waiting for a unit") >= 2; }, 30s)) << ReadFile(out);
    reader->ResetBehaviours();
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "result complete") == 1; }, 60s)) << ReadFile(out);
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(20s), 1) << "a unit failed\n" << ReadFile(out);
    EXPECT_TRUE(reader->Memory() == bytes);
}

// A port's process killed (SIGKILL) mid-download: the supervisor records
// the unit it had in flight, as far as it got, and starts the port's
// process again, which has the half-flashed unit taken out before the next.
// The ports' processes go by the program's own name.
TEST_F(StationShiftTest, AKilledPortProcessLeavesARecordAndItsFixtureGoesOn) {
    // A pty keeps its exclusive flag after its holder's SIGKILL (a real
    // serial port frees it with the last close): only root opens it again.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a pty keeps TIOCEXCL after its holder is killed";
    auto reader = Plug(1);
    reader->SetBlock(3, testsupport::Silence());
    // The kill must land in the fourth block's time-out, which the test sees
    // begin only through the gauge the port's process sends once a second:
    // at this scale it lasts 5 s.
    testsupport::Program tool(Station({1}, {}, 4));
    // Three blocks of 256 taken (51 %), the fourth unanswered: the
    // supervisor has heard of the three.
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "progress 50%") == 1; }, 30s)) << ReadFile(out);
    const std::vector<pid_t> ports = ChildrenOf(tool.Pid());
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ReadFile("/proc/" + std::to_string(ports[0]) + "/comm"), "ravezo1r\n");
    ASSERT_EQ(::kill(ports[0], SIGKILL), 0);

    ASSERT_TRUE(testsupport::PollUntil([&] { return Records(record, "error").size() == 1; }, 20s)) << ReadFile(out);
    const QJsonObject cut = Records(record, "error")[0];
    EXPECT_EQ(cut["status"].toString(), "port process ended by signal 9");
    EXPECT_EQ(cut["failed_step"].toString(), "program");
    EXPECT_EQ(cut["blocks"].toInt(), 3);
    EXPECT_EQ(cut["port"].toString().toStdString(), Link(1));

    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "remove the unit") >= 1; }, 30s)) << ReadFile(out);
    reader->ResetBehaviours();
    reader.reset();  // the half-flashed unit out ...
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "waiting for a unit \xE2\x80\x94 no device yet") >= 1; }, 30s)) << ReadFile(out);
    reader = Plug(1);  // ... and the next one in
    ASSERT_TRUE(testsupport::PollUntil([&] { return Flashed(*reader, 1); }, 30s)) << ReadFile(out);
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "remove the unit") >= 2; }, 20s)) << ReadFile(out);
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Wait(20s), 1) << ReadFile(out);
    EXPECT_TRUE(reader->Memory() == bytes);
    // The process started again numbers its downloads on.
    ASSERT_EQ(Records(record, "complete").size(), 1u);
    EXPECT_EQ(Records(record, "error")[0]["run"].toInt(), 1);
    EXPECT_EQ(Records(record, "complete")[0]["run"].toInt(), 2);
    const std::string summary = LinesWith(ReadFile(out), Link(1) + " ").back();
    EXPECT_NE(summary.find("     2       1       1"), std::string::npos) << summary;
}

// A record file that fills up (its size limit, as a full disk): the units
// whose records could not be written are kept, and every fixture holds, not
// only the one that found out; at the stop the kept records go to standard
// error and the station ends with 3.
TEST_F(StationShiftTest, AFullRecordFileHoldsEveryFixtureAndEndsWithThree) {
    auto first = Plug(1);
    first->Set(sim::Request::Probe, testsupport::Silence());  // fixture 1 empty at first
    auto second = Plug(2);
    {
        std::ofstream fill(record, std::ios::binary);
        fill << std::string(32 * 1024 - 1, 'x') << '\n';  // 64 blocks: the limit below
    }
    testsupport::Launch launch = Station({1, 2});
    launch.args.insert(launch.args.begin(), {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", launch.program});
    launch.program = "/bin/sh";
    testsupport::Program tool(launch);
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(2, "record error: ") >= 1; }, 30s)) << ReadFile(out);
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "held") >= 1; }, 30s)) << ReadFile(out);
    // A unit in fixture 1 now. A held fixture does not even probe, so no
    // event can show that it leaves the unit alone: the window stays, long
    // enough for one that ignored the hold to probe (once a second in real
    // time, every 300 ms at the scale) and start the download.
    first->ResetBehaviours();
    std::this_thread::sleep_for(2500ms);
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(20s), 3) << ReadFile(out);
    EXPECT_EQ(CountOf(*first, sim::Request::Program), 0) << ReadFile(out);
    EXPECT_EQ(CountOf(*second, sim::Request::Program), 1);
    // The kept record, whole and once, from the station itself (not as a
    // port's line, cut to the table).
    const std::string text = ReadFile(out);
    std::vector<QJsonObject> kept;
    for (const std::string& line : LinesWith(text, "{\"time\":"))
        if (line.rfind("{\"time\":", 0) == 0) kept.push_back(testsupport::JsonLine(line));
    ASSERT_EQ(kept.size(), 1u) << "the kept record, on standard error\n" << text;
    EXPECT_EQ(kept[0]["port"].toString().toStdString(), Link(2));
    EXPECT_EQ(kept[0]["result"].toString(), "complete");
}

// A record the file does not take is on the station's own standard error at
// once, whole: a station killed (SIGKILL) while it keeps it has lost nothing.
TEST_F(StationShiftTest, AKilledStationHasSaidTheRecordsItKept) {
    auto reader = Plug(1);
    {
        std::ofstream fill(record, std::ios::binary);
        fill << std::string(32 * 1024 - 1, 'x') << '\n';  // 64 blocks: the limit below
    }
    testsupport::Launch launch = Station({1});
    launch.args.insert(launch.args.begin(), {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", launch.program});
    launch.program = "/bin/sh";
    testsupport::Program tool(launch);
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "record error: ") >= 1; }, 30s)) << ReadFile(out);
    tool.Signal(SIGKILL);
    EXPECT_EQ(tool.Wait(20s), 1000 + SIGKILL);
    std::vector<QJsonObject> kept;
    for (const std::string& line : LinesWith(ReadFile(out), "{\"time\":"))
        if (line.rfind("{\"time\":", 0) == 0) kept.push_back(testsupport::JsonLine(line));
    ASSERT_EQ(kept.size(), 1u) << ReadFile(out);
    EXPECT_EQ(kept[0]["result"].toString(), "complete");
    EXPECT_EQ(kept[0]["port"].toString().toStdString(), Link(1));
}

// A terminal that stops taking output (Ctrl-S: its output suspended) costs
// the station nothing: units are flashed and recorded meanwhile, and SIGTERM
// ends the station at once, its summary waiting at most two seconds.
TEST_F(StationShiftTest, AStoppedTerminalHoldsUpNoFixtureAndNoSignal) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcflow(slave, TCOOFF), 0);
    auto reader = Plug(1);
    testsupport::Launch launch = Station({1});
    launch.output.clear();
    launch.out = launch.err = slave;  // the live table on a terminal that takes nothing
    testsupport::Program tool(launch);
    ASSERT_TRUE(testsupport::PollUntil([&] { return Records(record, "complete").size() == 1; }, 30s));
    reader->Set(sim::Request::Probe, testsupport::Silence());  // taken out ...
    std::this_thread::sleep_for(1s);
    reader->NewUnit();  // ... and the next one in
    reader->ResetBehaviours();
    ASSERT_TRUE(testsupport::PollUntil([&] { return Records(record, "complete").size() == 2; }, 30s));
    const auto stopped = std::chrono::steady_clock::now();
    tool.Signal(SIGTERM);
    const std::optional<int> code = tool.Wait(10s);
    EXPECT_EQ(code, 0);
    // The summary waits 2 s at most; the sanitizers' build beside the rest
    // of the suite takes longer to stop its ports (each port's process checks
    // for leaks as it ends): there the bound only tells a wait for the
    // terminal from none, the plain build holds it to the 2 s.
#ifdef __SANITIZE_ADDRESS__
    constexpr int kStopSlacks = 16;
#else
    constexpr int kStopSlacks = 4;
#endif
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s + testsupport::kSlack * kStopSlacks);
    EXPECT_TRUE(reader->Memory() == bytes);
    // The summary's line is in the record file whatever the terminal did.
    EXPECT_EQ(testsupport::JsonLines(ReadFile(record)).back()["summary"].toBool(), true);
    ::close(slave);
    ::close(master);
}

// The operator's Ctrl-C while a port's process is stopped (SIGSTOP) in the
// middle of a download: the station does not wait for it to be continued;
// its unit is recorded as interrupted (not failed) and the station ends at
// once, with the code of a stop with a download in flight.
TEST_F(StationShiftTest, AStopWhileAPortsProcessIsStoppedEndsAtOnceAndInterruptsItsUnit) {
    auto reader = Plug(1);
    reader->SetBlock(2, testsupport::Silence());  // the download waits in its third block
    testsupport::Program tool(Station({1}, {}, 4));
    ASSERT_TRUE(testsupport::PollUntil([&] { return CountOf(*reader, sim::Request::Block) >= 3; }, 30s))
        << ReadFile(out);
    const std::vector<pid_t> ports = ChildrenOf(tool.Pid());
    ASSERT_EQ(ports.size(), 1u);
    ASSERT_EQ(::kill(ports[0], SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Wait(20s), 128 + SIGINT) << ReadFile(out);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s + 4 * testsupport::kSlack) << ReadFile(out);
    const std::vector<QJsonObject> interrupted = Records(record, "interrupted");
    ASSERT_EQ(interrupted.size(), 1u) << ReadFile(record);
    EXPECT_EQ(interrupted[0]["failed_step"].toString(), "program");
    EXPECT_TRUE(Records(record, "failed").empty()) << ReadFile(record);
}

// A port's process killed while blocks stream at line rate: the record of
// its unit has the blocks the reader took (to the last one the supervisor
// could hear of) and the bytes that went out, not those of a second before.
TEST_F(StationShiftTest, AKilledPortsRecordHasItsLastBlocks) {
    sim::Options lineRate;
    lineRate.lineRate = true;
    auto reader = std::make_unique<sim::ReaderSim>(lineRate);
    reader->Link(Link(1));
    const std::vector<std::uint8_t> large = testsupport::Pattern(8000, 5);
    image = dir.Write("TVK_large.bin", large);
    testsupport::Program tool(Station({1}, {}, 20));
    ASSERT_TRUE(testsupport::PollUntil([&] { return Answered(*reader) >= 12; }, 60s)) << ReadFile(out);
    const std::vector<pid_t> ports = ChildrenOf(tool.Pid());
    ASSERT_EQ(ports.size(), 1u);
    ASSERT_EQ(::kill(ports[0], SIGKILL), 0);
    const int taken = Answered(*reader);
    ASSERT_TRUE(testsupport::PollUntil([&] { return Records(record, "error").size() == 1; }, 20s)) << ReadFile(out);
    const QJsonObject cut = Records(record, "error")[0];
    // The last block's answer may be on its way to the port as it is killed.
    EXPECT_GE(cut["blocks"].toInt(), taken - 1) << "taken " << taken;
    EXPECT_LE(cut["blocks"].toInt(), taken);
    EXPECT_GT(cut["bytes_sent"].toInt(), 256 * (taken - 1));
    EXPECT_LE(cut["bytes_sent"].toInt(), static_cast<int>(reader->ReceivedBytes().size()));
    tool.Signal(SIGINT);
    tool.Wait(20s);
}

// The process of the station's port `link` (its command line names it), or
// 0 when it has none.
pid_t PortProcessOf(const testsupport::Program& station, const std::string& link) {
    for (pid_t pid : ChildrenOf(station.Pid())) {
        std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(link) != std::string::npos) return pid;
    }
    return 0;
}

// A full disk (a small tmpfs) under two fixtures: the station keeps each
// unit's record and holds every fixture; a port's process killed meanwhile
// has lost nothing it handed over, and its process started again is held
// as well. Once the disk has room again every record is written once, every
// fixture takes units again, and the station ends as one that lost nothing.
TEST_F(StationShiftTest, RecordsKeptByTheStationOutliveAKilledPortAndAFullDisk) {
    const testsupport::FullDisk disk(dir.At("disk"));
    if (::geteuid() != 0) GTEST_SKIP() << disk.Problem();
    ASSERT_EQ(disk.Problem(), "");
    record = dir.At("disk/units.jsonl");
    // Both units go in once both fixtures wait, and take a while at the
    // line's rate: the second is in flight when the first's record finds
    // the disk full, however late a port's process started.
    sim::Options atLineRate;
    atLineRate.lineRate = true;
    auto first = std::make_unique<sim::ReaderSim>(atLineRate);
    auto second = std::make_unique<sim::ReaderSim>(atLineRate);
    for (sim::ReaderSim* reader : {first.get(), second.get()}) reader->Set(sim::Request::Probe, testsupport::Silence());
    first->Link(Link(1));
    second->Link(Link(2));
    testsupport::Program tool(Station({1, 2}));
    ASSERT_TRUE(testsupport::PollUntil(
        [&] { return Said(1, "waiting for a unit") >= 1 && Said(2, "waiting for a unit") >= 1; }, 30s))
        << ReadFile(out);
    first->ResetBehaviours();
    second->ResetBehaviours();
    const std::string recordError = "record error: cannot write the record file " + record + ": ";
    ASSERT_TRUE(testsupport::PollUntil(
        [&] { return Flashed(*first, 1) && Flashed(*second, 1) && LinesWith(ReadFile(out), recordError).size() == 1; },
        30s))
        << ReadFile(out);
    const pid_t port1 = PortProcessOf(tool, Link(1));
    ASSERT_NE(port1, 0);
    ASSERT_EQ(::kill(port1, SIGKILL), 0);
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "port process started again") >= 1; }, 20s))
        << ReadFile(out);
    // Its unit taken out: the process started again holds too, saying why.
    first->Set(sim::Request::Probe, testsupport::Silence());
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "held: cannot write the record file") >= 1; }, 20s))
        << ReadFile(out);
    ASSERT_TRUE(disk.Free());  // room again
    ASSERT_TRUE(testsupport::PollUntil([&] { return Records(record, "complete").size() == 2; }, 20s)) << ReadFile(out);
    second->Set(sim::Request::Probe, testsupport::Silence());
    ASSERT_TRUE(testsupport::PollUntil(
        [&] { return Said(1, "waiting for a unit") >= 2 && Said(2, "waiting for a unit") >= 2; }, 20s))
        << "no fixture stays held\n" << ReadFile(out);
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(20s), 0) << "nothing was lost\n" << ReadFile(out);
    const std::vector<QJsonObject> units = Records(record, "complete");
    ASSERT_EQ(units.size(), 2u) << ReadFile(record);
    EXPECT_NE(units[0]["port"], units[1]["port"]);
    // Each kept record went to standard error once, whole, as it was kept.
    std::size_t said = 0;
    for (const std::string& line : LinesWith(ReadFile(out), "{\"time\":")) said += line.rfind("{\"time\":", 0) == 0;
    EXPECT_EQ(said, 2u) << ReadFile(out);
    EXPECT_EQ(Said(1, "the record file " + record + " takes records again") +
                  Said(2, "the record file " + record + " takes records again"),
              1u)
        << ReadFile(out);
}

// The image is read once, at the start: replaced on disk afterwards (an
// atomic rename, as a deployment replaces it), it reaches no unit of the
// station, neither of a fixture whose device comes later nor of one whose
// process started again; each record names the image's path as given and
// the bytes the station started with, as the header and the summary do.
TEST_F(StationShiftTest, AnImageReplacedDuringAShiftReachesNoUnit) {
    auto first = Plug(1);
    first->Set(sim::Request::Probe, testsupport::Silence());  // an empty fixture
    testsupport::Program tool(Station({1, 2}));
    ASSERT_TRUE(testsupport::PollUntil(
        [&] { return Said(1, "waiting for a unit") >= 1 && Said(2, "waiting for a unit \xE2\x80\x94 no device yet") >= 1; }, 30s))
        << ReadFile(out);
    const std::string replacement = dir.Write("TVK_new.bin", testsupport::Pattern(1500, 99));
    ASSERT_EQ(::rename(replacement.c_str(), image.c_str()), 0);
    const pid_t port1 = PortProcessOf(tool, Link(1));
    ASSERT_NE(port1, 0);
    ASSERT_EQ(::kill(port1, SIGTERM), 0);
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "port process started again") >= 1; }, 20s))
        << ReadFile(out);
    first->ResetBehaviours();  // a unit in fixture 1
    auto second = Plug(2);     // fixture 2's device comes
    ASSERT_TRUE(testsupport::PollUntil([&] { return Records(record, "complete").size() == 2; }, 30s)) << ReadFile(out);
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(20s), 0) << ReadFile(out);
    EXPECT_TRUE(first->Memory() == bytes);
    EXPECT_TRUE(second->Memory() == bytes);
    const std::string sha256 = image::ImageIdentity::Of(bytes, image).sha256;
    for (const QJsonObject& r : testsupport::JsonLines(ReadFile(record))) {
        EXPECT_EQ(r["sha256"].toString().toStdString(), sha256) << ReadFile(record);
        EXPECT_EQ(r["image"].toString().toStdString(), image);
    }
    EXPECT_NE(ReadFile(out).find("sha256 " + sha256), std::string::npos) << "the header\n" << ReadFile(out);
}

// A fixture's port while its station waits for a unit is open: another
// ravezo1r that tries it is refused, and its hint names the station's port
// process by the program's name and the port that process serves.
TEST_F(StationShiftTest, APortHeldByAStationIsNamedWithThePortItServes) {
    auto reader = Plug(1);
    reader->Set(sim::Request::Probe, testsupport::Silence());  // an empty fixture
    testsupport::Program tool(Station({1}));
    ASSERT_TRUE(testsupport::PollUntil([&] { return Said(1, "waiting for a unit") >= 1; }, 30s)) << ReadFile(out);
    const std::vector<pid_t> ports = ChildrenOf(tool.Pid());
    ASSERT_EQ(ports.size(), 1u);
    testsupport::Launch other;
    other.program = RAVEZO1R;
    other.args = {"--port", Link(1), "--file", image};
    other.env = {{"HOME", dir.Path()}, {"TMPDIR", dir.Path()}};
    other.output = dir.At("other");
    testsupport::Program second(other);
    EXPECT_EQ(second.Wait(30s), 3);
    const std::string said = ReadFile(dir.At("other"));
    EXPECT_NE(said.find("held by ravezo1r (pid " + std::to_string(ports[0]) + ", serving " + Link(1) + ")"),
              std::string::npos)
        << said;
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Wait(20s), 0) << ReadFile(out);
}

}  // namespace
