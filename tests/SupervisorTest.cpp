// The supervisor's side of the pipes, against stand-ins for a port's
// process (small shell scripts): a process of another version is stopped
// with that reason on its fixture and not started again, and an event that
// cannot be read is said once and left, never taken for another.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "station/Supervisor.h"
#include "station/SupervisorDriver.h"
#include "station/wire/Codec.h"
#include "tests/core/TestCore.h"

namespace {

using namespace std::chrono_literals;
using station::Fixture;
using station::Notice;

class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::App(); }

    // A port's process that writes `events` (one a line) on its event pipe,
    // then lives on for `seconds` (or ends at once).
    std::string StandIn(const std::vector<std::string>& events, int seconds) const {
        std::string script = "#!/bin/sh\n";
        for (const std::string& e : events) script += "printf '%s\\n' '" + e + "' >&3\n";
        if (seconds > 0) script += "exec sleep " + std::to_string(seconds) + "\n";
        const std::string path = dir.WriteText("port-process", script);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // Runs a supervisor of one port on `program` until every process has
    // ended for good; the notices it gave.
    std::vector<Notice> Run(const std::string& program, bool station) {
        records::RunOptions options;
        options.ports = {"COM5"};
        options.port = "COM5";
        options.file = dir.Write("TVK.bin", testsupport::Pattern(300, 1));
        options.station = station;
        supervisor = std::make_unique<station::Supervisor>(options);
        supervisor->SetProgram(program);
        std::string problem;
        EXPECT_TRUE(supervisor->Prepare(problem)) << problem;
        std::vector<Notice> notices;
        supervisor->OnNotice = [&](std::size_t, const Notice& n) { notices.push_back(n); };
        station::SupervisorDriver driver(*supervisor);
        driver.Start();
        EXPECT_TRUE(testsupport::RunUntil([&] { return supervisor->Done(); }, 10s));
        supervisor->OnNotice = nullptr;
        return notices;
    }

    static int Count(const std::vector<Notice>& notices, const std::string& part) {
        int n = 0;
        for (const Notice& notice : notices) n += notice.text.find(part) != std::string::npos;
        return n;
    }

    testsupport::TempDir dir;
    std::unique_ptr<station::Supervisor> supervisor;
};

// A process that speaks another version, or says none, is stopped at once:
// the fixture ends with the reason (a station would otherwise start it
// again every second, for ever) and the reason is said.
TEST_F(SupervisorTest, APortProcessOfAnotherVersionIsStoppedWithItsReason) {
    const struct {
        std::string first;
        std::string reason;
    } cases[] = {
        {R"({"event":"hello","version":999})", "its port process speaks version 999 of the station's pipes"},
        {R"({"event":"state","state":"waiting"})", "its port process did not say its version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::vector<Notice> notices = Run(StandIn({c.first}, 30), true);
        const Fixture& f = supervisor->Model().Fixtures()[0];
        EXPECT_EQ(f.process, Fixture::Process::Ended);
        EXPECT_NE(f.problem.find(c.reason), std::string::npos) << f.problem;
        EXPECT_EQ(Count(notices, c.reason), 1);
        EXPECT_EQ(Count(notices, "started again"), 0);
        EXPECT_FALSE(f.state);  // nothing it said was taken
    }
}

// Lines that are no event of this station are said once for the process
// and left; the events around them are taken.
TEST_F(SupervisorTest, AnEventThatCannotBeReadIsSaidOnceAndLeft) {
    const std::vector<Notice> notices =
        Run(StandIn({R"({"event":"hello","version":)" + std::to_string(station::wire::kVersion) + "}", "garbage", R"({"event":"gague","bytes":1})",
                     R"({"event":"state","state":"waiting"})", R"({"event":"status","text":"OK","red":false})"},
                    0),
            false);
    EXPECT_EQ(Count(notices, "ignored an event the station cannot read: not a JSON object"), 1);
    EXPECT_EQ(Count(notices, "ignored an event"), 1);
    EXPECT_EQ(Count(notices, "waiting for a unit"), 1);
    EXPECT_EQ(Count(notices, "OK"), 1);
}

}  // namespace
