// reader-sim --stats FILE: as the program stops, by SIGTERM or SIGINT, it
// writes one JSON line that the bench reads in place of the human log: the
// lateness figures, every block's number, size and answer, and what the unit
// held when its download completed (each unit's, with --units). An answer
// may be any bytes; each comes back as the character of the same code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Frames.h"
#include "serial/Comm.h"
#include "tests/core/TestCore.h"

namespace {

using namespace std::chrono_literals;

// Generous: reader-sim starts and stops beside two CPU hogs in the load runs.
constexpr auto kLimit = 10s;

// What block 1 is answered with: controls, the two characters JSON must
// escape, DEL and bytes above 0x7F, as reader-sim's --reply takes them.
const char* const kOddReplyOption = R"(1=\x00\x1F"\\\x7F\x80\xFFok)";
const std::string kOddReply = std::string("\x00\x1F\"\\\x7F\x80\xFF", 7) + "ok";

// reader-sim with its own output out of the way.
testsupport::Launch ReaderSim(std::vector<std::string> args, int null) {
    testsupport::Launch launch;
    launch.program = READER_SIM;
    launch.args = std::move(args);
    launch.out = null;
    launch.err = null;
    return launch;
}

// Writes the frame and collects `count` answer bytes, or what came in time.
std::string Exchange(serial::TComm& comm, const std::vector<std::uint8_t>& frame, std::size_t count) {
    comm.Write(frame.data(), static_cast<int>(frame.size()));
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (reply.size() < count && std::chrono::steady_clock::now() < deadline) {
        char buffer[64];
        const int got = comm.Read(buffer, sizeof buffer);
        if (got > 0) reply.append(buffer, static_cast<std::size_t>(got));
        else std::this_thread::sleep_for(2ms);
    }
    return reply;
}

std::vector<std::uint8_t> BlockBytes(const std::vector<std::uint8_t>& image, std::size_t offset, std::size_t length) {
    const protocol::BlockFrame block = protocol::MakeBlock(image, offset, length);
    std::vector<std::uint8_t> bytes(2 + block.data.size() + 1);
    bytes[0] = block.header[0];
    bytes[1] = block.header[1];
    std::copy(block.data.begin(), block.data.end(), bytes.begin() + 2);
    bytes.back() = block.check;
    return bytes;
}

// The bytes a JSON string stands for, one per character.
std::string Bytes(const QString& text) {
    std::string bytes;
    for (const QChar c : text) {
        if (c.unicode() > 0xFF) return "(character above U+00FF)";
        bytes += static_cast<char>(c.unicode());
    }
    return bytes;
}

struct Block {
    int index;
    int size;
    std::string answer;
    bool operator==(const Block&) const = default;
};

void PrintTo(const Block& block, std::ostream* out) {
    *out << "{" << block.index << ", " << block.size << ", \"";
    for (const char c : block.answer) *out << "\\x" << std::hex << (static_cast<unsigned>(c) & 0xFF) << std::dec;
    *out << "\"}";
}

struct StopCase {
    int signal;
    bool download;       // the blocks of a short image first, or nothing at all
    bool units = false;  // served as --units 1, which leaves after its download
};

void PrintTo(const StopCase& stop, std::ostream* out) {
    *out << (stop.signal == SIGTERM ? "SIGTERM" : "SIGINT") << (stop.download ? " after blocks" : " with none")
         << (stop.units ? " of a unit" : "");
}

class SimStatsTest : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override { ASSERT_GE(null_, 0); }
    void TearDown() override { ::close(null_); }

    testsupport::TempDir dir_;
    int null_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
};

TEST_P(SimStatsTest, OneJsonLineOnStoppingWithEveryBlockAndItsAnswer) {
    const StopCase stop = GetParam();
    const std::string link = dir_.At("port");
    const std::string stats = dir_.At("stats.json");
    std::vector<std::string> args{"--link", link, "--stats", stats, "--plus-block", "0=1", "--reply-block", kOddReplyOption};
    if (stop.units) args.insert(args.end(), {"--units", "1"});
    testsupport::Program sim(ReaderSim(args, null_));
    ASSERT_TRUE(testsupport::PollUntil([&] { return std::filesystem::exists(link); }, kLimit));

    // 600 bytes: blocks of 256, 256 and 88; block 0 is sent again after its "+".
    std::vector<Block> expected;
    std::string imageSha256;
    if (stop.download) {
        serial::TComm comm;
        comm.SetDeviceName(link);
        ASSERT_NO_THROW(comm.Open());
        std::vector<std::uint8_t> image(600);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
        // A unit's download counts from its boot loader request.
        ASSERT_EQ(Exchange(comm, {protocol::kBootLoaderRequest.begin(), protocol::kBootLoaderRequest.end()}, 1), ":");
        const auto program = protocol::ProgramRequest(0x02, 0x58);
        ASSERT_EQ(Exchange(comm, {program.begin(), program.end()}, 1), "^");
        const auto first = BlockBytes(image, 0, 256);
        ASSERT_EQ(Exchange(comm, first, 1), "+");
        ASSERT_EQ(Exchange(comm, first, 1), "^");
        ASSERT_EQ(Exchange(comm, BlockBytes(image, 256, 256), kOddReply.size()), kOddReply);
        ASSERT_EQ(Exchange(comm, BlockBytes(image, 512, 88), 1), "^");
        expected = {{0, 259, "+"}, {0, 259, "^"}, {1, 259, kOddReply}, {2, 91, "^"}};
        // The download's end; then the unit leaves (it was seen), or a probe's
        // "^" shows the reader has taken the request in.
        Exchange(comm, {protocol::kAppModeRequest.begin(), protocol::kAppModeRequest.end()}, 0);
        if (stop.units)
            ASSERT_TRUE(testsupport::PollUntil([&] { return !std::filesystem::exists(link); }, kLimit));
        else
            ASSERT_EQ(Exchange(comm, {'m'}, 1), "^");
        imageSha256 = QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(image.data()),
                                                          static_cast<qsizetype>(image.size())),
                                               QCryptographicHash::Sha256)
                          .toHex()
                          .toStdString();
    }
    sim.Signal(stop.signal);
    ASSERT_EQ(sim.Wait(kLimit), 0);

    const std::string content = testsupport::ReadFile(stats);
    ASSERT_FALSE(content.empty()) << "nothing in " << stats;
    EXPECT_EQ(content.find('\n'), content.size() - 1) << "not one line: " << content;
    // Every other byte escaped to printable ASCII: a strict reader (Python's
    // json) refuses raw controls, and raw bytes above 0x7F are not UTF-8.
    EXPECT_TRUE(std::all_of(content.begin(), content.end() - 1,
                            [](char c) { return c >= 0x20 && c < 0x7F; }))
        << content;

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(content), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << ": " << content;
    const QJsonObject root = doc.object();
    EXPECT_EQ(root["signal"].toInt(-1), stop.signal);
    EXPECT_EQ(root["line_rate"], QJsonValue(false));
    // Without line rate nothing is late, but the figures are there all the same.
    for (const char* figure : {"writes", "median_us", "p99_us", "worst_us"})
        EXPECT_EQ(root[figure].toInt(-1), 0) << figure;
    ASSERT_TRUE(root["blocks"].isArray()) << content;
    std::vector<Block> blocks;
    for (const QJsonValue& value : root["blocks"].toArray()) {
        const QJsonObject block = value.toObject();
        blocks.push_back({block["index"].toInt(-1), block["size"].toInt(-1), Bytes(block["answer"].toString())});
    }
    EXPECT_EQ(blocks, expected);

    // What the unit held at its completed download: the 600 bytes its blocks
    // wrote, as sent.
    const QJsonObject held = stop.units ? root["units"].toArray().at(0).toObject() : root;
    if (stop.download) {
        EXPECT_EQ(held["stored_sha256"].toString().toStdString(), imageSha256) << content;
        EXPECT_EQ(held["stored_size"].toInt(-1), 600) << content;
    } else {
        EXPECT_TRUE(held["stored_sha256"].isNull()) << content;
        EXPECT_TRUE(held["stored_size"].isNull()) << content;
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, SimStatsTest,
                         ::testing::Values(StopCase{SIGTERM, true}, StopCase{SIGINT, false},
                                           StopCase{SIGTERM, true, true}),
                         [](const ::testing::TestParamInfo<StopCase>& stopCase) {
                             return std::string(stopCase.param.signal == SIGTERM ? "Term" : "Int") +
                                    (stopCase.param.download ? "AfterBlocks" : "WithNone") +
                                    (stopCase.param.units ? "OfAUnit" : "");
                         });

}  // namespace
