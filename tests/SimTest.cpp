// The simulated reader: its protocol byte for byte, its line clock as
// arithmetic, and the whole sim end to end through a real pty slave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sim/LineClock.h"
#include "sim/ReaderProtocol.h"
#include "sim/ReaderSim.h"
#include "sim/SimOptions.h"

namespace {

using namespace std::chrono_literals;
using sim::Request;
using Bytes = std::vector<std::uint8_t>;

const Bytes kBootLoader{0x09, 0x00, 0x02, 0x42, 0x4C, 0x05};
const Bytes kErase{0x09, 0x00, 0x02, 0x45, 0x53, 0x1D};
const Bytes kBlankCheck{0x09, 0x00, 0x02, 0x42, 0x43, 0x0A};
const Bytes kChecksum{0x09, 0x00, 0x02, 0x43, 0x53, 0x1B};
const Bytes kRevision{0x09, 0x00, 0x04, 0x52, 0x45, 0x00, 0x50, 0x4A};
const Bytes kAppMode{0x09, 0x00, 0x02, 0x52, 0x53, 0x0A};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the tool writes for five of the requests: the frame and a 0x00.
Bytes WithZero(const Bytes& frame) {
    return frame + Bytes{0x00};
}

Bytes ProgramRequest(std::size_t size) {
    const auto hi = static_cast<std::uint8_t>(size >> 8);
    const auto lo = static_cast<std::uint8_t>(size);
    return {0x09, 0x00, 0x05, 0x50, 0x52, 0x47, hi, lo, static_cast<std::uint8_t>(hi ^ lo ^ 0x49)};
}

Bytes BlockFrame(const Bytes& data) {
    std::uint8_t check = 0;
    for (const std::uint8_t b : data) check ^= b;
    return Bytes{0x06, static_cast<std::uint8_t>(data.size())} + data + Bytes{check};
}

// The blocks the tool sends: 256 bytes while more than 256 remain, then the rest.
std::vector<Bytes> Blocks(const Bytes& image) {
    std::vector<Bytes> blocks;
    std::size_t pos = 0;
    while (image.size() - pos > 256) {
        blocks.push_back(BlockFrame(Bytes(image.begin() + static_cast<long>(pos),
                                          image.begin() + static_cast<long>(pos + 256))));
        pos += 256;
    }
    blocks.push_back(BlockFrame(Bytes(image.begin() + static_cast<long>(pos), image.end())));
    return blocks;
}

Bytes Image(std::size_t size) {
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return image;
}

struct Seen {
    Request request;
    Bytes bytes;
    std::string answer;
};

std::vector<sim::Frame> Frames(sim::ReaderProtocol& reader, const Bytes& input) {
    std::vector<sim::Frame> frames;
    for (const std::uint8_t byte : input) {
        for (sim::Frame& frame : reader.Feed(byte)) frames.push_back(std::move(frame));
    }
    return frames;
}

// Feeds input and answers every frame as the sim does; stray zeros are left out.
std::vector<Seen> FeedAll(sim::ReaderProtocol& reader, const Bytes& input) {
    std::vector<Seen> seen;
    for (const std::uint8_t byte : input) {
        for (const sim::Frame& frame : reader.Feed(byte)) {
            const std::string answer = reader.Answer(frame);
            if (!frame.stray) seen.push_back({frame.request, frame.bytes, answer});
        }
    }
    return seen;
}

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
        sim::ReaderProtocol reader{sim::Options{}};
        const auto seen = FeedAll(reader, c.wire);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].request, c.request);
        // The exchange holds the frame without the trailing zero.
        EXPECT_EQ(seen[0].bytes,
                  c.wire.back() == 0x00 ? Bytes(c.wire.begin(), c.wire.end() - 1) : c.wire);
        EXPECT_EQ(seen[0].answer, c.answer);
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
        options.startBlank = false;
        sim::ReaderProtocol reader{options};
        Bytes bad = frame;
        bad.back() ^= 0x01;
        EXPECT_EQ(AnswerTo(reader, bad), "!");
        // Not erased, and not in block mode: a block start is line noise.
        EXPECT_EQ(AnswerTo(reader, WithZero(kBlankCheck)), "!");
        EXPECT_FALSE(reader.InBlockMode());
    }
}

struct DownloadCase {
    std::size_t size;
    std::size_t blocks;
    std::uint8_t lastCount;  // count byte of the last block
};

TEST(ReaderProtocolTest, DownloadAfterEraseLeavesTheImageInMemory) {
    const DownloadCase cases[] = {{1, 1, 0x01},   {3, 1, 0x03},   {256, 1, 0x00},    {257, 2, 0x01},
                                  {300, 2, 0x2C}, {512, 2, 0x00}, {65536, 256, 0x00}};
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.size);
        sim::Options options;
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
            EXPECT_EQ(reader.BlockIndex(), static_cast<int>(i));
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
    EXPECT_EQ(sim::ReaderProtocol::ChecksumText(Bytes(300, 0xFF)), "2AD4");  // 76500 wraps
    EXPECT_EQ(sim::ReaderProtocol::ChecksumText({}), "0000");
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
    EXPECT_EQ(reader.BlockIndex(), 0);
    EXPECT_TRUE(reader.InBlockMode());

    // A block refused on purpose (the sim's "+" faults) is not taken either.
    const auto frames = Frames(reader, BlockFrame(data));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(reader.Answer(frames[0], true), "+");
    EXPECT_TRUE(reader.Memory().empty());

    EXPECT_EQ(AnswerTo(reader, BlockFrame(data)), "^");
    EXPECT_EQ(reader.Memory(), data);
    EXPECT_EQ(reader.BlockIndex(), 1);
}

TEST(ReaderProtocolTest, ProgrammingWithoutEraseOverwritesFromAddressZero) {
    sim::Options options;
    options.startBlank = false;  // an older 256-byte firmware 00 .. FF
    sim::ReaderProtocol reader{options};
    EXPECT_EQ(AnswerTo(reader, WithZero(kChecksum)), "7F80");
    ASSERT_EQ(AnswerTo(reader, WithZero(ProgramRequest(3))), "^");
    ASSERT_EQ(AnswerTo(reader, BlockFrame({0xAA, 0xBB, 0xCC})), "^");
    const Bytes memory = reader.Memory();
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
        EXPECT_LE(bytes, c.input.size());
        EXPECT_EQ(reader.Pending().size, 0u);
    }
}

TEST(ReaderProtocolTest, PendingFrameIsNamedOnceItsLeadingBytesTellIt) {
    sim::ReaderProtocol reader{sim::Options{}};
    for (std::size_t i = 0; i + 1 < kErase.size(); ++i) {
        EXPECT_TRUE(reader.Feed(kErase[i]).empty());
        EXPECT_EQ(reader.Pending().size, i + 1);
        EXPECT_EQ(reader.Pending().request.has_value(), i >= 4) << "after " << i + 1 << " bytes";
    }
    EXPECT_EQ(reader.Pending().request, Request::Erase);

    sim::ReaderProtocol programmed{sim::Options{}};
    FeedAll(programmed, WithZero(ProgramRequest(3)));
    programmed.Feed(0x06);
    EXPECT_EQ(programmed.Pending().request, Request::Block);
}

// ---- line clock -------------------------------------------------------------------

TEST(LineClockTest, BackToBackBytesEndOnTheBurstsSchedule) {
    sim::LineClock clock(19200);
    const sim::LineClock::TimePoint t0{std::chrono::seconds(100)};
    EXPECT_EQ(clock.Schedule(t0) - t0, 520834ns);  // 10 bits of 52083.3 ns, rounded up
    EXPECT_EQ(clock.Schedule(t0) - t0, 1041667ns);
    // Handed over while the line is busy: waits for the byte before it.
    EXPECT_EQ(clock.Schedule(t0 + 1ms) - t0, 1562500ns);
    // Handed over when the line is idle: a new burst starts with it.
    EXPECT_EQ(clock.Schedule(t0 + 10ms) - t0, 10ms + 520834ns);
}

TEST(LineClockTest, LongRunDoesNotDrift) {
    // 262144 bytes in 1024 frames of 259 bytes (rounded), each handed over
    // 1 ms after the previous frame ended, as a tool waiting for "^" does.
    sim::LineClock clock(19200);
    const sim::LineClock::TimePoint t0{std::chrono::seconds(5)};
    auto available = t0;
    std::chrono::nanoseconds expected{0};
    std::int64_t total = 0;
    for (int frame = 0; frame < 1024; ++frame) {
        sim::LineClock::TimePoint end{};
        for (int i = 0; i < 259; ++i)
            end = clock.Schedule(available + std::chrono::microseconds(i));
        expected += 1ms * (frame > 0 ? 1 : 0) + clock.Duration(259);
        total += 259;
        available = end + 1ms;
        ASSERT_EQ(end - t0, expected) << "frame " << frame;
    }
    // Pure line time of all bytes within a nanosecond per frame of rounding.
    const auto lineTime = clock.Duration(total) + 1023 * 1ms;
    EXPECT_LE((expected - lineTime).count(), 1024);
}

// ---- reader-sim's command line -----------------------------------------------------

TEST(SimCommandLineTest, OptionsSelectFaults) {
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
    EXPECT_EQ(line.behaviours[0].second.reply, std::string("A\0B", 3));
    EXPECT_EQ(line.behaviours[1].first, Request::Erase);
    EXPECT_EQ(line.behaviours[1].second.delay, 250ms);
    EXPECT_EQ(line.behaviours[1].second.reply, "");  // the same request, both faults
    EXPECT_TRUE(line.behaviours[2].second.silent);
    EXPECT_EQ(line.behaviours[3].first, Request::Block);
    EXPECT_EQ(line.behaviours[3].second.plusCount, 1);
    EXPECT_EQ(line.blockBehaviours.at(3).plusCount, 2);
    EXPECT_TRUE(line.blockBehaviours.at(4).plusForever);
    EXPECT_EQ(line.blockBehaviours.at(5).hangUpAfter, 7);
}

TEST(SimCommandLineTest, BadUsageIsRejected) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},          {"--silent", "frob"},    {"--delay", "erase=soon"}, {"--reply"},
        {"--reply", "erase"}, {"--plus-block", "x=1"}, {"--reply", "erase=\\q"},  {"--baud", "0"},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(sim::ParseCommandLine(args), std::invalid_argument) << args[0];
    }
}

// ---- the sim on a real pty slave --------------------------------------------------

// The tool's side of the line: the slave opened as the tool opens it.
class ToolPort {
  public:
    explicit ToolPort(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (fd_ < 0) return;
        termios line{};
        ::tcgetattr(fd_, &line);
        ::cfmakeraw(&line);
        ::cfsetispeed(&line, B19200);
        ::cfsetospeed(&line, B19200);
        ::tcsetattr(fd_, TCSANOW, &line);
    }
    ~ToolPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    ToolPort(const ToolPort&) = delete;
    ToolPort& operator=(const ToolPort&) = delete;

    int Fd() const { return fd_; }
    bool Send(const Bytes& bytes) const {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    bool Send(const std::string& text) const { return Send(Bytes(text.begin(), text.end())); }
    /// Reads until count bytes came or the time-out passed.
    std::string Read(std::size_t count, std::chrono::milliseconds timeout = 2000ms) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            if ((p.revents & POLLIN) == 0) break;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    std::string Ask(const Bytes& request, std::size_t answerSize,
                    std::chrono::milliseconds timeout = 2000ms) const {
        return Send(request) ? Read(answerSize, timeout) : "<write failed>";
    }
    /// True if the line shows a hang-up within the time-out.
    bool HangsUp(std::chrono::milliseconds timeout) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & POLLHUP) != 0;
    }

  private:
    int fd_;
};

double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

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
        EXPECT_EQ(port.Ask(c.wire, c.expected.empty() ? 1 : c.expected.size(), 200ms), c.expected);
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

// A late follow-up must not hold back the answers due before it: the erase
// that follows is answered at once, and the late "^" comes after it.
TEST(ReaderSimTest, ALateFollowUpLetsLaterAnswersOvertakeIt) {
    sim::ReaderSim reader;
    sim::Behaviour twice;
    twice.followUp = "^";
    twice.followUpDelay = 150ms;
    reader.Set(Request::Probe, twice);
    ToolPort port(reader.SlavePath());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Ask({'m'}, 1), "^");
    EXPECT_EQ(port.Ask(WithZero(kErase), 1, 100ms), "^");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(port.Read(1, 1s), "^");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);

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
        sim::Behaviour hangUp;
        hangUp.hangUpAfter = c.after;
        reader.Set(c.request, hangUp);
        ToolPort port(reader.SlavePath());
        ASSERT_TRUE(port.Send(c.wire));
        EXPECT_TRUE(port.HangsUp(2s));
        EXPECT_TRUE(reader.HungUp());
        EXPECT_EQ(reader.ReceivedBytes(), c.recorded);
        for (const sim::Exchange& e : reader.Exchanges()) EXPECT_NE(e.request, c.request);
    }
}

TEST(ReaderSimTest, ReplugRepointsTheLinkAndKeepsMemory) {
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
            EXPECT_TRUE(port.HangsUp(100ms));
            EXPECT_FALSE(port.Send(Bytes{'m'}));
        }
        EXPECT_TRUE(reader.HungUp());
        reader.Replug();
        EXPECT_FALSE(reader.HungUp());
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), reader.SlavePath());
        ToolPort again(link);
        EXPECT_EQ(again.Ask({'m'}, 1), "^");
        EXPECT_EQ(again.Ask(WithZero(kChecksum), 4), "0006");
    }
    EXPECT_FALSE(std::filesystem::is_symlink(link));  // removed by the destructor
}

TEST(ReaderSimTest, LineShowsWhatTheToolSet) {
    sim::ReaderSim reader;
    ToolPort port(reader.SlavePath());
    auto line = reader.Line();
    EXPECT_EQ(line.speed, 19200u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_FALSE(line.parity);
    EXPECT_FALSE(line.twoStopBits);
    EXPECT_TRUE(line.raw);
    EXPECT_FALSE(line.xonXoff);
    EXPECT_FALSE(line.rtsCts);

    // A pty keeps CS8 and no parity whatever is set (its driver forces them),
    // so only the other settings can show a change.
    termios t{};
    ASSERT_EQ(::tcgetattr(port.Fd(), &t), 0);
    t.c_cflag |= CSTOPB | CRTSCTS;
    t.c_iflag |= IXON | ICRNL;
    t.c_lflag |= ICANON;
    ::cfsetospeed(&t, B9600);
    ::cfsetispeed(&t, B9600);
    ASSERT_EQ(::tcsetattr(port.Fd(), TCSANOW, &t), 0);
    line = reader.Line();
    EXPECT_EQ(line.speed, 9600u);
    EXPECT_TRUE(line.twoStopBits);
    EXPECT_FALSE(line.raw);
    EXPECT_TRUE(line.xonXoff);
    EXPECT_TRUE(line.rtsCts);
}

TEST(ReaderSimTest, InjectAndFloodReachTheToolWithoutSpinning) {
    sim::ReaderSim reader;
    ToolPort port(reader.SlavePath());
    reader.Inject("\x01^z");
    EXPECT_EQ(port.Read(4, 100ms), "\x01^z");

    // Idle, then flooding a tool that does not read: the sim must sleep.
    double cpu = ProcessCpuSeconds();
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(ProcessCpuSeconds() - cpu, 0.04);
    reader.SetFlood(true);
    std::this_thread::sleep_for(50ms);  // fills the pty's buffers
    cpu = ProcessCpuSeconds();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(ProcessCpuSeconds() - cpu, 0.06);

    const std::string flood = port.Read(200000, 3s);
    EXPECT_EQ(flood.size(), 200000u);
    EXPECT_EQ(flood.find_first_not_of('~'), std::string::npos);
    reader.SetFlood(false);
    while (!port.Read(1 << 16, 50ms).empty()) {
    }
    EXPECT_EQ(port.Read(1, 100ms), "");
}

TEST(ReaderSimTest, LineRateSpacesBytesByTenBitTimes) {
    sim::Options options;
    options.lineRate = true;
    sim::ReaderSim reader(options);
    ToolPort port(reader.SlavePath());
    const sim::LineClock clock(19200);
    const Bytes block = BlockFrame(Image(256));
    ASSERT_EQ(port.Ask(WithZero(ProgramRequest(256)), 1), "^");
    reader.ClearRecords();

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(port.Ask(block, 1), "^");
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const auto received = reader.Received();
    ASSERT_EQ(received.size(), block.size());
    // One burst: every byte ends on the clock's schedule from the first one.
    const auto first = received.front().at - clock.Duration(1);
    for (std::size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i].at - first, clock.Duration(static_cast<std::int64_t>(i) + 1)) << i;
    }
    // 259 bytes in and "^" back: never faster than their line time, and
    // roughly at it (10 % leaves room for a loaded machine's wake-ups).
    const auto lineTime = clock.Duration(260);
    EXPECT_GE(elapsed, lineTime);
    EXPECT_LT(elapsed, lineTime * 110 / 100);
}

TEST(ReaderSimTest, LineRateHangUpComesAtItsByteNotAtTheFramesEnd) {
    sim::Options options;
    options.lineRate = true;
    sim::ReaderSim reader(options);
    sim::Behaviour hangUp;
    hangUp.hangUpAfter = 100;
    reader.SetBlock(0, hangUp);
    ToolPort port(reader.SlavePath());
    const sim::LineClock clock(19200);
    ASSERT_EQ(port.Ask(WithZero(ProgramRequest(256)), 1), "^");

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(port.Send(BlockFrame(Image(256))));
    ASSERT_TRUE(port.HangsUp(1s));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reader.Received().size(), 10u + 100);
    EXPECT_GE(elapsed, clock.Duration(100));
    EXPECT_LT(elapsed, clock.Duration(200));  // the frame's end would be at 259
}

}  // namespace
