// The single operations against the simulated reader, through the real port.
#include <gtest/gtest.h>

#include <time.h>

#include <functional>
#include <optional>

#include "protocol/Frames.h"
#include "protocol/Operations.h"
#include "protocol/StatusTexts.h"
#include "protocol/Timeouts.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"
#include "tests/support/LineBench.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LineBench;
using toolkit::clBlue;
using toolkit::clRed;
using Bytes = std::vector<std::uint8_t>;

// Turns a fixed-size frame into the vector type that ReceivedBytes is compared with; N is deduced,
// so frames of different lengths all fit.
template <std::size_t N>
Bytes Of(const std::array<std::uint8_t, N>& frame) {
    return Bytes(frame.begin(), frame.end());
}

using testsupport::Answer;
using testsupport::CpuSeconds;
using testsupport::Late;
using testsupport::Silence;

using Operation = std::function<void(LineBench&)>;
// Each operation takes the bench as an argument, so the table can hold it before any bench exists
// and every test runs it on a new one.
const Operation kErase = [](LineBench& b) { protocol::Erase(b.line); };
const Operation kBlankCheck = [](LineBench& b) { protocol::BlankCheck(b.line); };
// The checksum query is also handed two controls: the shown checksum it compares with the reader's
// answer, and the button it may enable.
const Operation kChecksum = [](LineBench& b) { protocol::ChecksumQuery(b.line, b.checksum, b.appMode); };
const Operation kRevision = [](LineBench& b) { protocol::RevisionQuery(b.line); };
const Operation kNine = [](LineBench& b) { protocol::NineQuery(b.line); };

// Has to match what the simulated reader answers when only a delay is set, as in
// RevisionShownAfterItsSecond. At 30 characters it is long enough to be accepted, while the 10 of
// "TAVIK 2.07" end in a time-out.
const std::string kRevisionText = "TAVIK BOOT LOADER REV 2.07 SIM";

struct OperationCase {
    const char* name;
    Operation run;
    sim::Request request;
    sim::Behaviour behaviour;
    // A leftover matters differently by operation: the revision query drops "stale" and shows its
    // own answer, but a blank check that starts with the revision text here times out although the
    // reader acknowledges it.
    std::string replyBefore;  // ReplyText as an earlier operation left it
    std::string text;
    toolkit::TColor color;
    // The lower bound catches a wait that ends too early, the upper one a wait that overruns. A
    // silent erase with its 3 s limit must take at least 3 - 0.25 = 2.75 s and at most 3.6 s.
    double minSeconds;
    double maxSeconds;
    // Everything the reader received in the run, so a repeated or additional request fails the
    // case as well as a wrong one.
    Bytes wire;
    std::string replyAfter;
};

void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

class OperationsTest : public ::testing::TestWithParam<OperationCase> {};

// Runs one operation from request to final status on a new bench, then checks what the operator
// sees, what state is left for the next operation, how long it took and what went over the wire.
TEST_P(OperationsTest, EndsWithItsStatusAndCleansUp) {
    const OperationCase& c = GetParam();
    testsupport::FreshDialogs();
    LineBench bench;
    bench.reader.Set(c.request, c.behaviour);
    // Set before the run, to show whether the operation is affected by an old reply and what it
    // leaves there itself.
    bench.line.ReplyText = c.replyBefore;

    const auto start = std::chrono::steady_clock::now();
    // Processor time is taken beside the wall clock, since only the two together tell a blocked
    // wait from a spinning one.
    const double cpuStart = CpuSeconds();
    testsupport::App().Dispatch([&] { c.run(bench); });
    const double seconds = testsupport::SecondsSince(start);
    const double cpu = CpuSeconds() - cpuStart;

    EXPECT_EQ(bench.status.Caption(), c.text);
    EXPECT_EQ(bench.status.FontColor(), c.color);
    EXPECT_TRUE(bench.status.Visible());
    EXPECT_EQ(bench.line.OpDone, 0);
    EXPECT_FALSE(bench.timer1.Enabled());
    EXPECT_EQ(bench.line.ReplyText, c.replyAfter);
    EXPECT_GE(seconds, c.minSeconds);
    EXPECT_LE(seconds, c.maxSeconds);
    // Compared as hex text so that a failure shows readable bytes.
    EXPECT_EQ(testsupport::Hex(bench.reader.ReceivedBytes()), testsupport::Hex(c.wire));
    // Waiting blocks between messages: a wait that spins would use a whole core.
    if (seconds > 0.9) {
        // Runs of 0.9 s or less skip this, as their setup would weigh too much in the ratio. A 3 s
        // wait may use just under 0.75 s of processor time.
        EXPECT_LT(cpu / seconds, 0.25) << "cpu " << cpu << " s over " << seconds << " s";
    }
}

const Bytes kEraseWire = Of(protocol::kEraseRequest);
const Bytes kBlankWire = Of(protocol::kBlankCheckRequest);
const Bytes kChecksumWire = Of(protocol::kChecksumRequest);
const Bytes kRevisionWire = Of(protocol::kRevisionRequest);
// The "9" query is a single character on the wire, so it is spelled out here instead of being
// built from a frame.
const Bytes kNineWire{'9'};

// Times: a wait that ends at its time-out (3 s, or the one second of the
// revision and the "9" answer) is given a loaded machine's slack (kSlack,
// 250 ms) below it and more above it; one that ends at an answer takes at
// least the answer's delay.
INSTANTIATE_TEST_SUITE_P(
    Replies, OperationsTest,
    ::testing::Values(
        OperationCase{"EraseAckAfter200ms", kErase, sim::Request::Erase, Late(200ms), "", protocol::kOkText, clBlue, 0.15, 0.9, kEraseWire, ""},
        OperationCase{"EraseRefused", kErase, sim::Request::Erase, Answer("!"), "", protocol::kErrorText, clRed, 0, 0.9, kEraseWire, ""},
        OperationCase{"EraseSilent", kErase, sim::Request::Erase, Silence(), "", protocol::kTimeOutText, clRed, 2.75, 3.6, kEraseWire, ""},
        OperationCase{"EraseDoubleAck", kErase, sim::Request::Erase, Answer("^^"), "", protocol::kTimeOutText, clRed, 2.75, 3.6, kEraseWire, ""},
        OperationCase{"EraseNoiseBeforeAck", kErase, sim::Request::Erase, Answer("x^"), "", protocol::kTimeOutText, clRed, 2.75, 3.6, kEraseWire, ""},
        OperationCase{"BlankCheckAck", kBlankCheck, sim::Request::BlankCheck, sim::Behaviour{}, "", protocol::kOkText, clBlue, 0, 0.9, kBlankWire, ""},
        OperationCase{"BlankCheckAfterRevisionText", kBlankCheck, sim::Request::BlankCheck, sim::Behaviour{}, kRevisionText, protocol::kTimeOutText, clRed, 2.75, 3.6, kBlankWire, ""},
        OperationCase{"ChecksumWithNulByte", kChecksum, sim::Request::Checksum, Answer(std::string("\0ABC", 4)), "", std::string("\0ABC", 4), clBlue, 0, 0.9, kChecksumWire, ""},
        OperationCase{"ChecksumRefused", kChecksum, sim::Request::Checksum, Answer("!"), "", protocol::kErrorText, clRed, 0, 0.9, kChecksumWire, ""},
        OperationCase{"RevisionShownAfterItsSecond", kRevision, sim::Request::Revision, Late(100ms), "stale", kRevisionText, clBlue, 0.75, 1.6, kRevisionWire, kRevisionText},
        OperationCase{"RevisionTooShort", kRevision, sim::Request::Revision, Answer("TAVIK 2.07"), "", protocol::kTimeOutText, clRed, 0.75, 1.6, kRevisionWire, "TAVIK 2.07"},
        OperationCase{"NineAnswerAfterItsSecond", kNine, sim::Request::Nine, sim::Behaviour{}, "", "TVK-9", clBlue, 0.75, 1.6, kNineWire, ""},
        OperationCase{"NineSilent", kNine, sim::Request::Nine, Silence(), "", protocol::kTimeOutText, clRed, 0.75, 1.6, kNineWire, ""},
        OperationCase{"NineRefused", kNine, sim::Request::Nine, Answer("!"), "", protocol::kErrorText, clRed, 0, 0.9, kNineWire, ""}),
    [](const ::testing::TestParamInfo<OperationCase>& param) { return std::string(param.param.name); });

// The reader's answer is the same in both rounds; only the shown checksum differs. Status and
// colour must therefore agree, and the button alone tells a match ("0000") from a mismatch
// ("1234").
TEST(ChecksumQueryTest, EnablesAppModeOnlyWhenTheReaderAgreesWithTheImage) {
    testsupport::FreshDialogs();
    for (const char* shown : {"0000", "1234"}) {
        SCOPED_TRACE(shown);
        LineBench bench;  // an erased reader answers "0000"
        bench.checksum.SetText(shown);
        // Called without Dispatch, so an exception would reach googletest and fail the test
        // instead of becoming an error box.
        kChecksum(bench);
        EXPECT_EQ(bench.status.Caption(), "0000");
        EXPECT_EQ(bench.status.FontColor(), clBlue);
        EXPECT_EQ(bench.appMode.Enabled(), std::string(shown) == "0000");
    }
}

TEST(OperationErrorsTest, AWriteErrorEndsTheOperationBeforeItsWait) {
    toolkit::ScriptedDialogs& dialogs = testsupport::FreshDialogs();
    LineBench bench;
    // The line is cut before the operation starts, so its very first write fails.
    bench.reader.HangUp();
    const auto start = std::chrono::steady_clock::now();
    // Dispatch turns the exception thrown by the write into the error box examined below.
    testsupport::App().Dispatch([&] { kErase(bench); });
    // Well before the erase's time-out would have ended it.
    EXPECT_LT(testsupport::SecondsSince(start),
              std::chrono::duration<double>(protocol::kEraseTimeout - testsupport::kSlack).count());
    // Exactly one box, asserted before it is indexed; a second one would mean the error was
    // reported twice.
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    EXPECT_EQ(dialogs.Boxes()[0].caption, kApplicationTitle);
    EXPECT_EQ(dialogs.Boxes()[0].text, "Write error (Error: 5) ");
    EXPECT_EQ(dialogs.Boxes()[0].icon, toolkit::TMsgIcon::Stop);
    // The caption is still the one set at the start: neither the time-out text nor the error text
    // replaced it, because the exception left before the wait.
    EXPECT_EQ(bench.status.Caption(), protocol::kEraseText);
    // The exception path must also leave the timer off and OpDone at 0, or the next operation
    // would start from stale state.
    EXPECT_FALSE(bench.timer1.Enabled());
    EXPECT_EQ(bench.line.OpDone, 0);
}

TEST(OperationsWithoutWaitTest, AppModeWritesItsRequestAndReturnsAtOnce) {
    testsupport::FreshDialogs();
    LineBench bench;
    // A marker caption, so that any write to the status by AppMode would show.
    bench.status.SetCaption("before");
    protocol::AppMode(bench.line);
    // AppMode doesn't wait for an answer, so the bytes may still be on their way when it returns;
    // the test waits for all six.
    EXPECT_TRUE(bench.reader.WaitForBytes(6, 1s));
    // Gives surplus bytes or a delayed status change time to appear before the exact comparison.
    testsupport::RunFor(100ms);
    EXPECT_EQ(bench.reader.ReceivedBytes(), Of(protocol::kAppModeRequest));
    EXPECT_EQ(bench.status.Caption(), "before");
    EXPECT_FALSE(bench.timer1.Enabled());

    // Here the status is the whole visible effect checked: the caption changes to the prompt in
    // red as soon as the call returns.
    protocol::PushBootMode(bench.line);
    EXPECT_EQ(bench.status.Caption(), protocol::kPushBootModeText);
    EXPECT_EQ(bench.status.FontColor(), clRed);
}

}  // namespace
