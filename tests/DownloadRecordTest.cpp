// What a download tells of itself, end to end through the headless front end:
// how each way it can end is recorded, that blocks, resends and bytes are
// counted whatever the image holds, and the states a station sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "headless/HeadlessRun.h"
#include "image/Image.h"
#include "protocol/Frames.h"
#include "protocol/StatusTexts.h"
#include "sequence/AutoDownload.h"
#include "sim/ReaderSim.h"
#include "tests/support/Observed.h"
#include "tests/support/RecordSchema.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"
#include "tests/support/Wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class DownloadRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::App();
        reader.Link(dir.At("COM7"));
        com.emplace("RAVEZO1R_COM7", dir.At("COM7"));
        options.port = "COM7";
        options.record = dir.At("record.jsonl");
    }

    int Run(const Bytes& image) {
        options.file = dir.Write("TVK_story.bin", image);
        return headless::Run(options, out);
    }
    std::vector<QJsonObject> Records() const { return testsupport::JsonLines(testsupport::ReadFile(*options.record)); }

    testsupport::TempDir dir;
    std::optional<testsupport::ScopedEnv> com;
    sim::ReaderSim reader;
    records::RunOptions options;
    std::ostringstream out;
};

struct Ending {
    const char* name;
    std::function<void(sim::ReaderSim&, records::RunOptions&)> fault;
    const char* result;
    const char* step;
    std::function<bool(const std::string& status)> status;
    int exit;
    const char* reason = nullptr;  // what happened where the status says too little; none: null
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

std::function<bool(const std::string&)> Is(std::string text) {
    return [text](const std::string& status) { return status == text; };
}

class EndingTest : public DownloadRecordTest, public ::testing::WithParamInterface<Ending> {};

// Each step that can fail, and the reader going away, give their own step,
// status, result and exit code, read from what the download said.
TEST_P(EndingTest, EachWayADownloadEndsIsRecordedAsSuch) {
    const Ending& e = GetParam();
    testsupport::ScaledTimers scale(20);
    e.fault(reader, options);
    const Bytes image = testsupport::Pattern(700, 3);
    EXPECT_EQ(Run(image), e.exit) << out.str();
    const std::vector<QJsonObject> records = Records();
    ASSERT_EQ(records.size(), 1u) << out.str();
    const QJsonObject& r = records[0];
    EXPECT_EQ(r["result"].toString().toStdString(), e.result);
    EXPECT_EQ(r["failed_step"].toString().toStdString(), e.step);
    const std::string status = r["status"].toString().toLatin1().toStdString();
    EXPECT_TRUE(e.status(status)) << status;
    if (e.reason)
        EXPECT_EQ(r["reason"].toString().toStdString(), e.reason);
    else
        EXPECT_TRUE(r["reason"].isNull()) << r["reason"].toString().toStdString();
    ASSERT_TRUE(reader.WaitIdle(std::chrono::milliseconds(50), std::chrono::seconds(10)));
    // A reader that went away leaves unread what the port had taken already.
    const int seen = static_cast<int>(reader.ReceivedBytes().size());
    if (r["result"] == "error")
        EXPECT_GE(r["bytes_sent"].toInt(), seen);
    else
        EXPECT_EQ(r["bytes_sent"].toInt(), seen);
    // However it ended, the line is what the record file's schema says.
    EXPECT_EQ(testsupport::RecordProblems(*options.record), "");
}

INSTANTIATE_TEST_SUITE_P(
    Endings, EndingTest,
    ::testing::Values(
        Ending{"silent_reader", [](sim::ReaderSim& r, auto&) { r.Set(sim::Request::Probe, testsupport::Silence()); },
               "failed", "probe", Is(sequence::kFailA), records::kExitFailed},
        Ending{"erase_refused", [](sim::ReaderSim& r, auto&) { r.Set(sim::Request::Erase, testsupport::Answer("!")); },
               "failed", "erase", Is(protocol::kErrorText), records::kExitFailed},
        Ending{"blank_check_refused",
               [](sim::ReaderSim& r, auto&) { r.Set(sim::Request::BlankCheck, testsupport::Answer("!")); }, "failed",
               "blank-check", Is(protocol::kErrorText), records::kExitFailed},
        Ending{"program_request_refused",
               [](sim::ReaderSim& r, auto&) { r.Set(sim::Request::Program, testsupport::Answer("!")); }, "failed",
               "program", Is(protocol::kProgramErrorText), records::kExitFailed},
        Ending{"block_refused", [](sim::ReaderSim& r, auto&) { r.SetBlock(1, testsupport::Answer("!")); }, "failed",
               "program", Is(protocol::kProgramErrorText), records::kExitFailed, "block 2 of 3 refused by the reader"},
        Ending{"block_flooded", [](sim::ReaderSim& r, auto&) { r.SetBlock(1, testsupport::Answer("!!")); }, "failed",
               "program", Is(protocol::kTransferFailedText), records::kExitFailed,
               "block 2 of 3: the reader flooded the line"},
        Ending{"verify_mismatch",
               [](sim::ReaderSim& r, records::RunOptions& o) {
                   o.verify = true;
                   r.Set(sim::Request::Checksum, testsupport::Answer("1A2B"));
               },
               "failed", "verify",
               [](const std::string& s) { return s.rfind("Checksum mismatch: reader 1A2B, image ", 0) == 0; },
               records::kExitFailed},
        Ending{"unplugged_mid_block", [](sim::ReaderSim& r, auto&) { r.SetBlock(1, testsupport::HangUpAfter(40)); },
               "error", "program", testsupport::IsVanishedLineError, records::kExitErrorBox},
        Ending{"unplugged_in_completion",
               [](sim::ReaderSim& r, auto&) { r.Set(sim::Request::Leave, testsupport::HangUpAfter(1)); }, "error",
               "completion", testsupport::IsVanishedLineError, records::kExitErrorBox}),
    [](const ::testing::TestParamInfo<Ending>& row) { return std::string(row.param.name); });

// The image's block `n` changed so that its check byte is `check`.
void SetCheckByte(Bytes& image, std::size_t n, std::uint8_t check) {
    const std::size_t first = n * protocol::kBlockSize;
    const std::size_t length = std::min(protocol::kBlockSize, image.size() - first);
    const protocol::BlockFrame block = protocol::MakeBlock(image, first, length);
    image[first] = static_cast<std::uint8_t>(image[first] ^ block.check ^ check);
}

// Whatever the blocks hold ("L", the command byte that ends a download, as
// the check byte of the first, a middle and the last block), every block is
// counted, and so are the resends and the bytes both ways.
TEST_F(DownloadRecordTest, BlocksResendsAndBytesAreWhatTheReaderSaw) {
    testsupport::ScaledTimers scale(20);  // no real-time limit is checked here
    Bytes image = testsupport::Pattern(1000, 8);  // four blocks, the last of 232 bytes
    for (std::size_t n : {0u, 1u, 3u}) SetCheckByte(image, n, protocol::kLeave);
    ASSERT_EQ(protocol::MakeBlock(image, 768, 232).check, protocol::kLeave);
    reader.SetBlock(2, testsupport::PlusTimes(2));
    EXPECT_EQ(Run(image), records::kExitOk) << out.str();
    ASSERT_TRUE(reader.WaitIdle(std::chrono::milliseconds(50), std::chrono::seconds(10)));

    int pluses = 0;
    std::size_t answered = 0;
    for (const sim::Exchange& e : reader.Exchanges()) {
        pluses += e.request == sim::Request::Block && e.answer == "+";
        answered += e.answer.size();
    }
    const std::vector<QJsonObject> records = Records();
    ASSERT_EQ(records.size(), 1u);
    const QJsonObject& r = records[0];
    EXPECT_EQ(r["result"].toString(), "complete");
    EXPECT_TRUE(r["failed_step"].isNull());
    EXPECT_EQ(r["blocks"].toInt(), 4);
    EXPECT_EQ(pluses, 2);
    EXPECT_EQ(r["resends"].toInt(), pluses);
    EXPECT_EQ(r["bytes_sent"].toInt(), static_cast<int>(reader.ReceivedBytes().size()));
    EXPECT_EQ(r["bytes_received"].toInt(), static_cast<int>(answered));
    EXPECT_TRUE(reader.Memory() == image);
}

}  // namespace
