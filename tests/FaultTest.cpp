// A reader that misbehaves, end to end: unplugged mid-way, asking for blocks
// again, refusing, answering noise, flooding the line. Every fault must end
// in one clear end state, with the port released for the next try.
#include <QTimer>

#include "protocol/Frames.h"
#include "protocol/LineSession.h"
#include "protocol/Timeouts.h"
#include "tests/FaultFixture.h"

namespace {

using namespace std::chrono_literals;
using sim::Request;
using testsupport::ScaledTimers;
using testsupport::TookAbout;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBlock = 256;
constexpr std::size_t kFrame = kBlock + 3;  // 06 00, the data, the check byte

// ---- Unplugged ------------------------------------------------------------------

enum class Moment { InBlock, PauseAfterBootLoader, CompletionPause };

struct Unplug {
    const char* name;
    Moment moment;
    int block;  // InBlock: the block, and how many of its bytes reach the reader
    int after;
};

void PrintTo(const Unplug& c, std::ostream* os) { *os << c.name; }

class UnplugTest : public FaultFixture, public ::testing::WithParamInterface<Unplug> {};

// 1500 bytes: five full blocks and a final one of 220.
TEST_P(UnplugTest, IsReportedOnceTheLineIsLeftAloneAndTheNextRunSucceeds) {
    const Unplug& c = GetParam();
    ScaledTimers scale(10);
    const Bytes image = testsupport::Pattern(1500, 11);
    Load(image);

    // The watcher's count when the line went: at the tool's last write before
    // an unplug inside a block, or at the unplug itself during a pause.
    std::uint64_t wakeupsAtUnplug = 0;
    int probes = 0;
    form->Comm1.OnTrace = [&](serial::TraceDirection direction, std::span<const std::uint8_t> bytes) {
        if (direction != serial::TraceDirection::Out) return;
        wakeupsAtUnplug = form->Comm1.WatchWakeups();
        const bool pauseStarts = (c.moment == Moment::PauseAfterBootLoader && bytes[0] == 'm' && ++probes == 2) ||
                                 (c.moment == Moment::CompletionPause && bytes[0] == 'L');
        if (!pauseStarts) return;
        // Early in the pause, with a loaded machine's slack before it ends
        // (both pauses are as long as each other).
        static_assert(protocol::kBootLoaderPause == protocol::kCompletionPause);
        QTimer::singleShot(scale.Scaled(protocol::kCompletionPause) - testsupport::kSlack, [&] {
            wakeupsAtUnplug = form->Comm1.WatchWakeups();
            reader->HangUp();
        });
    };
    if (c.moment == Moment::InBlock) reader->SetBlock(c.block, testsupport::HangUpAfter(c.after));
    AutoRun();
    form->Comm1.OnTrace = nullptr;

    ASSERT_TRUE(reader->HungUp());
    ExpectFailureB(true);
    EXPECT_LT(form->Comm1.WatchWakeups() - wakeupsAtUnplug, 10u) << "the watcher kept waking up";
    // What the reader took before it went: the blocks before the cut-off one,
    // all of it when the line went after the transfer, none before the erase.
    const Bytes memory = reader->Memory();
    if (c.moment == Moment::InBlock)
        EXPECT_TRUE(memory == Bytes(image.begin(), image.begin() + c.block * static_cast<long>(kBlock)));
    else if (c.moment == Moment::CompletionPause)
        EXPECT_TRUE(memory == image);
    else
        EXPECT_TRUE(memory.empty());
    // Nothing is reported late, nothing paints over the message.
    testsupport::RunFor(300ms);
    EXPECT_EQ(dialogs->Boxes().size(), 1u);
    EXPECT_EQ(form->Panel3.Caption(), sequence::kFailB);

    reader->ResetBehaviours();
    reader->Replug();
    AutoRun();
    ExpectComplete(image);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, UnplugTest,
    ::testing::Values(Unplug{"AtTheFirstByteOfABlock", Moment::InBlock, 2, 0},
                      Unplug{"AfterOneByteOfABlock", Moment::InBlock, 2, 1},
                      Unplug{"HalfWayThroughTheFirstBlock", Moment::InBlock, 0, 128},
                      Unplug{"BeforeTheLastDataBytes", Moment::InBlock, 3, 256},
                      Unplug{"AfterTheCheckByte", Moment::InBlock, 1, static_cast<int>(kFrame)},
                      Unplug{"AfterTheFinalBlocksCheckByte", Moment::InBlock, 5, 2 + 220 + 1},
                      Unplug{"InThePauseAfterTheBootLoaderAnswer", Moment::PauseAfterBootLoader, 0, 0},
                      Unplug{"InTheCompletionPause", Moment::CompletionPause, 0, 0}),
    [](const ::testing::TestParamInfo<Unplug>& param) { return std::string(param.param.name); });

// ---- Resends -----------------------------------------------------------------------

// The frames of block n as the reader received them, every attempt.
std::vector<Bytes> AttemptsOf(const std::vector<sim::Exchange>& exchanges, int block) {
    std::vector<Bytes> attempts;
    int index = -1;
    for (const sim::Exchange& e : exchanges) {
        if (e.request == Request::Program) index = 0;
        if (e.request != Request::Block) continue;
        if (index == block) attempts.push_back(e.bytes);
        if (e.answer == "^") ++index;
    }
    return attempts;
}

TEST_F(FaultFixture, ABlockAskedForAgainGoesOutUnchangedUntilTheReaderTakesIt) {
    ScaledTimers scale(20);
    const Bytes image = testsupport::Pattern(1000, 4);  // three full blocks and a final one of 232
    Load(image);
    struct Case {
        const char* name;
        int block;
        int times;
    };
    for (const Case& c : {Case{"a full block once", 0, 1}, Case{"the final block once", 3, 1},
                          Case{"the final block twice", 3, 2}, Case{"a full block three times", 2, 3}}) {
        SCOPED_TRACE(c.name);
        reader->ResetBehaviours();
        reader->SetBlock(c.block, testsupport::PlusTimes(c.times));
        AutoRun();
        ExpectComplete(image);
        const std::vector<Bytes> attempts = AttemptsOf(Settled(), c.block);
        ASSERT_EQ(attempts.size(), static_cast<std::size_t>(c.times + 1));
        for (const Bytes& attempt : attempts) EXPECT_TRUE(attempt == attempts.front());
        form->Timer3.SetEnabled(false);  // no prompt between the cases
        form->Button1.SetEnabled(true);
    }
}

TEST_F(FaultFixture, ABlockAskedForAgainForEverEndsAtItsWindow) {
    ScaledTimers scale(20);
    const Bytes image = testsupport::Pattern(1000, 5);
    Load(image);
    reader->SetBlock(1, testsupport::PlusForever());
    AutoRun();
    const auto end = std::chrono::steady_clock::now();

    ExpectFailureB(false);
    EXPECT_EQ(form->Gauge1.Progress(), 257);  // the last accepted block's
    // The last resend may still be on its way when the run ends: every
    // figure below comes from one record, taken once the reader has it.
    const std::vector<sim::Exchange> exchanges = Settled();
    const std::vector<Bytes> attempts = AttemptsOf(exchanges, 1);
    ASSERT_GT(attempts.size(), 2u);
    for (const Bytes& attempt : attempts) ASSERT_TRUE(attempt == attempts.front());
    EXPECT_EQ(Count(exchanges, Request::Block), attempts.size() + 1) << "a block after the refused one went out";
    // One window for the block and all its resends, from its first attempt.
    const sim::Exchange first =
        *std::find_if(exchanges.begin(), exchanges.end(), [](const sim::Exchange& e) { return e.answer == "+"; });
    EXPECT_TRUE(TookAbout(end - first.at, scale.Scaled(protocol::kProgramTimeout)));
}

// ---- Refusals ---------------------------------------------------------------------

enum class End { FailureA, FailureB, Complete };

struct Refusal {
    const char* name;
    Request request;
    int block;  // for Request::Block
    End end;
    Request last;        // nothing of the run reaches the reader after this
    std::size_t copies;  // how often the refused request went out
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public FaultFixture, public ::testing::WithParamInterface<Refusal> {};

// 700 bytes: two full blocks and a final one of 188.
TEST_P(RefusalTest, EndsTheStepAndTheReaderSeesNothingMoreOfIt) {
    const Refusal& c = GetParam();
    ScaledTimers scale(20);
    const Bytes image = testsupport::Pattern(700, 6);
    Load(image);
    if (c.request == Request::Block)
        reader->SetBlock(c.block, testsupport::Answer("!"));
    else
        reader->Set(c.request, testsupport::Answer("!"));
    AutoRun();

    if (c.end == End::FailureA) ExpectFailureA();
    if (c.end == End::FailureB) ExpectFailureB(false);
    if (c.end == End::Complete) ExpectComplete(image);
    const std::vector<sim::Exchange> exchanges = Settled();  // the last bytes reach the reader
    const std::vector<Request> requests = Requests(exchanges);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), c.last) << sim::RequestName(requests.back());
    EXPECT_EQ(Count(exchanges, c.request), c.copies);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RefusalTest,
    ::testing::Values(
        // "!" is not "^": three probes, then failure A.
        Refusal{"Probe", Request::Probe, 0, End::FailureA, Request::Probe, 3},
        // "!" is not ":", and a missing ":" is no failure.
        Refusal{"BootLoader", Request::BootLoader, 0, End::Complete, Request::AppMode, 1},
        // A single "!" to a block waits out the block's window, then "ERROR";
        // the block is not sent again and no later block follows.
        Refusal{"FullBlock", Request::Block, 1, End::FailureB, Request::Block, 2},
        Refusal{"FinalBlock", Request::Block, 2, End::FailureB, Request::Block, 3}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

// ---- Noise and doubled answers -----------------------------------------------------

struct NoiseTarget {
    const char* name;
    Request request;
    int block;
    Request next;           // the request that would follow an acknowledgement
    std::size_t nextCount;  // how often it went out all the same (blocks before)
};

void PrintTo(const NoiseTarget& c, std::ostream* os) { *os << c.name; }

class NoiseTest : public FaultFixture, public ::testing::WithParamInterface<NoiseTarget> {};

TEST_P(NoiseTest, IsNeverTakenForAnAcknowledgement) {
    const NoiseTarget& c = GetParam();
    ScaledTimers scale(20);
    const Bytes image = testsupport::Pattern(700, 7);
    Load(image);
    struct Noise {
        const char* name;
        sim::Behaviour behaviour;
    };
    const Noise noises[] = {
        {"0x00", testsupport::Answer(std::string(1, '\0'))},
        {"0xFF", testsupport::Answer("\xFF")},
        {"x", testsupport::Answer("x")},
        {"noise before the answer", testsupport::Answer("x^")},
        {"noise, then the answer apart", [] {
             sim::Behaviour b = testsupport::Answer("x");
             b.followUp = "^";
             b.followUpDelay = 5ms;
             return b;
         }()},
        {"a doubled answer", testsupport::Answer("^^")},
    };
    for (const Noise& noise : noises) {
        SCOPED_TRACE(noise.name);
        reader->ResetBehaviours();
        if (c.request == Request::Block)
            reader->SetBlock(c.block, noise.behaviour);
        else
            reader->Set(c.request, noise.behaviour);
        AutoRun();
        ExpectFailureB(false);
        const std::vector<sim::Exchange> exchanges = Settled();
        EXPECT_EQ(Count(exchanges, c.next), c.nextCount);
        EXPECT_EQ(Count(exchanges, Request::AppMode), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NoiseTest,
    ::testing::Values(NoiseTarget{"Erase", Request::Erase, 0, Request::BlankCheck, 0},
                      NoiseTarget{"BlankCheck", Request::BlankCheck, 0, Request::Program, 0},
                      NoiseTarget{"ProgramRequest", Request::Program, 0, Request::Block, 0},
                      NoiseTarget{"FullBlock", Request::Block, 1, Request::Block, 2},
                      NoiseTarget{"FinalBlock", Request::Block, 2, Request::Block, 3}),
    [](const ::testing::TestParamInfo<NoiseTarget>& param) { return std::string(param.param.name); });

// The reader answered block 0 twice, the second "^" arriving while block 1
// was still going out (on a real line the tool's write of a frame takes
// 135 ms). The reader then asks for block 1 again: a tool that took the late
// "^" for block 1 would go on to block 2 and leave a hole in the memory.
TEST_F(FaultFixture, ALateSecondAcknowledgementIsNotTakenForTheNextBlock) {
    ScaledTimers scale(20);
    const Bytes image = testsupport::Pattern(1000, 8);
    Load(image);
    reader->SetBlock(1, testsupport::PlusTimes(1));
    int headers = 0;
    form->Comm1.OnTrace = [&](serial::TraceDirection direction, std::span<const std::uint8_t> bytes) {
        if (direction != serial::TraceDirection::Out || bytes.size() != 2 || bytes[0] != 0x06) return;
        if (++headers != 2) return;
        reader->Inject("^");
        // Let it land in the tool's input queue before the rest of the frame
        // goes: the reader has written it, and the line has had time to carry it.
        EXPECT_TRUE(reader->WaitIdle(testsupport::kSlack, 5s));
    };
    AutoRun();
    form->Comm1.OnTrace = nullptr;

    ExpectComplete(image);
    EXPECT_EQ(AttemptsOf(Settled(), 1).size(), 2u);
}

// ---- A flooding reader -------------------------------------------------------------

// The reader answers the erase with bytes without end. The window must stay
// alive, the reply text bounded, and the erase must end at its time-out.
TEST_F(FaultFixture, AFloodDuringAStepEndsAtItsTimeOutWithTheWindowAlive) {
    const Bytes image = testsupport::Pattern(700, 9);
    Load(image);
    sim::Behaviour flood = testsupport::Silence();
    flood.flood = true;
    reader->Set(Request::Erase, flood);

    // Counted only while the flood fills the reply text.
    int ticks = 0;
    std::size_t longest = 0;
    bool posted = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const std::string& reply = form->Line.ReplyText;
        if (reply.find('~') == std::string::npos) return;
        ++ticks;
        longest = std::max(longest, reply.size());
        if (ticks == 50)
            QMetaObject::invokeMethod(&tick, [&] { posted = true; }, Qt::QueuedConnection);
    });
    tick.start(10);
    AutoRun();
    const auto end = std::chrono::steady_clock::now();
    tick.stop();
    reader->SetFlood(false);

    ExpectFailureB(false);
    const std::vector<sim::Exchange> exchanges = reader->Exchanges();
    EXPECT_EQ(Count(exchanges, Request::BlankCheck), 0u);
    EXPECT_TRUE(posted) << "a posted event did not run during the flood";
    EXPECT_GT(ticks, 100) << "a 10 ms timer ran only " << ticks << " times in 3 s";
    EXPECT_GT(longest, 0u);
    EXPECT_LE(longest, protocol::kReplyTextCap);
    const auto erase = std::find_if(exchanges.begin(), exchanges.end(),
                                    [](const sim::Exchange& e) { return e.request == Request::Erase; });
    ASSERT_NE(erase, exchanges.end());
    EXPECT_TRUE(TookAbout(end - erase->at, protocol::kEraseTimeout, 300ms, 300ms));

    // The bytes left on the line are gone at the next open.
    reader->ResetBehaviours();
    AutoRun();
    ExpectComplete(image);
}

}  // namespace
