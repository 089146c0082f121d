// The record file as a bench meets it, through the real program: a FIFO in
// its place, a full disk, and a stop after the reader's checksum was read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <thread>

#include "image/Image.h"
#include "sim/ReaderSim.h"
#include "tests/support/Observed.h"
#include "tests/core/TestCore.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A program's standard error holds other lines beside the records.
std::vector<QJsonObject> JsonLines(const std::string& text) { return testsupport::JsonLines(text, true); }

// All that is left in a pipe whose writers are gone.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

class RecordProcessTest : public ::testing::Test {
protected:
    void SetUp() override { reader.Link(port); }

    testsupport::Launch Tool(std::vector<std::string> extra) const {
        // The test build with its timers scaled: no check here is of a
        // real-time limit.
        testsupport::Launch launch;
        launch.program = RAVEZO1R_TEST_BUILD_PROGRAM;
        launch.args = {"--port", port, "--file", image, "--record", record};
        launch.args.insert(launch.args.end(), extra.begin(), extra.end());
        launch.env = {{"HOME", dir.Path()}, {"TMPDIR", dir.Path()}, {"RAVEZO1R_TIMER_SCALE", "20"}};
        launch.output = dir.At("out");
        return launch;
    }
    std::string Out() const { return testsupport::ReadFile(dir.At("out")); }

    testsupport::TempDir dir;
    const Bytes bytes = testsupport::Pattern(300, 6);
    std::string image = dir.Write("TVK_rec.bin", bytes);
    std::string port = dir.At("COM3");
    std::string record = dir.At("units.jsonl");
    sim::ReaderSim reader;
};

// A FIFO opened for writing would wait for a reader for ever, deaf to
// Ctrl-C: it is refused before anything is sent.
TEST_F(RecordProcessTest, ARecordFileThatIsNoRegularFileIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    testsupport::Program tool(Tool({}));
    EXPECT_EQ(tool.Wait(10s), 3) << Out();
    EXPECT_NE(Out().find("error: cannot open the record file " + record + ": not a regular file"), std::string::npos)
        << Out();
    EXPECT_TRUE(reader.ReceivedBytes().empty());
}

// A file that takes no more (its size limit, as a full disk): the download
// finishes, no other starts, and the record that could not be written is
// tried again at the end and then printed to standard error as its line.
TEST_F(RecordProcessTest, ARecordThatCannotBeWrittenEndsOnStandardError) {
    const std::string before = std::string(511, 'x') + "\n";  // 512 bytes: the limit below
    std::ofstream(record, std::ios::binary) << before;
    testsupport::Launch launch = Tool({"--repeat", "2"});
    launch.args.insert(launch.args.begin(), {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", launch.program});
    launch.program = "/bin/sh";
    // The limit holds for every file the tool writes: its output goes to
    // pipes, which it does not limit (both hold far more than a run says).
    launch.output.clear();
    int out[2], err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    launch.out = out[1];
    launch.err = err[1];
    std::optional<int> code;
    {
        testsupport::Program tool(launch);
        ::close(out[1]);
        ::close(err[1]);
        code = tool.Wait(60s);
    }
    const std::string said = Drain(out[0]), kept = Drain(err[0]);
    EXPECT_EQ(code, 3) << said;
    EXPECT_NE(said.find("error: cannot write the record file " + record + ": "), std::string::npos) << said;
    EXPECT_NE(said.find("exit 3: 1 of 2 downloads complete"), std::string::npos) << said;
    EXPECT_EQ(testsupport::ReadFile(record), before);
    const std::vector<QJsonObject> lines = JsonLines(kept);
    ASSERT_EQ(lines.size(), 1u) << kept;
    EXPECT_EQ(lines[0]["result"].toString(), "complete");
    EXPECT_EQ(lines[0]["run"].toInt(), 1);
}

// Ctrl-C in the pause after "Download Complete": the download is
// interrupted, but the reader's checksum was read and matched, and the
// record says so.
TEST_F(RecordProcessTest, AStopAfterTheVerifyStepKeepsWhatItFound) {
    // In real time: the signal must land in the pause, a second long, that
    // the test sees begin only through the output file.
    testsupport::Launch launch = Tool({"--verify"});
    launch.env["RAVEZO1R_TIMER_SCALE"] = "1";
    testsupport::Program tool(launch);
    ASSERT_TRUE(testsupport::PollUntil([&] { return Out().find("ok   Download Complete\n") != std::string::npos; },
                                       30s))
        << Out();
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Wait(10s), 130) << Out();
    const std::vector<QJsonObject> records = JsonLines(testsupport::ReadFile(record));
    ASSERT_EQ(records.size(), 1u) << Out();
    EXPECT_EQ(records[0]["result"].toString(), "interrupted");
    EXPECT_EQ(records[0]["failed_step"].toString(), "completion");
    EXPECT_TRUE(records[0]["verified"].toBool());
    EXPECT_EQ(records[0]["reader_checksum"].toString().toStdString(), image::ChecksumText(bytes));
}

}  // namespace
