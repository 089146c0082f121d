// Every wait's limit at its real length: an answer a loaded machine's slack
// (kSlack) before it is taken, one that much after it comes too late, and
// the step then ends in red at the limit. The few real-time checks of the
// fault suites, grouped here so that ctest runs them beside the rest.
#include "image/Image.h"
#include "protocol/Operations.h"
#include "protocol/Programming.h"
#include "protocol/StatusTexts.h"
#include "protocol/Timeouts.h"
#include "tests/FaultFixture.h"
#include "tests/support/LineBench.h"

namespace {

using testsupport::ImageOf;
using testsupport::TookAbout;

using namespace std::chrono_literals;
using sim::Request;
using Bytes = std::vector<std::uint8_t>;
using Millis = std::chrono::milliseconds;

// When the reader answers a wait of `limit`.
std::chrono::microseconds AnswerDelay(Millis limit, bool inTime) {
    return inTime ? testsupport::InTime(limit) : testsupport::TooLate(limit);
}

// Returns the earliest exchange of that kind, as a copy, or nullopt when the reader never got such
// a request. The order matters when a request occurs more than once in a run.
std::optional<sim::Exchange> First(const sim::ReaderSim& reader, Request request) {
    for (const sim::Exchange& e : reader.Exchanges())
        if (e.request == request) return e;
    return std::nullopt;
}

// ---- The operations' limits -----------------------------------------------------

enum class Stage { Erase, BlankCheck, ProgramRequest, FullBlock };

// One row of the table below: the stage picks both the operation to run and the answer to hold
// back, and the limit is the constant which that wait is measured against.
struct OperationLimit {
    const char* name;
    Stage stage;
    Millis limit;
    bool inTime;  // the answer comes before the limit, else after it
};

// googletest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const OperationLimit& c, std::ostream* os) { *os << c.name; }

class OperationLimitTest : public ::testing::TestWithParam<OperationLimit> {};

// Only one answer is delayed in each run, so the outcome and the time can be put down to that
// single wait. Both halves share the body: inTime flips the expected caption, colour and memory.
TEST_P(OperationLimitTest, AnAnswerInTimeIsTakenALateOneEndsInRedAtTheLimit) {
    const OperationLimit& c = GetParam();
    testsupport::FreshDialogs();
    testsupport::LineBench bench;
    const auto delay = AnswerDelay(c.limit, c.inTime);
    const Bytes bytes = testsupport::Pattern(600, 21);
    Request request = Request::Erase;
    // The lambdas capture bench and bytes by reference; both are declared earlier in this body and
    // outlive the call through Dispatch.
    std::function<void()> run;
    switch (c.stage) {
        case Stage::Erase:
            run = [&] { protocol::Erase(bench.line); };
            break;
        case Stage::BlankCheck:
            request = Request::BlankCheck;
            run = [&] { protocol::BlankCheck(bench.line); };
            break;
        case Stage::ProgramRequest:
        case Stage::FullBlock:
            // Both stages run the same Program call on the same image. They differ only in which
            // answer comes late: the one to the program request itself, or the one to a data block
            // after it.
            request = c.stage == Stage::FullBlock ? Request::Block : Request::Program;
            run = [&] { protocol::Program(bench.line, bench.gauge, ImageOf(bytes)); };
            break;
    }
    // The block's delay is set by index, here for block 0, while the other stages set it by the
    // kind of request.
    if (c.stage == Stage::FullBlock)
        bench.reader.SetBlock(0, testsupport::Late(delay));
    else
        bench.reader.Set(request, testsupport::Late(delay));
    // Dispatch comes back when the operation has ended, so the time taken right after it marks the
    // end of the wait.
    testsupport::App().Dispatch(run);
    const auto end = std::chrono::steady_clock::now();

    // The assertion has to come before asked->at is read below: a request that never reached the
    // reader leaves the optional empty.
    const std::optional<sim::Exchange> asked = First(bench.reader, request);
    ASSERT_TRUE(asked);
    const bool inTime = c.inTime;
    EXPECT_EQ(bench.status.Caption(), inTime ? protocol::kOkText : protocol::kTimeOutText);
    EXPECT_EQ(bench.status.FontColor(), inTime ? toolkit::clBlue : toolkit::clRed);
    // The timer is off and OpDone is back at 0 whether the answer was taken or missed, so a
    // time-out must clean up just as a success does.
    EXPECT_FALSE(bench.timer1.Enabled());
    EXPECT_EQ(bench.line.OpDone, 0);
    if (c.stage == Stage::ProgramRequest || c.stage == Stage::FullBlock) {
        // Compares two truths: in time, the reader must hold exactly the image; too late, it must
        // not hold it.
        EXPECT_EQ(bench.reader.Memory() == bytes, inTime);
    }
    if (!inTime) {
        // Measured from the moment the reader got the request, not from the start of the
        // operation, since a block's wait begins only after earlier exchanges. A run whose answer
        // is in time ends at that answer, so the limit can't be read from it.
        EXPECT_TRUE(TookAbout(end - asked->at, c.limit));
    }
}

// Each stage appears once on either side of its limit. The program request and the block share
// kProgramTimeout. The lambda makes each name part of the test's name, so names must be unique and
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Stages, OperationLimitTest,
    ::testing::Values(OperationLimit{"EraseInTime", Stage::Erase, protocol::kEraseTimeout, true},
                      OperationLimit{"EraseTooLate", Stage::Erase, protocol::kEraseTimeout, false},
                      OperationLimit{"BlankCheckInTime", Stage::BlankCheck, protocol::kBlankCheckTimeout, true},
                      OperationLimit{"BlankCheckTooLate", Stage::BlankCheck, protocol::kBlankCheckTimeout, false},
                      OperationLimit{"ProgramRequestInTime", Stage::ProgramRequest, protocol::kProgramTimeout, true},
                      OperationLimit{"ProgramRequestTooLate", Stage::ProgramRequest, protocol::kProgramTimeout, false},
                      OperationLimit{"FullBlockInTime", Stage::FullBlock, protocol::kProgramTimeout, true},
                      OperationLimit{"FullBlockTooLate", Stage::FullBlock, protocol::kProgramTimeout, false}),
    [](const ::testing::TestParamInfo<OperationLimit>& param) { return std::string(param.param.name); });

// ---- The download's own limits ------------------------------------------------------

struct SequenceLimit {
    const char* name;
    Request request;  // Probe (1 s) or BootLoader (500 ms for ":")
    bool inTime;
};

void PrintTo(const SequenceLimit& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter, because FaultFixture already brings the googletest
// base class that TestWithParam would bring a second time.
class SequenceLimitTest : public FaultFixture, public ::testing::WithParamInterface<SequenceLimit> {};

// What follows the request tells whether its answer came in time: the next
// probe after a missed "^", the erase at once after a missed ":", else the
// "m" and the one-second pause that follow ":".
TEST_P(SequenceLimitTest, AnAnswerInTimeIsTakenALateOneLetsTheDownloadMoveOn) {
    const SequenceLimit& c = GetParam();
    const Millis limit = c.request == Request::Probe ? protocol::kProbeTimeout : protocol::kBootLoaderTimeout;
    Load(testsupport::Pattern(600, 22));
    // Must be set before AutoRun, which starts the download that sends the request.
    reader->Set(c.request, testsupport::Late(AnswerDelay(limit, c.inTime)));
    AutoRun();

    const std::vector<sim::Exchange> exchanges = Settled();
    // Makes the indexes 0 to 2 used below valid; the fourth exchange is asserted separately where
    // it is needed.
    ASSERT_GE(exchanges.size(), 3u);
    const auto at = [&](std::size_t i) { return exchanges.at(i).at; };
    const bool inTime = c.inTime;
    if (c.request == Request::Probe) {
        EXPECT_EQ(exchanges[0].request, Request::Probe);
        EXPECT_EQ(exchanges[1].request, inTime ? Request::BootLoader : Request::Probe);
        if (!inTime) {
            // The second probe goes out when the wait for the first one gives up, so the gap
            // between the two requests is the limit itself.
            EXPECT_TRUE(TookAbout(at(1) - at(0), limit));
        }
        return;
    }
    ASSERT_EQ(exchanges[1].request, Request::BootLoader);
    // The exchange between an answered ":" and the erase is also recorded as Probe, so the erase
    // moves from index 2 to index 3.
    EXPECT_EQ(exchanges[2].request, inTime ? Request::Probe : Request::Erase);
    if (inTime) {
        ASSERT_GE(exchanges.size(), 4u);
        EXPECT_EQ(exchanges[3].request, Request::Erase);
        EXPECT_TRUE(TookAbout(at(3) - at(2), protocol::kBootLoaderPause));  // the pause after ":"
        EXPECT_EQ(form->Panel3.Caption(), sequence::kComplete);
    } else {
        // With the answer missed there is no pause to add: the erase follows ":" after the
        // time-out alone.
        EXPECT_TRUE(TookAbout(at(2) - at(1), limit));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SequenceLimitTest,
    ::testing::Values(SequenceLimit{"ProbeInTime", Request::Probe, true},
                      SequenceLimit{"ProbeTooLate", Request::Probe, false},
                      SequenceLimit{"BootLoaderInTime", Request::BootLoader, true},
                      SequenceLimit{"BootLoaderTooLate", Request::BootLoader, false}),
    [](const ::testing::TestParamInfo<SequenceLimit>& param) { return std::string(param.param.name); });

}  // namespace
