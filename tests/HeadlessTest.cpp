// The headless front end: its lines, its exit codes and its wire trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "headless/HeadlessRun.h"
#include "headless/WireTrace.h"
#include "sequence/AutoDownload.h"
#include "sim/ReaderSim.h"
#include "tests/core/TestCore.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::App();
        reader.Link(dir.At("COM5"));
        com.emplace("RAVEZO1R_COM5", dir.At("COM5"));
        image = testsupport::Pattern(700, 5);
        options.port = "com5";
        options.file = dir.Write("TVK_bench.bin", image);
    }

    int Run() { return headless::Run(options, out); }
    bool Printed(const std::string& line) const { return out.str().find(line) != std::string::npos; }
    std::size_t Count(const std::string& line) const {
        std::size_t n = 0;
        for (std::size_t at = out.str().find(line); at != std::string::npos; at = out.str().find(line, at + 1))
            ++n;
        return n;
    }

    testsupport::TempDir dir;
    std::optional<testsupport::ScopedEnv> com;
    sim::ReaderSim reader;
    Bytes image;
    records::RunOptions options;
    std::ostringstream out;
};

TEST_F(HeadlessTest, RepeatedDownloadsEndWithExitZero) {
    testsupport::ScaledTimers scale(20);  // no real-time limit is checked here
    options.repeat = 2;
    EXPECT_EQ(Run(), records::kExitOk) << out.str();
    EXPECT_EQ(Count("] ok   Download Complete\n"), 2u) << out.str();
    EXPECT_TRUE(Printed("] ok   File size in bytes: 700\n"));
    EXPECT_TRUE(Printed("] gauge 100%  700/700 bytes"));
    EXPECT_TRUE(Printed("] prompt: Yes\n"));
    EXPECT_TRUE(Printed("] prompt: No\n"));
    EXPECT_TRUE(Printed("exit 0: 2 of 2 downloads complete"));
    EXPECT_TRUE(reader.Memory() == image);
}

TEST_F(HeadlessTest, ARedStepEndsWithExitOne) {
    sim::Behaviour refuse;
    refuse.reply = "!";
    reader.Set(sim::Request::Erase, refuse);
    EXPECT_EQ(Run(), records::kExitFailed) << out.str();
    EXPECT_TRUE(Printed("] fail Error\n") || Printed("] fail Download Fail."));
    EXPECT_TRUE(Printed("] fail Download Fail. Check reader connection or download file\n")) << out.str();
    EXPECT_FALSE(Printed(sequence::kComplete));
}

TEST_F(HeadlessTest, AnErrorBoxEndsWithExitThreeAndSaysWhatToFix) {
    struct Case {
        const char* name;
        std::string port;
        std::string file;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"missing port", dir.At("ttyUSB9"), options.file,
         {"] error: Error accessing specified device (Error: 2) \n", "] hint: " + dir.At("ttyUSB9 does not exist")}},
        {"missing file", options.port, dir.At("TVK_none.bin"), {"] error: File not found.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        out.str("");
        options.port = c.port;
        options.file = c.file;
        EXPECT_EQ(Run(), records::kExitErrorBox) << out.str();
        for (const std::string& line : c.lines) EXPECT_TRUE(Printed(line)) << line << "\n" << out.str();
        EXPECT_FALSE(Printed("Baud rate detecting"));
    }
}

TEST_F(HeadlessTest, TheTraceShowsEveryByteOnTheWire) {
    testsupport::ScaledTimers scale(20);  // no real-time limit is checked here
    options.trace = dir.At("trace.txt");
    ASSERT_EQ(Run(), records::kExitOk) << out.str();
    // m, entry, m, erase, blank check, request, blocks of 256, 256 and 188, L, m, application mode.
    ASSERT_TRUE(reader.WaitForBytes(1 + 7 + 1 + 7 + 7 + 10 + 259 + 259 + 191 + 1 + 1 + 6, std::chrono::seconds(1)));

    // Read the bytes back out of the trace, per direction.
    std::ifstream trace(*options.trace);
    Bytes written;
    std::size_t readCount = 0;
    for (std::string line; std::getline(trace, line);) {
        std::istringstream fields(line.substr(0, line.find('|')));
        double seconds = 0;
        char direction = 0;
        fields >> seconds >> direction;
        ASSERT_TRUE(direction == '>' || direction == '<') << line;
        for (std::string cell; fields >> cell;) {
            const auto value = static_cast<std::uint8_t>(std::stoul(cell, nullptr, 16));
            if (direction == '>')
                written.push_back(value);
            else
                ++readCount;
        }
    }
    EXPECT_TRUE(written == reader.ReceivedBytes()) << "the trace differs from the wire";
    EXPECT_GE(readCount, 9u);  // "^", ":", "^" ... one answer per request and block
}

TEST(WireTraceTest, LinesHoldSixteenBytesInHexWithTheTextBeside) {
    const Bytes erase{0x09, 0x00, 0x02, 0x45, 0x53, 0x1D, 0x00};
    EXPECT_EQ(headless::TraceLines(1.5, serial::TraceDirection::Out, erase),
              std::vector<std::string>{"   1.500000 > 09 00 02 45 53 1D 00                            |...ES..|"});
    Bytes long_(20, 'x');
    long_[19] = 0x7F;
    const auto lines = headless::TraceLines(12.25, serial::TraceDirection::In, long_);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  12.250000 < 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 |xxxxxxxxxxxxxxxx|");
    EXPECT_EQ(lines[1], "  12.250000 < 78 78 78 7F                                     |xxx.|");
}

// Counts the flushes that reach the stream's buffer.
class FlushCounter : public std::stringbuf {
public:
    int flushes = 0;

protected:
    int sync() override {
        ++flushes;
        return std::stringbuf::sync();
    }
};

TEST(WireTraceTest, FlushesWhenTheToolWaitsNotBetweenAnAnswerAndTheNextBlock) {
    testsupport::App();
    FlushCounter buffer;
    std::ostream out(&buffer);
    const Bytes ack{'^'}, header{0x06, 0x00};
    {
        headless::WireTrace trace(out, std::chrono::steady_clock::now());
        // An answer and the next block's writes, a block's data among them,
        // at once: nothing reaches the stream in between.
        trace.Record(serial::TraceDirection::In, ack);
        trace.Record(serial::TraceDirection::Out, header);
        trace.Record(serial::TraceDirection::Out, Bytes(256, 0x55));
        EXPECT_EQ(buffer.flushes, 0);
        EXPECT_EQ(buffer.str(), "");
        // The tool then waits for the reader: the trace is written and
        // flushed as the event loop goes to wait, and only once while nothing
        // new comes.
        EXPECT_TRUE(testsupport::RunUntil([&] { return buffer.flushes > 0; }, std::chrono::seconds(2)));
        testsupport::RunFor(testsupport::kSlack);
        EXPECT_EQ(buffer.flushes, 1);
        const std::string text = buffer.str();
        EXPECT_NE(text.find("< 5E"), std::string::npos);
        EXPECT_NE(text.find("> 06 00"), std::string::npos);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 16);
    }
    // While chunks keep coming, a write flushes once the interval has passed.
    buffer.flushes = 0;
    headless::WireTrace busy(out, std::chrono::steady_clock::now() - headless::WireTrace::kFlushInterval);
    busy.Record(serial::TraceDirection::In, ack);
    EXPECT_EQ(buffer.flushes, 0);
    busy.Record(serial::TraceDirection::Out, header);
    EXPECT_EQ(buffer.flushes, 1);
    // A flood of answers with no wait between them is not held in memory.
    for (int k = 0; buffer.flushes == 1 && k < 1000; ++k)
        busy.Record(serial::TraceDirection::In, Bytes(256, '~'));
    EXPECT_EQ(buffer.flushes, 2);
    EXPECT_LE(buffer.str().size(), 2 * headless::WireTrace::kMostUnwritten);
}

}  // namespace
