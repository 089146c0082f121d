// A job as the operator runs it: the real program with --job, started from
// a folder that is not the job's, against in-process simulated readers.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>

#include "image/ImageIdentity.h"
#include "serial/PortHolders.h"
#include "sim/ReaderSim.h"
#include "tests/core/TestCore.h"
#include "tests/support/Observed.h"
#include "tests/support/TestBuild.h"

namespace {

using namespace std::chrono_literals;

using testsupport::CountOf;
using testsupport::LinesWith;
using testsupport::ReadFile;

// A download's pauses are 300 ms, a probe every 300 ms.
constexpr int kTimerScale = 20;

// Nothing reached the reader from this test's program. Another station on
// this machine may open a pseudo-terminal of ours through a link of its
// own that outlived its reader (pty numbers are reused) and probe it: bytes
// that such a process sent, still holding the port after our program and
// its port processes have ended, are not ours.
bool NothingSentBy(const sim::ReaderSim& reader) {
    return reader.ReceivedBytes().empty() || !serial::ScanHolders(reader.SlavePath()).holders.empty();
}

class JobProcessTest : public ::testing::Test {
protected:
    JobProcessTest() { std::filesystem::create_directories(elsewhere); }

    std::string Link(int n) const { return dir.At("reader") + std::to_string(n); }
    std::unique_ptr<sim::ReaderSim> Plug(int n) const {
        auto reader = std::make_unique<sim::ReaderSim>();
        reader->Link(Link(n));
        return reader;
    }
    // A job in jobs/ whose image and record lie beside it, named relatively.
    std::string WriteJob(const std::string& hash, const std::string& imageName = "TVK.bin") const {
        return dir.WriteText("jobs/job.json", "{\"name\": \"TVK-200 line 3\", \"image\": \"" + imageName +
                                                  "\", \"sha256\": \"" + hash +
                                                  "\", \"record\": \"units.jsonl\", \"fixtures\": [{\"port\": \"" +
                                                  Link(1) + "\", \"label\": \"left\"}, {\"port\": \"" + Link(2) +
                                                  "\"}]}\n");
    }
    // The program started in another folder, its output in a file (not a
    // terminal: the plain lines): the test build with its timers scaled,
    // since no check here is of a real-time limit.
    testsupport::Launch Tool(std::vector<std::string> arguments) const {
        testsupport::Launch launch =
            testsupport::TestBuildLaunch(RAVEZO1R_TEST_BUILD_PROGRAM, dir.Path(), kTimerScale);
        launch.args = std::move(arguments);
        launch.output = out;
        launch.cwd = elsewhere;
        return launch;
    }

    testsupport::TempDir dir;
    std::string elsewhere = dir.At("elsewhere");
    std::vector<std::uint8_t> bytes = testsupport::Pattern(3000, 4);
    std::string imagePath = (std::filesystem::create_directories(dir.At("jobs")), dir.Write("jobs/TVK.bin", bytes));
    std::string sha256 = image::ImageIdentity::Of(bytes, imagePath).sha256;
    std::string record = dir.At("jobs/units.jsonl");
    std::string out = dir.At("out");
};

// The job's image is flashed on both fixtures and recorded beside the job,
// though the program runs in another folder that has an image and a
// record file of those names too; a fixture goes by its label and its
// port, the header and the summary name the job.
TEST_F(JobProcessTest, AJobRunsItsFixturesAndRecordsTheirUnits) {
    auto left = Plug(1), right = Plug(2);
    WriteJob(sha256);
    dir.Write("elsewhere/TVK.bin", testsupport::Pattern(3000, 5));
    testsupport::Program tool(Tool({"--job", "../jobs/job.json"}));
    const auto said = [&](const std::string& what) { return LinesWith(ReadFile(out), what).size(); };
    // A job refused at the start says so on its first line and ends: no
    // need to wait for units that never come.
    const auto refused = [&] { return ReadFile(out).rfind("error: ", 0) == 0; };
    ASSERT_TRUE(testsupport::PollUntil([&] { return said("] result complete") == 2 || refused(); }, 60s));
    ASSERT_EQ(said("] result complete"), 2u) << ReadFile(out);
    tool.Signal(SIGTERM);
    ASSERT_EQ(tool.Wait(20s), 0) << ReadFile(out);

    EXPECT_TRUE(left->Memory() == bytes);
    EXPECT_TRUE(right->Memory() == bytes);
    EXPECT_EQ(CountOf(*left, sim::Request::Checksum), 1) << "a job verifies unless it says not to";
    const std::string text = ReadFile(out);
    // The header's lines start with their time, as every line does.
    const std::string time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ";
    EXPECT_TRUE(std::regex_search(text, std::regex("^" + time + "job TVK-200 line 3\n" + time + "image "))) << text;
    const std::string untimed = std::regex_replace(text, std::regex("(^|\n)" + time), "$1");
    EXPECT_EQ(untimed.rfind("job TVK-200 line 3\nimage " + imagePath + ":", 0), 0u) << text;
    EXPECT_EQ(LinesWith(text, "[left (" + Link(1) + ")] result complete").size(), 1u) << text;
    EXPECT_EQ(LinesWith(text, "[" + Link(2) + "] result complete").size(), 1u) << text;
    const auto row = LinesWith(text, "left (" + Link(1) + ")     ");
    ASSERT_EQ(row.size(), 1u) << text;
    EXPECT_NE(row[0].find("     1       1       0            0  100.0 %"), std::string::npos) << row[0];

    EXPECT_FALSE(std::filesystem::exists(dir.At("elsewhere/units.jsonl")));
    const std::string lines = ReadFile(record);
    const auto units = LinesWith(lines, "\"result\":\"complete\"");
    ASSERT_EQ(units.size(), 2u) << lines;
    for (const std::string& unit : units) {
        EXPECT_NE(unit.find("\"image\":\"" + imagePath + "\""), std::string::npos) << unit;
        EXPECT_NE(unit.find("\"sha256\":\"" + sha256 + "\""), std::string::npos) << unit;
        EXPECT_NE(unit.find("\"verified\":true"), std::string::npos) << unit;
    }
    const auto summary = LinesWith(lines, "\"summary\":true");
    ASSERT_EQ(summary.size(), 1u) << lines;
    EXPECT_EQ(summary[0].rfind("{\"summary\":true,\"job\":\"TVK-200 line 3\",", 0), 0u) << summary[0];
    EXPECT_NE(summary[0].find("\"label\":\"left\""), std::string::npos) << summary[0];
}

// A job's read_revision reaches its fixture's process: the unit's reader is
// asked for its revision after the verify, before the completion's "L",
// and its record keeps the answer.
TEST_F(JobProcessTest, AJobThatReadsTheRevisionRecordsEachUnits) {
    sim::Options options;
    options.revision = "TVK-200 BOOT LOADER REV 3.01 LEFT";
    sim::ReaderSim left(options);
    left.Link(Link(1));
    dir.WriteText("jobs/job.json", "{\"name\": \"TVK-200 line 3\", \"image\": \"TVK.bin\", \"sha256\": \"" + sha256 +
                                       "\", \"read_revision\": true, \"record\": \"units.jsonl\", \"fixtures\": "
                                       "[{\"port\": \"" + Link(1) + "\", \"label\": \"left\"}]}\n");
    testsupport::Program tool(Tool({"--job", "../jobs/job.json"}));
    const auto said = [&](const std::string& what) { return LinesWith(ReadFile(out), what).size(); };
    const auto refused = [&] { return ReadFile(out).rfind("error: ", 0) == 0; };
    ASSERT_TRUE(testsupport::PollUntil([&] { return said("] result complete") == 1 || refused(); }, 60s));
    ASSERT_EQ(said("] result complete"), 1u) << ReadFile(out);
    tool.Signal(SIGTERM);
    ASSERT_EQ(tool.Wait(20s), 0) << ReadFile(out);

    // From the verify on (the fixture's probes for the unit's leaving follow).
    std::vector<sim::Request> ending;
    for (const sim::Exchange& e : left.Exchanges())
        if (e.request == sim::Request::Checksum || (!ending.empty() && ending.size() < 5)) ending.push_back(e.request);
    EXPECT_EQ(ending, (std::vector<sim::Request>{sim::Request::Checksum, sim::Request::Revision, sim::Request::Leave,
                                                 sim::Request::Probe, sim::Request::AppMode}));
    const auto units = LinesWith(ReadFile(record), "\"result\":\"complete\"");
    ASSERT_EQ(units.size(), 1u) << ReadFile(record);
    EXPECT_NE(units[0].find("\"reader_revision\":\"" + options.revision + "\""), std::string::npos) << units[0];
}

// What is wrong for the whole job stops it at the start with exit 3 and a
// line that says why, before any fixture starts: nothing reaches a reader
// and no record file is made.
TEST_F(JobProcessTest, AJobThatCannotRunIsRefusedBeforeAnythingIsSent) {
    const std::string other(64, 'e');
    const struct {
        std::string what;
        std::function<std::string()> job;  // writes the job, returns its path
        std::string said;
    } cases[] = {
        {"a wrong SHA-256", [&] { return WriteJob(other); },
         "error: the image " + imagePath + " is not the job's: image sha256 " + sha256 + ", expected " + other},
        {"an image that is not there", [&] { return WriteJob(sha256, "TVK_2.5.bin"); },
         "error: cannot load the image " + dir.At("jobs/TVK_2.5.bin") + ": "},
        {"a job that is no job",
         [&] { return dir.WriteText("jobs/job.json", "{\"name\": \"x\", \"image\": \"TVK.bin\"}"); },
         "error: job " + dir.At("jobs/job.json") + ": \"sha256\" is missing"},
        {"a job file that is not there", [&] { return dir.At("jobs/none.json"); },
         "error: cannot read the job " + dir.At("jobs/none.json") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto left = Plug(1), right = Plug(2);
        testsupport::Program tool(Tool({"--job", c.job()}));
        ASSERT_EQ(tool.Wait(20s), 3) << ReadFile(out);
        EXPECT_EQ(ReadFile(out).rfind(c.said, 0), 0u) << ReadFile(out);
        EXPECT_TRUE(NothingSentBy(*left)) << testsupport::Hex(left->ReceivedBytes());
        EXPECT_TRUE(NothingSentBy(*right)) << testsupport::Hex(right->ReceivedBytes());
        EXPECT_FALSE(std::filesystem::exists(record));
    }
}

// What the job fixes cannot be given beside it: a usage error, exit 2,
// and nothing sent.
TEST_F(JobProcessTest, AJobWithAPortIsAUsageError) {
    auto left = Plug(1);
    testsupport::Program tool(Tool({"--job", WriteJob(sha256), "--port", Link(1)}));
    ASSERT_EQ(tool.Wait(20s), 2) << ReadFile(out);
    EXPECT_EQ(ReadFile(out),
              "ravezo1r: --job and --port exclude each other: the job names the fixtures' ports\n"
              "try 'ravezo1r --help'\n");
    EXPECT_TRUE(NothingSentBy(*left)) << testsupport::Hex(left->ReceivedBytes());
}

}  // namespace
