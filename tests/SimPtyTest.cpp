// The whole sim end to end through a real pty slave: exchanges and their
// records, faults that override answers, hang-ups and replugging.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/ReaderSim.h"
#include "tests/SimFixture.h"

namespace {

using namespace sim::fixture;

TEST(ReaderSimTest, ProbeIsAnsweredAndRecorded) {
    sim::ReaderSim reader;
    ToolPort port(reader.SlavePath());
    ASSERT_GE(port.Fd(), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Ask({'m'}, 1), "^");
    ASSERT_TRUE(reader.WaitForExchanges(1, 1s));
    const auto exchanges = reader.Exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].request, Request::Probe);
    EXPECT_EQ(exchanges[0].answer, "^");
    EXPECT_GE(exchanges[0].at, before);
    EXPECT_EQ(reader.ReceivedBytes(), Bytes{'m'});
    EXPECT_FALSE(reader.WaitForBytes(2, 20ms));
    // The start of a frame is on record before the frame is whole.
    ASSERT_TRUE(port.Send(Bytes{0x09, 0x00, 0x02}));
    EXPECT_TRUE(reader.WaitForBytes(4, 1s));
    EXPECT_EQ(reader.Exchanges().size(), 1u);
}

// The tool's whole download, as it writes it.
void Download(const ToolPort& port, const Bytes& image) {
    EXPECT_EQ(port.Ask({'m'}, 1), "^");
    EXPECT_EQ(port.Ask(WithZero(kBootLoader), 1), ":");
    EXPECT_EQ(port.Ask({'m'}, 1), "^");
    EXPECT_EQ(port.Ask(WithZero(kErase), 1), "^");
    EXPECT_EQ(port.Ask(WithZero(kBlankCheck), 1), "^");
    EXPECT_EQ(port.Ask(WithZero(ProgramRequest(image.size())), 1), "^");
    for (const Bytes& block : Blocks(image)) ASSERT_EQ(port.Ask(block, 1), "^");
    EXPECT_TRUE(port.Send(Bytes{'L'}));
    EXPECT_EQ(port.Ask({'m'}, 1), "^");
    EXPECT_TRUE(port.Send(kAppMode));
}

TEST(ReaderSimTest, WholeDownloadEndsInMemory) {
    sim::ReaderSim reader;
    ToolPort port(reader.SlavePath());
    const Bytes image = Image(300);
    Download(port, image);
    ASSERT_TRUE(reader.WaitForExchanges(11, 2s));
    EXPECT_EQ(reader.Memory(), image);

    std::vector<Request> kinds;
    for (const sim::Exchange& e : reader.Exchanges()) kinds.push_back(e.request);
    EXPECT_EQ(kinds, (std::vector<Request>{Request::Probe, Request::BootLoader, Request::Probe,
                                           Request::Erase, Request::BlankCheck, Request::Program,
                                           Request::Block, Request::Block, Request::Leave,
                                           Request::Probe, Request::AppMode}));
    // Every byte is recorded, trailing zeros too, in order of time.
    const auto received = reader.Received();
    // m, boot loader + 0, m, erase + 0, blank check + 0, the 316 bytes of
    // programming, L, m, app mode.
    EXPECT_EQ(received.size(), 1u + 7 + 1 + 7 + 7 + 316 + 1 + 1 + 6);
    for (std::size_t i = 1; i < received.size(); ++i) ASSERT_LE(received[i - 1].at, received[i].at);
}

struct FaultCase {
    const char* name;
    Request request;
    sim::Behaviour behaviour;
    Bytes wire;
    std::string expected;  // and nothing more
};

TEST(ReaderSimTest, BehaviourOverridesTheAnswer) {
    sim::Behaviour bang;
    bang.reply = "!";
    sim::Behaviour doubled;
    doubled.reply = "^^";
    sim::Behaviour noise;
    noise.reply = std::string("\x00\xff#", 3);
    sim::Behaviour silent;
    silent.silent = true;
    const FaultCase cases[] = {
        {"erase refused", Request::Erase, bang, WithZero(kErase), "!"},
        {"blank check doubled", Request::BlankCheck, doubled, WithZero(kBlankCheck), "^^"},
        {"revision noise", Request::Revision, noise, kRevision, std::string("\x00\xff#", 3)},
        {"checksum silent", Request::Checksum, silent, WithZero(kChecksum), ""},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ReaderSim reader;
        reader.Set(c.request, c.behaviour);
        ToolPort port(reader.SlavePath());
        // Silence is waited out for a while; an answer is waited for as long as it takes.
        EXPECT_EQ(port.Ask(c.wire, c.expected.empty() ? 1 : c.expected.size(), c.expected.empty() ? 300ms : 2000ms),
                  c.expected);
        EXPECT_EQ(port.Read(1, 50ms), "");
        // Other requests keep their normal answers.
        EXPECT_EQ(port.Ask({'m'}, 1), "^");
        reader.ResetBehaviours();
        EXPECT_EQ(port.Ask(WithZero(kBootLoader), 1), ":");
    }
}

TEST(ReaderSimTest, DelayedAnswerComesNoEarlier) {
    sim::ReaderSim reader;
    sim::Behaviour slow;
    slow.delay = 150ms;
    reader.Set(Request::Erase, slow);
    ToolPort port(reader.SlavePath());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Ask(WithZero(kErase), 1), "^");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

// Idle means everything sent has been dealt with: records read once after
// it are complete, and an answer or follow-up still due keeps it busy.
TEST(ReaderSimTest, WaitIdleReturnsOnceEverythingSentIsDealtWith) {
    // Long enough for the pty to carry bytes written just before the call
    // on a loaded machine.
    constexpr auto kQuiet = 250ms;
    sim::ReaderSim reader;
    ToolPort port(reader.SlavePath());
    ASSERT_TRUE(port.Send(Bytes(200, 'm')));
    EXPECT_TRUE(reader.WaitIdle(kQuiet, 5s));
    EXPECT_EQ(reader.Exchanges().size(), 200u);
    EXPECT_EQ(port.Read(200), std::string(200, '^'));

    sim::Behaviour late;
    late.delay = 300ms;
    late.followUp = "^";
    late.followUpDelay = 300ms;
    reader.Set(Request::Erase, late);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(port.Send(WithZero(kErase)));
    EXPECT_TRUE(reader.WaitIdle(kQuiet, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms + kQuiet);
    EXPECT_EQ(port.Read(2), "^^");

    reader.SetFlood(true);
    EXPECT_FALSE(reader.WaitIdle(kQuiet, 300ms));
    reader.SetFlood(false);
    reader.HangUp();
    EXPECT_TRUE(reader.WaitIdle(kQuiet, 5s));  // nothing can come or go
}

// A late follow-up must not hold back the answers due before it: the erase
// that follows is answered at once, and the late "^" comes after it. The
// follow-up is late enough that two round trips on a loaded machine (a few
// hundred milliseconds) and its 250 ms still lie before it.
TEST(ReaderSimTest, ALateFollowUpLetsLaterAnswersOvertakeIt) {
    constexpr auto kGap = 1000ms;
    sim::ReaderSim reader;
    sim::Behaviour twice;
    twice.followUp = "^";
    twice.followUpDelay = kGap;
    reader.Set(Request::Probe, twice);
    ToolPort port(reader.SlavePath());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Ask({'m'}, 1), "^");
    EXPECT_EQ(port.Ask(WithZero(kErase), 1), "^");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGap - 250ms);
    EXPECT_EQ(port.Read(1), "^");
    EXPECT_GE(std::chrono::steady_clock::now() - start, kGap);

    sim::Behaviour flood;
    flood.flood = true;
    reader.Set(Request::Erase, flood);
    EXPECT_EQ(port.Ask(WithZero(kErase), 4), "^~~~");
    reader.SetFlood(false);
}

TEST(ReaderSimTest, PlusFaultsMakeTheToolResend) {
    sim::ReaderSim reader;
    sim::Behaviour twice;
    twice.plusCount = 2;
    reader.SetBlock(1, twice);
    sim::Behaviour forever;
    forever.plusForever = true;
    ToolPort port(reader.SlavePath());
    const Bytes image = Image(300);
    const auto blocks = Blocks(image);
    ASSERT_EQ(port.Ask(WithZero(ProgramRequest(image.size())), 1), "^");
    EXPECT_EQ(port.Ask(blocks[0], 1), "^");
    EXPECT_EQ(port.Ask(blocks[1], 1), "+");
    EXPECT_EQ(port.Ask(blocks[1], 1), "+");
    EXPECT_EQ(port.Ask(blocks[1], 1), "^");
    EXPECT_EQ(reader.Memory(), image);

    reader.Set(Request::Block, forever);  // SetBlock(1) still wins for block 1
    ASSERT_EQ(port.Ask(WithZero(ProgramRequest(image.size())), 1), "^");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(port.Ask(blocks[0], 1), "+");
}

struct HangUpCase {
    const char* name;
    Request request;
    int after;
    Bytes wire;
    Bytes recorded;
};

TEST(ReaderSimTest, HangUpAfterBytesOfARequest) {
    const HangUpCase cases[] = {
        {"probe at once", Request::Probe, 0, {'m'}, {}},
        {"erase before its kind is known", Request::Erase, 3, WithZero(kErase), {0x09, 0x00, 0x02}},
        {"erase after its last byte", Request::Erase, 6, WithZero(kErase), kErase},
        {"block in its data", Request::Block, 4,
         WithZero(ProgramRequest(3)) + BlockFrame({1, 2, 3}),
         WithZero(ProgramRequest(3)) + Bytes{0x06, 0x03, 0x01, 0x02}},
    };
    for (const HangUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ReaderSim reader;
        const std::string link =
            (std::filesystem::temp_directory_path() / ("sim-hang-up-link-" + std::to_string(::getpid())))
                .string();
        reader.Link(link);
        sim::Behaviour hangUp;
        hangUp.hangUpAfter = c.after;
        reader.Set(c.request, hangUp);
        ToolPort port(link);
        ASSERT_TRUE(port.Send(c.wire));
        EXPECT_TRUE(port.HangsUp(2s));
        EXPECT_TRUE(reader.HungUp());
        EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link goes with the line";
        EXPECT_EQ(reader.ReceivedBytes(), c.recorded);
        for (const sim::Exchange& e : reader.Exchanges()) EXPECT_NE(e.request, c.request);
    }
}

TEST(ReaderSimTest, AHangUpRemovesTheLinkAndReplugMakesItAgainWithMemoryKept) {
    const std::string link =
        (std::filesystem::temp_directory_path() / ("sim-test-link-" + std::to_string(::getpid())))
            .string();
    {
        sim::ReaderSim reader;
        reader.Link(link);
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), reader.SlavePath());
        {
            ToolPort port(link);
            ASSERT_EQ(port.Ask(WithZero(ProgramRequest(3)), 1), "^");
            ASSERT_EQ(port.Ask(BlockFrame({1, 2, 3}), 1), "^");
            reader.HangUp();
            EXPECT_TRUE(port.HangsUp(2s));
            EXPECT_FALSE(port.Send(Bytes{'m'}));
        }
        EXPECT_TRUE(reader.HungUp());
        // Gone with the line, as a device node goes with an unplugged
        // adapter: no opener reaches the pty that takes the freed number.
        EXPECT_FALSE(std::filesystem::is_symlink(link));
        reader.Replug();
        EXPECT_FALSE(reader.HungUp());
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), reader.SlavePath());
        ToolPort again(link);
        EXPECT_EQ(again.Ask({'m'}, 1), "^");
        EXPECT_EQ(again.Ask(WithZero(kChecksum), 4), "0006");
    }
    EXPECT_FALSE(std::filesystem::is_symlink(link));  // removed by the destructor
}

}  // namespace
