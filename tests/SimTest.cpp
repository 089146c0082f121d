// The simulated reader's protocol byte for byte, and reader-sim's command
// line that selects its faults.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/ReaderProtocol.h"
#include "sim/SimOptions.h"
#include "tests/SimFixture.h"

namespace {

using namespace sim::fixture;

// One frame the reader made out of its input together with what it answered. An empty answer means
// the reader sent nothing back, as for "L".
struct Seen {
    Request request;
    Bytes bytes;
    std::string answer;
};

// Only feeds the bytes and leaves the frames unanswered, so a test can call Answer itself, for
// instance to refuse a block. Use FeedAll where the answers should take effect along the way.
std::vector<sim::Frame> Frames(sim::ReaderProtocol& reader, const Bytes& input) {
    std::vector<sim::Frame> frames;
    for (const std::uint8_t byte : input) {
        // One byte can complete more than one frame: after a lone 0x09, an 'm' yields both the
        // unknown 0x09 and the probe.
        for (sim::Frame& frame : reader.Feed(byte)) frames.push_back(std::move(frame));
    }
    return frames;
}

// Feeds input and answers every frame as the sim does; stray zeros are left out.
std::vector<Seen> FeedAll(sim::ReaderProtocol& reader, const Bytes& input) {
    std::vector<Seen> seen;
    for (const std::uint8_t byte : input) {
        for (const sim::Frame& frame : reader.Feed(byte)) {
            // Answering is what changes the reader, so each frame is answered before the next byte
            // goes in. A block sent after its program request then meets a reader already in block
            // mode. Stray zeros are answered as well and only kept out of the result.
            const std::string answer = reader.Answer(frame);
            if (!frame.stray) seen.push_back({frame.request, frame.bytes, answer});
        }
    }
    return seen;
}

// For input that should make exactly one frame. Any other number gives a text such as "<2
// frames>", which matches no real answer and shows the count in the failure message. A request
// that is taken in silence gives "", which differs from "<0 frames>".
std::string AnswerTo(sim::ReaderProtocol& reader, const Bytes& input) {
    const auto seen = FeedAll(reader, input);
    return seen.size() == 1 ? seen[0].answer : "<" + std::to_string(seen.size()) + " frames>";
}

// ---- protocol ---------------------------------------------------------------------

struct RequestCase {
    const char* name;
    Bytes wire;  // as the tool writes it
    Request request;
    std::string answer;
};

TEST(ReaderProtocolTest, AnswersEachRequestOnABlankReader) {
    // A frame is 0x09, a two-byte length, high byte first, the letters and operands, and the XOR
    // of everything before as its check byte. For 300 bytes the operand is 0x01 0x2C and the check
    // 0x64. A size of 65536 does not fit 16 bits and travels as 0x00 0x00, which leaves the check
    // at 0x49.
    const RequestCase cases[] = {
        {"probe", {'m'}, Request::Probe, "^"},
        {"boot loader", WithZero(kBootLoader), Request::BootLoader, ":"},
        {"erase", WithZero(kErase), Request::Erase, "^"},
        {"blank check", WithZero(kBlankCheck), Request::BlankCheck, "^"},
        {"checksum", WithZero(kChecksum), Request::Checksum, "0000"},
        {"revision", kRevision, Request::Revision, "TAVIK BOOT LOADER REV 2.07 SIM"},
        {"app mode", kAppMode, Request::AppMode, ""},
        {"program 300",
         {0x09, 0x00, 0x05, 0x50, 0x52, 0x47, 0x01, 0x2C, 0x64, 0x00},
         Request::Program,
         "^"},
        {"program 65536",
         {0x09, 0x00, 0x05, 0x50, 0x52, 0x47, 0x00, 0x00, 0x49, 0x00},
         Request::Program,
         "^"},
        {"nine", {'9'}, Request::Nine, "TVK-9"},
        {"leave", {'L'}, Request::Leave, ""},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader for each case, because some requests leave a changed state behind: after a
        // program request the next bytes would be read as blocks.
        sim::ReaderProtocol reader{sim::Options{}};
        const auto seen = FeedAll(reader, c.wire);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].request, c.request);
        // The exchange holds the frame without the trailing zero.
        EXPECT_EQ(seen[0].bytes,
                  c.wire.back() == 0x00 ? Bytes(c.wire.begin(), c.wire.end() - 1) : c.wire);
        EXPECT_EQ(seen[0].answer, c.answer);
        // Nothing may stay buffered, the zero after the frame included, or it would become the
        // start of the next request.
        EXPECT_EQ(reader.Pending().size, 0u);
    }
}

TEST(ReaderProtocolTest, WrongCheckByteIsRefusedAndDoesNothing) {
    const std::pair<const char*, Bytes> frames[] = {
        {"boot loader", kBootLoader},   {"erase", kErase},       {"blank check", kBlankCheck},
        {"checksum", kChecksum},        {"revision", kRevision}, {"app mode", kAppMode},
        {"program", ProgramRequest(3)},
    };
    for (const auto& [name, frame] : frames) {
        SCOPED_TRACE(name);
        sim::Options options;
        // With old firmware in memory the blank check answers "!". If the spoiled erase were
        // carried out after all, the answer below would turn into "^".
        options.startBlank = false;
        sim::ReaderProtocol reader{options};
        Bytes bad = frame;
        // One flipped bit in the check byte is enough, as the XOR over the rest no longer matches.
        // The length and the letters stay right, so the refusal can only come from the check.
        bad.back() ^= 0x01;
        EXPECT_EQ(AnswerTo(reader, bad), "!");
        // Not erased, and not in block mode: a block start is line noise.
        EXPECT_EQ(AnswerTo(reader, WithZero(kBlankCheck)), "!");
        EXPECT_FALSE(reader.InBlockMode());
    }
}

// An image is cut into blocks of at most 256 bytes, and the count byte holds the block's size
// modulo 256. So 300 bytes make blocks of 256 and 44 with a last count of 0x2C, and a full last
// block has the count 0x00.
struct DownloadCase {
    std::size_t size;
    std::size_t blocks;
    std::uint8_t lastCount;  // count byte of the last block
};

TEST(ReaderProtocolTest, DownloadAfterEraseLeavesTheImageInMemory) {
    // The sizes lie on both sides of the 256-byte limit, where the count wraps and a second block
    // begins, and go up to 65536, where the size in the program request wraps too.
    const DownloadCase cases[] = {{1, 1, 0x01},   {3, 1, 0x03},   {256, 1, 0x00},    {257, 2, 0x01},
                                  {300, 2, 0x2C}, {512, 2, 0x00}, {65536, 256, 0x00}};
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.size);
        sim::Options options;
        // Starting with 256 bytes of old firmware makes the erase matter: without it, an image of
        // 1 or 3 bytes would leave the old tail in memory and the comparison with the image would
        // fail.
        options.startBlank = false;
        sim::ReaderProtocol reader{options};
        const Bytes image = Image(c.size);
        const auto blocks = Blocks(image);
        ASSERT_EQ(blocks.size(), c.blocks);
        ASSERT_EQ(blocks.back()[1], c.lastCount);

        EXPECT_EQ(AnswerTo(reader, WithZero(kErase)), "^");
        EXPECT_EQ(AnswerTo(reader, WithZero(kBlankCheck)), "^");
        EXPECT_EQ(AnswerTo(reader, WithZero(ProgramRequest(c.size))), "^");
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // The index is that of the block expected next, counted from 0, so it is checked
            // before the block is sent. It moves on only when a block is taken.
            EXPECT_EQ(reader.BlockIndex(), static_cast<int>(i));
            // Stops at the first refused block, since every later one would then be off by one.
            ASSERT_EQ(AnswerTo(reader, blocks[i]), "^") << "block " << i;
        }
        EXPECT_EQ(reader.Memory(), image);
        // The tool's "L" and "m" end block mode and are commands again.
        const auto after = FeedAll(reader, Bytes{'L', 'm'});
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0].request, Request::Leave);
        EXPECT_EQ(after[1].request, Request::Probe);
        EXPECT_EQ(after[1].answer, "^");
        EXPECT_EQ(AnswerTo(reader, WithZero(kChecksum)), sim::ReaderProtocol::ChecksumText(image));
        EXPECT_EQ(AnswerTo(reader, WithZero(kBlankCheck)), "!");
    }
}

TEST(ReaderProtocolTest, ChecksumIsUpperCaseHexOfTheSumModulo65536) {
    // 300 * 255 = 76500, less 65536 is 10964, which is 0x2AD4.
    EXPECT_EQ(sim::ReaderProtocol::ChecksumText(Bytes(300, 0xFF)), "2AD4");  // 76500 wraps
    EXPECT_EQ(sim::ReaderProtocol::ChecksumText({}), "0000");
    // 0x12 + 0x34 + 0x56 = 0x9C, filled up with zeros to four digits.
    EXPECT_EQ(sim::ReaderProtocol::ChecksumText({0x12, 0x34, 0x56}), "009C");
}

TEST(ReaderProtocolTest, BadBlockIsAnsweredPlusAndNotTaken) {
    sim::ReaderProtocol reader{sim::Options{}};
    const Bytes data{0x12, 0x34, 0x56};
    ASSERT_EQ(AnswerTo(reader, WithZero(ProgramRequest(3))), "^");
    Bytes corrupted = BlockFrame(data);
    corrupted.back() ^= 0xFF;
    EXPECT_EQ(AnswerTo(reader, corrupted), "+");
    EXPECT_TRUE(reader.Memory().empty());
    // The index and block mode survive a bad block, so the tool can simply send the same block
    // again without a new program request.
    EXPECT_EQ(reader.BlockIndex(), 0);
    EXPECT_TRUE(reader.InBlockMode());

    // A block refused on purpose (the sim's "+" faults) is not taken either.
    const auto frames = Frames(reader, BlockFrame(data));
    ASSERT_EQ(frames.size(), 1u);
    // The second argument forces the "+" although the check byte is right. Memory staying empty
    // afterwards shows that a block is written when it is answered, not when it is fed.
    EXPECT_EQ(reader.Answer(frames[0], true), "+");
    EXPECT_TRUE(reader.Memory().empty());

    // The block refused twice is now taken, and still at the start of memory: neither refusal
    // moved the write position.
    EXPECT_EQ(AnswerTo(reader, BlockFrame(data)), "^");
    EXPECT_EQ(reader.Memory(), data);
    EXPECT_EQ(reader.BlockIndex(), 1);
}

TEST(ReaderProtocolTest, ProgrammingWithoutEraseOverwritesFromAddressZero) {
    sim::Options options;
    options.startBlank = false;  // an older 256-byte firmware 00 .. FF
    sim::ReaderProtocol reader{options};
    // The sum of 0 to 255 is 32640, which is 0x7F80.
    EXPECT_EQ(AnswerTo(reader, WithZero(kChecksum)), "7F80");
    ASSERT_EQ(AnswerTo(reader, WithZero(ProgramRequest(3))), "^");
    ASSERT_EQ(AnswerTo(reader, BlockFrame({0xAA, 0xBB, 0xCC})), "^");
    const Bytes memory = reader.Memory();
    // Programming 3 bytes neither clears nor shortens what was there: bytes 0 to 2 are replaced,
    // and byte 3 still holds its old 0x03.
    ASSERT_EQ(memory.size(), 256u);
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 4), (Bytes{0xAA, 0xBB, 0xCC, 0x03}));
    EXPECT_EQ(AnswerTo(reader, WithZero(kBlankCheck)), "!");
}

struct GarbageCase {
    const char* name;
    Bytes input;
    std::vector<std::pair<Request, std::string>> expected;  // request and answer, in order
};

TEST(ReaderProtocolTest, GarbageIsSkippedAndTheNextRequestFound) {
    // Two kinds of garbage are told apart. Bytes that form no frame are dropped without an answer,
    // and the byte that ruled the frame out is tried again as a new start, so the second 0x09 of a
    // doubled one begins the erase. A whole frame with a right check byte but an unknown command,
    // or a known letter with the wrong length, is refused with "!".
    const GarbageCase cases[] = {
        {"unknown byte", {'Z'}, {{Request::Unknown, ""}}},
        {"block start outside block mode",
         {0x06, 'm'},
         {{Request::Unknown, ""}, {Request::Probe, "^"}}},
        {"0x09 then a command", {0x09, 'm'}, {{Request::Unknown, ""}, {Request::Probe, "^"}}},
        {"doubled 0x09", Bytes{0x09} + kErase, {{Request::Unknown, ""}, {Request::Erase, "^"}}},
        {"zero length", {0x09, 0x00, 0x00, 'm'}, {{Request::Unknown, ""}, {Request::Probe, "^"}}},
        {"unknown command frame",
         {0x09, 0x00, 0x02, 'X', 'Y', 0x09 ^ 0x02 ^ 'X' ^ 'Y'},
         {{Request::Unknown, "!"}}},
        {"known letters, wrong length",
         {0x09, 0x00, 0x01, 'E', 0x09 ^ 0x01 ^ 'E'},
         {{Request::Unknown, "!"}}},
        {"stray zeros between frames", Bytes{0x00, 0x00, 'm', 0x00}, {{Request::Probe, "^"}}},
    };
    for (const GarbageCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ReaderProtocol reader{sim::Options{}};
        const auto seen = FeedAll(reader, c.input);
        ASSERT_EQ(seen.size(), c.expected.size());
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].request, c.expected[i].first) << i;
            EXPECT_EQ(seen[i].answer, c.expected[i].second) << i;
            bytes += seen[i].bytes.size();
        }
        // No byte may be reported in two frames. The sum can be smaller than the input because
        // stray zeros are left out: the last case feeds 4 bytes and reports 1.
        EXPECT_LE(bytes, c.input.size());
        EXPECT_EQ(reader.Pending().size, 0u);
    }
}

TEST(ReaderProtocolTest, PendingFrameIsNamedOnceItsLeadingBytesTellIt) {
    sim::ReaderProtocol reader{sim::Options{}};
    // Stops one byte short, so the check byte is not fed and the frame stays pending.
    for (std::size_t i = 0; i + 1 < kErase.size(); ++i) {
        EXPECT_TRUE(reader.Feed(kErase[i]).empty());
        EXPECT_EQ(reader.Pending().size, i + 1);
        // The marker, the two length bytes and both letters are needed, so the request has a name
        // from the fifth byte (i == 4) on. Until then it could still be another command.
        EXPECT_EQ(reader.Pending().request.has_value(), i >= 4) << "after " << i + 1 << " bytes";
    }
    EXPECT_EQ(reader.Pending().request, Request::Erase);

    sim::ReaderProtocol programmed{sim::Options{}};
    // Block mode has to be on first. There 0x06 alone already names a block, while outside it the
    // same byte is noise.
    FeedAll(programmed, WithZero(ProgramRequest(3)));
    programmed.Feed(0x06);
    EXPECT_EQ(programmed.Pending().request, Request::Block);
}


// ---- reader-sim's command line -----------------------------------------------------

TEST(SimCommandLineTest, OptionsSelectFaults) {
    // Options for a request gather in one entry per request, in the order the requests first
    // appear. The later "erase=" therefore joins the entry that the delay made, which leaves four
    // entries: checksum, erase, nine and block.
    const auto line = sim::ParseCommandLine({"--link",
                                             "/tmp/x",
                                             "--line-rate",
                                             "--not-blank",
                                             "--reply",
                                             "checksum=\\x41\\x00B",
                                             "--delay",
                                             "erase=250",
                                             "--silent",
                                             "nine",
                                             "--plus",
                                             "block=1",
                                             "--plus-block",
                                             "3=2",
                                             "--plus-forever-block",
                                             "4",
                                             "--hang-up-after-block",
                                             "5=7",
                                             "--reply",
                                             "erase=",
                                             "--flood"});
    EXPECT_EQ(line.link, "/tmp/x");
    EXPECT_TRUE(line.options.lineRate);
    EXPECT_FALSE(line.options.startBlank);
    EXPECT_TRUE(line.flood);
    ASSERT_EQ(line.behaviours.size(), 4u);
    EXPECT_EQ(line.behaviours[0].first, Request::Checksum);
    // The length is given because the text has a zero inside; without it the expected string would
    // end after "A".
    EXPECT_EQ(line.behaviours[0].second.reply, std::string("A\0B", 3));
    EXPECT_EQ(line.behaviours[1].first, Request::Erase);
    EXPECT_EQ(line.behaviours[1].second.delay, 250ms);
    EXPECT_EQ(line.behaviours[1].second.reply, "");  // the same request, both faults
    EXPECT_TRUE(line.behaviours[2].second.silent);
    EXPECT_EQ(line.behaviours[3].first, Request::Block);
    EXPECT_EQ(line.behaviours[3].second.plusCount, 1);
    // Options ending in "-block" are kept apart, by block number: "3=2" means two "+" answers for
    // block 3, while "block=1" above counts for the block request in general.
    EXPECT_EQ(line.blockBehaviours.at(3).plusCount, 2);
    EXPECT_TRUE(line.blockBehaviours.at(4).plusForever);
    EXPECT_EQ(line.blockBehaviours.at(5).hangUpAfter, 7);
}

TEST(SimCommandLineTest, FollowUpsAndFloodsStartedByARequest) {
    // The value reads request or block number, "=", the delay in milliseconds, ":" and the text.
    // The text takes the same escapes as a reply, so "x\x5E" becomes "x^".
    const auto line = sim::ParseCommandLine({"--follow-up", "block=40:^", "--flood-on", "erase",
                                             "--follow-up-block", "2=5:x\\x5E", "--flood-on-block", "3"});
    ASSERT_EQ(line.behaviours.size(), 2u);
    EXPECT_EQ(line.behaviours[0].first, Request::Block);
    EXPECT_EQ(line.behaviours[0].second.followUp, "^");
    EXPECT_EQ(line.behaviours[0].second.followUpDelay, 40ms);
    EXPECT_EQ(line.behaviours[1].first, Request::Erase);
    EXPECT_TRUE(line.behaviours[1].second.flood);
    EXPECT_EQ(line.blockBehaviours.at(2).followUp, "x^");
    EXPECT_EQ(line.blockBehaviours.at(2).followUpDelay, 5ms);
    EXPECT_TRUE(line.blockBehaviours.at(3).flood);
    // A delay without ":" and a text is an error, not an empty follow-up.
    EXPECT_THROW(sim::ParseCommandLine({"--follow-up", "block=40"}), std::invalid_argument);
}

TEST(SimCommandLineTest, BadUsageIsRejected) {
    // Each line breaks one rule: an unknown option, an unknown request, a delay that is no number,
    // a missing value, a reply without "=", a block that is no number, an unknown escape, and a
    // rate of zero.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},          {"--silent", "frob"},    {"--delay", "erase=soon"}, {"--reply"},
        {"--reply", "erase"}, {"--plus-block", "x=1"}, {"--reply", "erase=\\q"},  {"--baud", "0"},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(sim::ParseCommandLine(args), std::invalid_argument) << args[0];
    }
}
}  // namespace
