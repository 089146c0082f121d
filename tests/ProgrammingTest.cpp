// Programming against the simulated reader: the wire, the reader's memory,
// the gauge and the status.
#include <gtest/gtest.h>

#include "image/Image.h"
#include "protocol/Frames.h"
#include "protocol/Programming.h"
#include "protocol/StatusTexts.h"
#include "protocol/Timeouts.h"
#include "tests/core/TestCore.h"
#include "tests/support/LineBench.h"

namespace {

using testsupport::ImageOf;

using namespace std::chrono_literals;
using testsupport::LineBench;
using Bytes = std::vector<std::uint8_t>;

// The wire a clean programming run puts on the line.
Bytes ExpectedWire(const Bytes& bytes) {
    // The size goes into the request as two bytes, high before low: 300 is 0x012C, so 01 then 2C.
    const image::SizeBytes size = image::SizeBytesOf(static_cast<std::int32_t>(bytes.size()));
    const auto request = protocol::ProgramRequest(size.hi, size.lo);
    Bytes wire(request.begin(), request.end());
    // Steps through the image 256 bytes at a time, and the last block takes what is left. 300
    // bytes give blocks of 256 and 44; 512 give two full blocks and no empty third, since the loop
    // stops once offset reaches the size.
    for (std::size_t offset = 0; offset < bytes.size(); offset += 256) {
        const protocol::BlockFrame block =
            protocol::MakeBlock(bytes, offset, std::min<std::size_t>(256, bytes.size() - offset));
        wire.insert(wire.end(), block.header.begin(), block.header.end());
        wire.insert(wire.end(), block.data.begin(), block.data.end());
        wire.push_back(block.check);
    }
    return wire;
}

// Records how the bytes were split over separate writes, which the reader's received bytes alone
// can't show.
struct Writes {
    std::vector<std::size_t> writes;  // the size of every write
};

// Runs one whole programming pass on the bench. Callers look at status, gauge and reader memory as
// soon as it returns, so the pass must be over by then.
Writes Program(LineBench& bench, const image::TImage& image) {
    Writes run;
    // The hook sees both directions; only outgoing chunks are counted, so the reader's answers
    // don't appear among the sizes.
    bench.comm.OnTrace = [&](serial::TraceDirection direction, std::span<const std::uint8_t> bytes) {
        if (direction == serial::TraceDirection::Out) run.writes.push_back(bytes.size());
    };
    testsupport::App().Dispatch([&] { protocol::Program(bench.line, bench.gauge, image); });
    // The hook holds a reference to the local result, so it must be gone before this function
    // returns; a later trace would otherwise write to a dead object.
    bench.comm.OnTrace = nullptr;
    return run;
}

// The parameter is the image size in bytes.
class ProgrammingSizesTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ProgrammingSizesTest, ImageReachesTheReaderInAcknowledgedBlocks) {
    testsupport::FreshDialogs();
    LineBench bench;
    // The size doubles as the pattern's second argument.
    const Bytes bytes = testsupport::Pattern(GetParam(), static_cast<std::uint32_t>(GetParam()));
    const image::TImage image = ImageOf(bytes);
    Program(bench, image);

    EXPECT_EQ(bench.status.Caption(), protocol::kOkText);
    EXPECT_EQ(bench.status.FontColor(), toolkit::clBlue);
    EXPECT_EQ(bench.gauge.MaxValue(), image.ImageSize);
    EXPECT_EQ(bench.gauge.Progress(), image.ImageSize);
    EXPECT_EQ(bench.gauge.PercentDone(), 100);
    EXPECT_EQ(bench.line.OpDone, 0);
    EXPECT_FALSE(bench.timer1.Enabled());
    EXPECT_TRUE(bench.reader.Memory() == bytes) << "the reader's memory differs from the image";
    // Compares everything the reader received, so a stray byte or a needless resend fails here
    // even when the memory is right.
    EXPECT_TRUE(bench.reader.ReceivedBytes() == ExpectedWire(bytes)) << "the wire differs";
}

// The sizes sit on and beside the 256-byte block edge: 255 is one short block, 256 one full block,
// 257 a full block plus a single byte. 262144 makes 1024 full blocks.
INSTANTIATE_TEST_SUITE_P(Sizes, ProgrammingSizesTest,
                         ::testing::Values(1, 3, 255, 256, 257, 300, 512, 513, 65536, 262144));

TEST(ProgrammingTest, WorkedExamplesByteForByte) {
    testsupport::FreshDialogs();
    {
        LineBench bench;
        const Writes run = Program(bench, ImageOf({0x12, 0x34, 0x56}));
        // Both check bytes are XORs. 4A covers the eight request bytes before it; 70 covers the
        // block's data only: 12 ^ 34 = 26, 26 ^ 56 = 70.
        EXPECT_EQ(testsupport::Hex(bench.reader.ReceivedBytes()),
                  "09 00 05 50 52 47 00 03 4A 00 06 03 12 34 56 70");
        // The request leaves in one write of 10; a block takes three: header, data, check.
        EXPECT_EQ(run.writes, (std::vector<std::size_t>{10, 2, 3, 1}));
    }
    {
        LineBench bench;
        const Bytes bytes = testsupport::Pattern(300);
        const Writes run = Program(bench, ImageOf(bytes));
        const Bytes wire = bench.reader.ReceivedBytes();
        // 10 for the request, 2 + 256 + 1 for the full block, 2 + 44 + 1 for the rest. Fatal on
        // mismatch, because the spans below need that length.
        ASSERT_EQ(wire.size(), 316u);
        EXPECT_EQ(testsupport::Hex(std::span(wire).first(10)), "09 00 05 50 52 47 01 2C 64 00");
        // A full block's length shows as 00, the low byte of 256; the 44 bytes of the last one
        // show as 2C.
        EXPECT_EQ(testsupport::Hex(std::span(wire).subspan(10, 2)), "06 00");
        EXPECT_EQ(testsupport::Hex(std::span(wire).subspan(10 + 259, 2)), "06 2C");
        EXPECT_EQ(run.writes, (std::vector<std::size_t>{10, 2, 256, 1, 2, 44, 1}));
    }
}

TEST(ProgrammingTest, ResendsExactlyTheSameBlockWhenAsked) {
    testsupport::FreshDialogs();
    LineBench bench;
    sim::Behaviour twice;
    // Two requests to repeat mean three sendings in all.
    twice.plusCount = 2;
    bench.reader.SetBlock(1, twice);
    const Bytes bytes = testsupport::Pattern(600);
    Program(bench, ImageOf(bytes));

    EXPECT_EQ(bench.status.Caption(), protocol::kOkText);
    EXPECT_TRUE(bench.reader.Memory() == bytes);
    // Block 1 (bytes 256 ... 511) went out three times, identical each time.
    const Bytes wire = bench.reader.ReceivedBytes();
    // 600 bytes are blocks of 256, 256 and 88. Four full frames of 259 travel, block 0 once and
    // block 1 three times, then the short one.
    ASSERT_EQ(wire.size(), 10u + 259u * 4u + 2u + 88u + 1u);
    // Counts frames on the wire, not blocks: frames 1 to 3 all carry block 1. Only the full frames
    // can be cut out this way.
    const auto frame = [&](std::size_t n) { return Bytes(wire.begin() + static_cast<long>(10 + 259 * n),
                                                         wire.begin() + static_cast<long>(10 + 259 * (n + 1))); };
    EXPECT_EQ(frame(1), frame(2));
    EXPECT_EQ(frame(1), frame(3));
    // Shows that the pattern differs between blocks, so the equalities above mean something.
    EXPECT_NE(frame(0), frame(1));
}

TEST(ProgrammingTest, RefusalsAndBadAnswersEndInRed) {
    struct Case {
        const char* name;
        bool onRequest;  // else on block 0
        sim::Behaviour behaviour;
        const char* text;
        int gauge;  // progress afterwards; the gauge starts at 42
    };
    sim::Behaviour refuse;
    refuse.reply = "!";
    sim::Behaviour doubled;
    doubled.reply = "^^";
    const Case cases[] = {
        {"request refused", true, refuse, protocol::kProgramErrorText, 42},
        {"two characters after a full block", false, doubled, protocol::kTransferFailedText, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::FreshDialogs();
        LineBench bench;
        if (c.onRequest)
            bench.reader.Set(sim::Request::Program, c.behaviour);
        else
            bench.reader.SetBlock(0, c.behaviour);
        // A starting value no run would leave by chance tells the cases apart: a refused request
        // leaves 42 untouched, while a failure on block 0 finds the gauge already set back to 0.
        bench.gauge.SetProgress(42);
        const auto start = std::chrono::steady_clock::now();
        Program(bench, ImageOf(testsupport::Pattern(1000)));
        // At the answer, not at the 20 s time-out.
        EXPECT_LT(testsupport::SecondsSince(start),
                  std::chrono::duration<double>(testsupport::kEventLimit).count());
        EXPECT_EQ(bench.status.Caption(), c.text);
        EXPECT_EQ(bench.status.FontColor(), toolkit::clRed);
        EXPECT_EQ(bench.gauge.Progress(), c.gauge);
        EXPECT_EQ(bench.line.OpDone, 0);
        EXPECT_FALSE(bench.timer1.Enabled());
    }
}

// The one real-time check of the block window: 20 s, with the resends in it.
TEST(ProgrammingTimeoutTest, AnUnansweredFinalBlockTimesOutAfterTwentySeconds) {
    testsupport::FreshDialogs();
    LineBench bench;
    sim::Behaviour silent;
    silent.silent = true;
    // 300 bytes make two blocks, so block 1 is the final one, with 44 bytes.
    bench.reader.SetBlock(1, silent);
    const auto start = std::chrono::steady_clock::now();
    Program(bench, ImageOf(testsupport::Pattern(300)));
    EXPECT_TRUE(testsupport::TookAbout(std::chrono::steady_clock::now() - start, protocol::kProgramTimeout,
                                       testsupport::kSlack, 1500ms));
    EXPECT_EQ(bench.status.Caption(), protocol::kTimeOutText);
    EXPECT_EQ(bench.status.FontColor(), toolkit::clRed);
    // Block 0 was accepted and moved the gauge; the unanswered block adds nothing, however often
    // it is resent.
    EXPECT_EQ(bench.gauge.Progress(), 257);  // the last accepted block's
    EXPECT_FALSE(bench.timer1.Enabled());
}

}  // namespace
