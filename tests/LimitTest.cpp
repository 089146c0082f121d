// Every wait's limit at its real length: an answer at 90 % of it is taken,
// one at 110 % comes too late, and the step then ends in red at the limit.
// The few real-time checks of the fault suites, grouped here so that ctest
// runs them beside the rest.
#include "image/Image.h"
#include "protocol/Operations.h"
#include "protocol/Programming.h"
#include "tests/FaultFixture.h"
#include "tests/support/LineBench.h"

namespace {

using testsupport::ImageOf;

using namespace std::chrono_literals;
using sim::Request;
using Bytes = std::vector<std::uint8_t>;
using Seconds = std::chrono::duration<double>;

std::optional<sim::Exchange> First(const sim::ReaderSim& reader, Request request) {
    for (const sim::Exchange& e : reader.Exchanges())
        if (e.request == request) return e;
    return std::nullopt;
}

// ---- The operations' limits -----------------------------------------------------

enum class Stage { Erase, BlankCheck, ProgramRequest, FullBlock };

struct OperationLimit {
    const char* name;
    Stage stage;
    double limitSeconds;
    double factor;  // the answer comes this fraction of the limit late
};

void PrintTo(const OperationLimit& c, std::ostream* os) { *os << c.name; }

class OperationLimitTest : public ::testing::TestWithParam<OperationLimit> {};

TEST_P(OperationLimitTest, AnAnswerInTimeIsTakenALateOneEndsInRedAtTheLimit) {
    const OperationLimit& c = GetParam();
    testsupport::FreshDialogs();
    testsupport::LineBench bench;
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(Seconds(c.limitSeconds * c.factor));
    const Bytes bytes = testsupport::Pattern(600, 21);
    Request request = Request::Erase;
    std::function<void()> run;
    switch (c.stage) {
        case Stage::Erase:
            run = [&] { protocol::Erase(bench.Scope()); };
            break;
        case Stage::BlankCheck:
            request = Request::BlankCheck;
            run = [&] { protocol::BlankCheck(bench.Scope()); };
            break;
        case Stage::ProgramRequest:
        case Stage::FullBlock:
            request = c.stage == Stage::FullBlock ? Request::Block : Request::Program;
            run = [&] { protocol::Program(bench.Scope(), bench.gauge, ImageOf(bytes)); };
            break;
    }
    if (c.stage == Stage::FullBlock)
        bench.reader.SetBlock(0, testsupport::Late(delay));
    else
        bench.reader.Set(request, testsupport::Late(delay));
    testsupport::App().Dispatch(run);
    const auto end = std::chrono::steady_clock::now();

    const std::optional<sim::Exchange> asked = First(bench.reader, request);
    ASSERT_TRUE(asked);
    const bool inTime = c.factor < 1.0;
    EXPECT_EQ(bench.status.Caption(), inTime ? "OK" : "TimeOut");
    EXPECT_EQ(bench.status.FontColor(), inTime ? toolkit::clBlue : toolkit::clRed);
    EXPECT_FALSE(bench.timer1.Enabled());
    EXPECT_EQ(bench.link.OpDone, 0);
    if (c.stage == Stage::ProgramRequest || c.stage == Stage::FullBlock) {
        EXPECT_EQ(bench.reader.Memory() == bytes, inTime);
    }
    if (!inTime) {
        const double waited = Seconds(end - asked->at).count();
        EXPECT_GE(waited, c.limitSeconds * 0.9);
        EXPECT_LE(waited, c.limitSeconds * 1.1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, OperationLimitTest,
    ::testing::Values(OperationLimit{"EraseAt90", Stage::Erase, 3.0, 0.9},
                      OperationLimit{"EraseAt110", Stage::Erase, 3.0, 1.1},
                      OperationLimit{"BlankCheckAt90", Stage::BlankCheck, 3.0, 0.9},
                      OperationLimit{"BlankCheckAt110", Stage::BlankCheck, 3.0, 1.1},
                      OperationLimit{"ProgramRequestAt90", Stage::ProgramRequest, 20.0, 0.9},
                      OperationLimit{"ProgramRequestAt110", Stage::ProgramRequest, 20.0, 1.1},
                      OperationLimit{"FullBlockAt90", Stage::FullBlock, 20.0, 0.9},
                      OperationLimit{"FullBlockAt110", Stage::FullBlock, 20.0, 1.1}),
    [](const ::testing::TestParamInfo<OperationLimit>& param) { return std::string(param.param.name); });

// ---- The download's own limits ------------------------------------------------------

struct SequenceLimit {
    const char* name;
    Request request;  // Probe (1 s) or BootLoader (500 ms for ":")
    double factor;
};

void PrintTo(const SequenceLimit& c, std::ostream* os) { *os << c.name; }

class SequenceLimitTest : public FaultFixture, public ::testing::WithParamInterface<SequenceLimit> {};

// What follows the request tells whether its answer came in time: the next
// probe after a missed "^", the erase at once after a missed ":", else the
// "m" and the one-second pause that follow ":".
TEST_P(SequenceLimitTest, AnAnswerInTimeIsTakenALateOneLetsTheDownloadMoveOn) {
    const SequenceLimit& c = GetParam();
    const double limit = c.request == Request::Probe ? 1.0 : 0.5;
    Load(testsupport::Pattern(600, 22));
    reader->Set(c.request,
                testsupport::Late(std::chrono::duration_cast<std::chrono::microseconds>(Seconds(limit * c.factor))));
    AutoRun();
    testsupport::RunFor(100ms);

    const std::vector<sim::Exchange> exchanges = reader->Exchanges();
    ASSERT_GE(exchanges.size(), 3u);
    const auto at = [&](std::size_t i) { return exchanges.at(i).at; };
    const bool inTime = c.factor < 1.0;
    if (c.request == Request::Probe) {
        EXPECT_EQ(exchanges[0].request, Request::Probe);
        EXPECT_EQ(exchanges[1].request, inTime ? Request::BootLoader : Request::Probe);
        if (!inTime) {
            const double gap = Seconds(at(1) - at(0)).count();
            EXPECT_GE(gap, limit * 0.9);
            EXPECT_LE(gap, limit * 1.1);
        }
        return;
    }
    ASSERT_EQ(exchanges[1].request, Request::BootLoader);
    EXPECT_EQ(exchanges[2].request, inTime ? Request::Probe : Request::Erase);
    if (inTime) {
        ASSERT_GE(exchanges.size(), 4u);
        EXPECT_EQ(exchanges[3].request, Request::Erase);
        EXPECT_GE(Seconds(at(3) - at(2)).count(), 0.9);  // the pause after ":"
        EXPECT_EQ(form->Panel3.Caption(), sequence::kComplete);
    } else {
        const double gap = Seconds(at(2) - at(1)).count();
        EXPECT_GE(gap, limit * 0.9);
        EXPECT_LE(gap, limit * 1.1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SequenceLimitTest,
    ::testing::Values(SequenceLimit{"ProbeAt90", Request::Probe, 0.9},
                      SequenceLimit{"ProbeAt110", Request::Probe, 1.1},
                      SequenceLimit{"BootLoaderAt90", Request::BootLoader, 0.9},
                      SequenceLimit{"BootLoaderAt110", Request::BootLoader, 1.1}),
    [](const ::testing::TestParamInfo<SequenceLimit>& param) { return std::string(param.param.name); });

}  // namespace
