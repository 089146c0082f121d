// The live page in a real browser (headless Chromium, driven by
// page-test.py): its tiles follow the fake station step by step, in the
// station's words and colours, every word whole at 1920 x 1080 and on a
// phone, and it finds the station again by itself when it restarts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "station/FixtureFace.h"
#include "tests/service/PageColours.h"
#include "tests/service/ServiceBench.h"

namespace servicetest {
namespace {

using station::service::ServiceOptions;
using station::service::StationService;

// Sixteen fixtures, each showing another of the words a tile can show.
void SixteenStates(FakeSource& s) {
    for (std::size_t i = 0; i < 15; ++i) s.Waiting(i);  // the 16th says nothing yet... until its record error
    s.Programming(1, 42);
    const char* steps[] = {"probe", "boot-loader", "erase", "blank-check", "verify", "completion"};
    for (std::size_t k = 0; k < 6; ++k)
        s.Feed(2 + k, std::string(R"({"event":"state","state":"downloading","step":")") + steps[k] + "\"}");
    s.Programming(8, 100);
    s.Ends(8, "complete");
    s.Programming(9, 60);
    s.Ends(9, "failed", "program", "TimeOut");
    s.Programming(10, 20);
    s.Feed(10, R"({"event":"result","result":"interrupted","step":"program","status":"","run":1,"seconds":3.000,"blocks":2,"resends":0})");
    s.PortError(11, "Error accessing specified device (Error: 16) ", "held by minicom (pid 4242)");
    s.Feed(12, R"({"event":"state","state":"held"})");
    s.Feed(15, R"({"event":"state","state":"record-error","text":"cannot write units.jsonl: No space left on device"})");
}

TEST(ServicePageTest, TilesFollowTheStationInABrowserAndFindItAgainAfterARestart) {
    testsupport::App();
    auto source = std::make_unique<FakeSource>(FourPorts(), std::vector<std::string>{"left", "right", "", "spare"});
    ServiceOptions options;
    auto service = std::make_unique<StationService>(*source, options);
    std::string problem;
    ASSERT_TRUE(service->Start(problem)) << problem;
    const quint16 port = service->HttpPort();
    source->Start();
    for (std::size_t i = 0; i < 4; ++i) source->Waiting(i);

    testsupport::TempDir scratch;
    const char* keep = std::getenv("SERVICE_SCREENSHOTS");
    const std::string shots = keep && *keep ? keep : scratch.Path();
    const PageRun run = RunPageTest(
        {"http://127.0.0.1:" + std::to_string(port) + "/", shots, Colours()},
        [&](const std::string& step) {
            if (step == "waiting") {
                source->Programming(0, 30);
            } else if (step == "programming") {
                source->Programming(0, 70);
            } else if (step == "gauge") {
                source->Programming(0, 100);
                source->Ends(0, "complete");
                source->Programming(1, 80);
                source->Ends(1, "failed", "verify", "Checksum mismatch: reader 9BC3, image 9B36");
                source->Programming(2, 55);
            } else if (step == "results") {
                // The station ends and another starts on the same port.
                service.reset();
                std::vector<std::pair<std::string, std::string>> ports;
                std::vector<std::string> labels;
                for (int n = 1; n <= 16; ++n) {
                    ports.emplace_back("COM" + std::to_string(n), "/dev/ttyUSB" + std::to_string(n - 1));
                    labels.push_back(n == 1 ? R"(<img src=x onerror="document.title=1">&amp;)" : "B" + std::to_string(n));
                }
                source = std::make_unique<FakeSource>(ports, labels);
                ServiceOptions again;
                again.httpPort = port;
                service = std::make_unique<StationService>(*source, again);
                std::string why;
                EXPECT_TRUE(service->Start(why)) << why;
                source->Start();
                SixteenStates(*source);
            }
        },
        240s);
    ASSERT_TRUE(run.ended) << "the browser's test did not end; it saw: " << run.steps.size() << " steps\n" << run.err;
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.steps, (std::vector<std::string>{"waiting", "programming", "gauge", "results", "sixteen"})) << run.err;
}

}  // namespace
}  // namespace servicetest
