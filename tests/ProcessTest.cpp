// The program as a supervisor or a shell starts it: closed standard
// descriptors, signals in the middle of a download, a standard output that
// goes away, a trace that cannot be written, no display. Each run is the real
// `ravezo1r` in a process of its own against the in-process reader.
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "sim/ReaderSim.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"
#include "tests/support/Wire.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

using testsupport::Launch;
using Tool = testsupport::Program;

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reachable by an unprivileged user: the image and the line.
        fs::permissions(dir.Path(), fs::perms::all);
        image = dir.Write("TVK_test.bin", testsupport::Pattern(300, 4));
        fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        port = dir.At("COM3");
        reader.Link(port);
        ::chmod(reader.SlavePath().c_str(), 0666);
        home = dir.At("home");
        fs::create_directory(home);
        fs::permissions(home, fs::perms::all);
        tmp = dir.At("tmp");
        fs::create_directory(tmp);
        fs::permissions(tmp, fs::perms::all);
    }

    Launch Download(std::vector<std::string> extra = {}) const {
        Launch launch = Plain();
        launch.args = {"--port", port, "--file", image};
        launch.args.insert(launch.args.end(), extra.begin(), extra.end());
        launch.env.insert({{"HOME", home}, {"TMPDIR", tmp}});
        return launch;
    }
    // The program as a shell would start it, not as a test suite: no
    // platform or runtime directory of the suite's. It is the test build
    // with its timers scaled (no check here is of a real-time limit): the
    // pauses of a download take 300 ms instead of a second.
    static Launch Plain() {
        Launch launch;
        launch.program = RAVEZO1R_TEST_BUILD_PROGRAM;
        launch.env = {{"QT_QPA_PLATFORM", std::nullopt},
                      {"XDG_RUNTIME_DIR", std::nullopt},
                      {"RAVEZO1R_TIMER_SCALE", "20"}};
        return launch;
    }
    int OutputFile(const std::string& name) const {
        return ::open((dir.At("") + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    std::string Output(const std::string& name) const { return testsupport::ReadFile(dir.At(name)); }
    Bytes Image() const { return testsupport::Pattern(300, 4); }

    testsupport::TempDir dir;
    sim::ReaderSim reader;
    std::string image, port, home, tmp;
};

// Started with descriptors closed, the port would become descriptor 1 and
// the status lines would go to the reader.
TEST_F(ProcessTest, ClosedStandardDescriptorsNeverBecomeThePort) {
    for (const std::vector<int>& closed : {std::vector<int>{0, 1}, std::vector<int>{0, 1, 2}}) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        reader.ClearRecords();
        Launch launch = Download();
        launch.closed = closed;
        Tool tool(launch);
        EXPECT_EQ(tool.Wait(), 0);
        ASSERT_TRUE(reader.WaitIdle(testsupport::kSlack, 5s));
        EXPECT_EQ(testsupport::Hex(reader.ReceivedBytes()), testsupport::Hex(testsupport::CleanDownloadWire(Image())));
        EXPECT_TRUE(reader.Memory() == Image());
    }
}

struct SignalCase {
    int signal;
    const char* name;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class InterruptTest : public ProcessTest, public ::testing::WithParamInterface<SignalCase> {};

// Stopped in the middle of a download, the port is closed as a normal close
// does: a user without privileges opens it again at once. Run as root, the
// runs are nobody's, from a copy of the test build where the build itself
// is out of nobody's reach (a clone under /root).
TEST_P(InterruptTest, ASignalMidDownloadReleasesThePortForTheNextRun) {
    const SignalCase& c = GetParam();
    const bool nobody = testsupport::CanRunAsNobody();
    std::optional<testsupport::NobodysProgram> nobodys;
    if (nobody) {
        nobodys.emplace(RAVEZO1R_TEST_BUILD_PROGRAM);
        if (nobodys->Path().empty()) GTEST_SKIP() << nobodys->Problem();
    }
    testsupport::SpoilLine(reader.SlavePath());
    reader.SetBlock(0, testsupport::Silence());
    Launch launch = Download();
    launch.out = OutputFile("out");
    launch.asNobody = nobody;
    if (nobody) launch.program = nobodys->Path();
    Tool tool(launch);
    ::close(launch.out);
    const auto inBlock = [&] {
        for (const sim::Exchange& e : reader.Exchanges())
            if (e.request == sim::Request::Block) return true;
        return false;
    };
    ASSERT_TRUE(testsupport::RunUntil(inBlock, 10s)) << Output("out");
    tool.Signal(c.signal);
    EXPECT_EQ(tool.Wait(10s), 128 + c.signal);
    const std::string out = Output("out");
    EXPECT_NE(out.find("exit " + std::to_string(128 + c.signal) + ": interrupted\n"), std::string::npos) << out;
    // The line as it was found: cooked, 9600 baud.
    const sim::ReaderSim::LineSettings line = reader.Line();
    EXPECT_EQ(line.speed, 9600u);
    EXPECT_FALSE(line.raw);

    reader.ResetBehaviours();
    Launch again = Download();
    again.out = OutputFile("again");
    again.asNobody = nobody;
    again.program = launch.program;
    Tool next(again);
    ::close(again.out);
    EXPECT_EQ(next.Wait(), 0) << Output("again");
    EXPECT_TRUE(reader.Memory() == Image());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT"}, SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<SignalCase>& row) { return std::string(row.param.name); });

// `ravezo1r ... | head -3`: the reader of the output leaves, the download does not.
TEST_F(ProcessTest, AStandardOutputThatGoesAwayDoesNotStopTheDownload) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    Launch launch = Download();
    launch.out = pipe[1];
    Tool tool(launch);
    ::close(pipe[1]);
    std::string head;
    char c = 0;
    int lines = 0;
    pollfd readable{pipe[0], POLLIN, 0};
    while (lines < 3 && ::poll(&readable, 1, 10000) > 0 && ::read(pipe[0], &c, 1) == 1) {
        head += c;
        lines += c == '\n';
    }
    ::close(pipe[0]);
    EXPECT_EQ(lines, 3) << head;
    EXPECT_EQ(tool.Wait(), 0);
    EXPECT_TRUE(reader.Memory() == Image());
}

TEST_F(ProcessTest, ATraceThatCannotBeWrittenIsReportedOnceAndTheDownloadGoesOn) {
    Launch launch = Download({"--trace", "/dev/full"});
    launch.out = OutputFile("out");
    launch.err = OutputFile("err");
    Tool tool(launch);
    ::close(launch.out);
    ::close(launch.err);
    EXPECT_EQ(tool.Wait(), 0);
    const std::string err = Output("err");
    const std::string said = "cannot write the trace file /dev/full";
    const std::size_t first = err.find(said);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(said, first + 1), std::string::npos) << err;
    EXPECT_TRUE(reader.Memory() == Image());
}

// A headless run keeps nothing of its own: no settings or runtime directory
// under the home or the temporary directory, and no word from Qt about them.
TEST_F(ProcessTest, AHeadlessRunLeavesNothingBehindAndQtKeepsQuiet) {
    Launch launch = Download();
    launch.env["XDG_CONFIG_HOME"] = std::nullopt;
    launch.out = OutputFile("out");
    launch.err = OutputFile("err");
    Tool tool(launch);
    ::close(launch.out);
    ::close(launch.err);
    EXPECT_EQ(tool.Wait(), 0);
    EXPECT_TRUE(fs::is_empty(home));
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(Output("err"), "");
}

TEST_F(ProcessTest, TheWindowWithoutADisplaySaysHowToGoOn) {
    Launch launch = Plain();
    launch.env.insert({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"HOME", home}, {"TMPDIR", tmp}});
    launch.err = OutputFile("err");
    Tool tool(launch);
    ::close(launch.err);
    EXPECT_EQ(tool.Wait(), 2);
    EXPECT_EQ(Output("err"),
              "ravezo1r: no display: set DISPLAY, or give --port and --file for a download without a window\n");
}

}  // namespace
