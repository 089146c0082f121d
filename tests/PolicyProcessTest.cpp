// The program under a station policy, as a bench PC runs it: the test
// build given the policy through RAVEZO1R_POLICY, started as root and as
// an operator outside the engineers (root is an engineer: only an
// operator's runs show what an operator may not do), against in-process
// simulated readers whose lines the operator may open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "image/ImageIdentity.h"
#include "sim/ReaderSim.h"
#include "tests/core/TestCore.h"
#include "tests/support/Observed.h"
#include "tests/support/PolicyBench.h"
#include "tests/support/TestBuild.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LinesWith;
using testsupport::ReadFile;

constexpr int kTimerScale = 20;

class PolicyProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!accounts.problem.empty()) GTEST_SKIP() << accounts.problem;
        if (!dir.Problem().empty()) GTEST_SKIP() << dir.Problem();
        // The operator starts the program from a folder of root's (the
        // build may be in one the operator cannot enter), and keeps its
        // records at home.
        std::filesystem::create_directories(dir.At("bin"));
        std::filesystem::copy_file(RAVEZO1R_TEST_BUILD_PROGRAM, program);
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        std::filesystem::create_directories(home);
        ASSERT_EQ(::chown(home.c_str(), accounts.operatorUid, accounts.operatorGid), 0);
        dir.Write("jobs/TVK.bin", bytes);
        dir.Write("elsewhere/TVK.bin", bytes);
        WritePolicy("");
    }
    void WritePolicy(const std::string& fields) const {
        dir.WriteText("etc/station.json", "{\"jobs\": \"" + dir.At("jobs") + "\", \"engineers\": \"" +
                                              accounts.engineers + "\"" + fields + "}\n");
    }
    std::string WriteJob(const std::string& name, const std::string& port) const {
        const std::string sha = image::ImageIdentity::Of(bytes, "x").sha256;
        return dir.WriteText(name, "{\"name\": \"TVK-200\", \"image\": \"TVK.bin\", \"sha256\": \"" + sha +
                                       "\", \"record\": \"" + record + "\", \"fixtures\": [{\"port\": \"" + port +
                                       "\"}]}\n");
    }
    // A reader the operator's program may open.
    std::unique_ptr<sim::ReaderSim> Plug(const std::string& link) const {
        auto reader = std::make_unique<sim::ReaderSim>();
        reader->Link(link);
        EXPECT_EQ(::chown(reader->SlavePath().c_str(), accounts.operatorUid, accounts.operatorGid), 0);
        return reader;
    }
    enum class As { Root, Operator, Engineer };
    testsupport::Launch Tool(std::vector<std::string> arguments, As as) const {
        testsupport::Launch launch = testsupport::TestBuildLaunch(program, home, kTimerScale);
        launch.env["RAVEZO1R_POLICY"] = dir.At("etc/station.json");
        launch.args = std::move(arguments);
        launch.output = out;
        launch.cwd = dir.Path();
        if (as != As::Root) {
            launch.uid = accounts.operatorUid;
            launch.gid = accounts.operatorGid;
            if (as == As::Engineer) launch.groups = {accounts.engineersGid};
        }
        return launch;
    }
    // Runs the job until its unit is complete, then stops it; its exit code.
    int RunsAUnit(const std::string& job, As as) const {
        auto reader = Plug(readerLink);
        testsupport::Program tool(Tool({"--job", job, "--operator", "Ann"}, as));
        const auto done = [&] {
            const std::string text = ReadFile(out);
            return !LinesWith(text, "] result complete").empty() || text.rfind("error: ", 0) == 0;
        };
        EXPECT_TRUE(testsupport::PollUntil(done, 60s)) << ReadFile(out);
        EXPECT_EQ(LinesWith(ReadFile(out), "] result complete").size(), 1u) << ReadFile(out);
        tool.Signal(SIGTERM);
        return tool.Wait(20s).value_or(-1);
    }

    testsupport::PolicyAccounts accounts = testsupport::MakePolicyAccounts();
    testsupport::RootsDir dir;
    std::string program = dir.At("bin/ravezo1r"), home = dir.At("home"), out = dir.At("out");
    std::string record = home + "/units.jsonl", readerLink = dir.At("reader");
    std::vector<std::uint8_t> bytes = testsupport::Pattern(2000, 6);
};

// What the policy turns away at the start, before any port is opened:
// each with exit 3 and the reason on its one line.
TEST_F(PolicyProcessTest, WhatThePolicyForbidsRefusesToStart) {
    WritePolicy(", \"setup\": false, \"single\": false, \"operator\": \"required\"");
    const std::string job = WriteJob("jobs/job.json", readerLink), image = dir.At("jobs/TVK.bin");
    const struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--port", "COM1", "--file", image}, "allows no single download (\"single\": false)"},
        {{}, "allows no single download (\"single\": false)"},
        {{"--station", "--port", "COM1", "--file", image}, "allows no station but a job's (\"setup\": false)"},
        {{"--station", "--window", "--port", "COM1", "--file", image}, "allows no station but a job's"},
        {{"--port", "COM1", "--port", "COM2", "--file", image}, "allows no station but a job's"},
        {{"--job", job}, "error: the job TVK-200 is run by a named operator: give --operator NAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "the download window" : c.args.front() + " " + c.args.back());
        testsupport::Launch launch = Tool(c.args, As::Root);
        // The download window would open on it.
        launch.env["QT_QPA_PLATFORM"] = "offscreen";
        testsupport::Program tool(launch);
        EXPECT_EQ(tool.Wait(20s), 3) << ReadFile(out);
        EXPECT_NE(ReadFile(out).find(c.says), std::string::npos) << ReadFile(out);
    }
}

// A policy file that someone but root could change is no policy: nothing
// it could speak of starts, the help still does.
TEST_F(PolicyProcessTest, APolicyAnOperatorCouldChangeStopsEverythingButTheHelp) {
    const std::string policy = dir.At("etc/station.json");
    ASSERT_EQ(::chown(policy.c_str(), accounts.operatorUid, 0), 0);
    testsupport::Program tool(Tool({"--job", WriteJob("jobs/job.json", readerLink)}, As::Operator));
    EXPECT_EQ(tool.Wait(20s), 3);
    EXPECT_NE(ReadFile(out).find("ravezo1r: the station policy " + policy + " is refused: " + policy +
                                 " is owned by user ravezo1r-operator, not root"),
              std::string::npos)
        << ReadFile(out);
    testsupport::Program help(Tool({"--help"}, As::Operator));
    EXPECT_EQ(help.Wait(20s), 0) << ReadFile(out);
}

// The operator runs the approved job, not one outside the folder; an
// engineer (by a supplementary group) runs that one too.
TEST_F(PolicyProcessTest, AnOperatorRunsTheApprovedJobAndAnEngineerAnyJob) {
    const std::string approved = WriteJob("jobs/job.json", readerLink), outside = WriteJob("elsewhere/job.json", readerLink);
    {
        auto reader = Plug(readerLink);
        testsupport::Program tool(Tool({"--job", outside, "--operator", "Ann"}, As::Operator));
        EXPECT_EQ(tool.Wait(20s), 3);
        EXPECT_EQ(ReadFile(out).rfind("error: job " + outside + " is not approved: an operator runs only the jobs in " +
                                          dir.At("jobs") + " (the station policy " + dir.At("etc/station.json") + ")",
                                      0),
                  0u)
            << ReadFile(out);
        EXPECT_TRUE(reader->ReceivedBytes().empty());
    }
    EXPECT_EQ(RunsAUnit(approved, As::Operator), 0) << ReadFile(out);
    const auto units = LinesWith(ReadFile(record), "\"result\":\"complete\"");
    ASSERT_EQ(units.size(), 1u) << ReadFile(record);
    EXPECT_NE(units[0].find("\"operator\":\"Ann\""), std::string::npos) << units[0];
    EXPECT_EQ(RunsAUnit(outside, As::Engineer), 0) << ReadFile(out);
}

}  // namespace
