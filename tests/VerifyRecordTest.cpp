// A verified download and its record: the verify step's outcomes, what a
// record holds after a run, and the guards that stop a run before it sends
// anything.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "headless/HeadlessRun.h"
#include "image/Image.h"
#include "protocol/Frames.h"
#include "protocol/StatusTexts.h"
#include "sequence/AutoDownload.h"
#include "sim/ReaderSim.h"
#include "tests/support/Observed.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Runs the headless download against a simulated reader. Members are destroyed in reverse order,
// so the reader goes before the environment variable, and the directory holding the link and the
// files goes last.
class VerifyRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::App();
        // The link and the variable below name the same path, so opening port COM6 reaches the
        // simulated reader.
        reader.Link(dir.At("COM6"));
        com.emplace("RAVEZO1R_COM6", dir.At("COM6"));
        options.port = "COM6";
        options.file = dir.Write("TVK_unit.bin", image);
        options.record = dir.At("record.jsonl");
    }

    int Run() { return headless::Run(options, out); }
    // Searches everything printed since the test began, so it shows that a text appeared but not
    // how often or in what order.
    bool Printed(const std::string& text) const { return out.str().find(text) != std::string::npos; }
    // Reads the file anew at each call, one object per line. The record option must be set, as
    // SetUp does.
    std::vector<QJsonObject> Records() const { return testsupport::JsonLines(testsupport::ReadFile(*options.record)); }
    // Tells whether the query reached the reader, whatever the answer was.
    bool ChecksumAsked() const {
        for (const sim::Exchange& e : reader.Exchanges())
            if (e.request == sim::Request::Checksum) return true;
        return false;
    }

    // 1000 bytes go out as three blocks of 256 and a last one of 232; the block, memory and byte
    // counts below rely on this.
    const Bytes image = testsupport::Pattern(1000, 12);
    // Computed from the image above, so it must stay declared after it.
    const std::string checksum = image::ChecksumText(image);
    testsupport::TempDir dir;
    std::optional<testsupport::ScopedEnv> com;
    sim::ReaderSim reader;
    records::RunOptions options;
    std::ostringstream out;
};

struct VerifyCase {
    const char* name;
    std::optional<sim::Behaviour> answer;  // to the checksum query; unset: the reader's own sum
    // Also decides which set of expectations the test applies.
    int exit;
    std::string status;  // the verify step's text; "" for the reader's checksum in blue
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

// The parameter is added in a subclass, so VerifyRecordTest itself stays usable with TEST_F.
class VerifyOutcome : public VerifyRecordTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyOutcome, OnlyTheImageChecksumFromTheReaderCompletesTheDownload) {
    const VerifyCase& c = GetParam();
    // The silent row can end only by a time-out, so the timers stay scaled until the test returns.
    testsupport::ScaledTimers scale(20);
    options.verify = true;
    if (c.answer) reader.Set(sim::Request::Checksum, *c.answer);
    EXPECT_EQ(Run(), c.exit) << out.str();
    const bool good = c.exit == records::kExitOk;
    EXPECT_EQ(Printed("] ok   Download Complete\n"), good) << out.str();
    // A matching sum is shown by itself on an ok line; any other outcome shows its status text on
    // a fail line.
    const std::string shown = c.status.empty() ? "] ok   " + checksum + "\n" : "] fail " + c.status + "\n";
    EXPECT_TRUE(Printed("] ok   Checksum verifying...\n" ) && Printed(shown)) << out.str();
    if (!good) {
        EXPECT_TRUE(Printed("] fail Download Fail. Check reader connection or download file\n"));
    }

    const std::vector<QJsonObject> records = Records();
    // Stops here if the count is wrong, because the lines below index into the list.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"].toString(), good ? "complete" : "failed");
    EXPECT_EQ(records[0]["verified"].toBool(), good);
    // A missing key reads as undefined, for which isNull() is false, so a completed run must write
    // the key with an explicit null.
    EXPECT_EQ(records[0]["failed_step"].isNull(), good);
    if (!good) {
        EXPECT_EQ(records[0]["failed_step"].toString(), "verify");
    }
    EXPECT_EQ(records[0]["status"].toString().toStdString(), good ? sequence::kComplete : c.status);
}

// Five characters must end in the same text as silence: the reply is not cut down to its first
// four and compared. The row names become part of the test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, VerifyOutcome,
    ::testing::Values(VerifyCase{"own_sum", std::nullopt, 0, ""},
                      VerifyCase{"refused", testsupport::Answer("!"), 1, protocol::kErrorText},
                      VerifyCase{"silent", testsupport::Silence(), 1, protocol::kTimeOutText},
                      VerifyCase{"five_characters", testsupport::Answer("1A2B3"), 1, protocol::kTimeOutText}),
    [](const ::testing::TestParamInfo<VerifyCase>& row) { return std::string(row.param.name); });

// The mismatch row's text names both sums.
TEST_F(VerifyRecordTest, AMismatchNamesBothSums) {
    testsupport::ScaledTimers scale(20);
    options.verify = true;
    // Four characters, so the reply is taken as a sum and compared; the test needs an image whose
    // own checksum differs from it.
    reader.Set(sim::Request::Checksum, testsupport::Answer("1A2B"));
    EXPECT_EQ(Run(), records::kExitFailed);
    EXPECT_TRUE(Printed("] fail Checksum mismatch: reader 1A2B, image " + checksum + "\n")) << out.str();
    // The reader's sum is recorded even though it was rejected.
    EXPECT_EQ(Records()[0]["reader_checksum"].toString(), "1A2B");
}

// A reader that takes a block and still asks for it again ends up holding
// it twice (blocks 0, 1, 1, 2, 3): the block protocol cannot tell, and
// without the verify step "Download Complete" would lie.
TEST_F(VerifyRecordTest, ABlockStoredTwiceIsCaughtByTheVerifyStep) {
    testsupport::ScaledTimers scale(20);
    options.verify = true;
    reader.SetBlock(1, testsupport::Answer("+"));
    EXPECT_EQ(Run(), records::kExitFailed) << out.str();
    EXPECT_FALSE(Printed(sequence::kComplete));
    // Block 1 is a full one, so storing it twice leaves 1000 + 256 = 1256 bytes.
    EXPECT_EQ(reader.Memory().size(), 1256u);
    const QJsonObject record = Records().at(0);
    EXPECT_EQ(record["result"].toString(), "failed");
    EXPECT_EQ(record["failed_step"].toString(), "verify");
    EXPECT_FALSE(record["verified"].toBool());
}

// A reader that takes a block, says "^" and keeps it wrong.
TEST_F(VerifyRecordTest, ABlockStoredWrongIsCaughtByTheVerifyStep) {
    testsupport::ScaledTimers scale(20);
    options.verify = true;
    sim::Behaviour lying;
    lying.storeWrong = true;
    reader.SetBlock(2, lying);
    EXPECT_EQ(Run(), records::kExitFailed) << out.str();
    EXPECT_FALSE(Printed(sequence::kComplete));
    // The length is right and only the content differs, so a look at the size alone would not
    // reveal it.
    EXPECT_EQ(reader.Memory().size(), image.size());
    EXPECT_FALSE(reader.Memory() == image);
    const QJsonObject record = Records().at(0);
    EXPECT_EQ(record["failed_step"].toString(), "verify");
    // The wrong block did not stop the transfer: all four went out before the verify step failed.
    EXPECT_EQ(record["blocks"].toInt(), 4);
}

TEST_F(VerifyRecordTest, WithoutVerifyTheWireHasNoChecksumQuery) {
    testsupport::ScaledTimers scale(20);  // no real-time limit is checked here
    EXPECT_EQ(Run(), records::kExitOk) << out.str();
    EXPECT_FALSE(ChecksumAsked());
    // Null keeps a run that was not checked apart from false, which the failed checks above
    // record.
    EXPECT_TRUE(Records().at(0)["verified"].isNull());
}

TEST_F(VerifyRecordTest, RepeatedRunsEachLeaveARecordOfWhatWentOut) {
    testsupport::ScaledTimers scale(20);  // no real-time limit is checked here
    options.repeat = 3;
    options.verify = true;
    EXPECT_EQ(Run(), records::kExitOk) << out.str();
    EXPECT_TRUE(Printed("image " + options.file + ": 1000 bytes, checksum " + checksum + ", sha256 "));
    const std::vector<QJsonObject> records = Records();
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject& r = records[static_cast<std::size_t>(i)];
        EXPECT_EQ(r["run"].toInt(), i + 1);
        EXPECT_EQ(r["result"].toString(), "complete");
        EXPECT_EQ(r["status"].toString(), sequence::kComplete);
        EXPECT_EQ(r["size"].toInt(), 1000);
        EXPECT_EQ(r["checksum"].toString().toStdString(), checksum);
        EXPECT_EQ(r["sha256"].toString().size(), 64);
        EXPECT_EQ(r["reader_checksum"].toString().toStdString(), checksum);
        EXPECT_TRUE(r["verified"].toBool());
        // Counted per run: a running total would already give 8 in the second record.
        EXPECT_EQ(r["blocks"].toInt(), 4);
        EXPECT_EQ(r["resends"].toInt(), 0);
        // m, BL, m, erase, blank check, request, 4 blocks, CS, L, m, RS
        EXPECT_EQ(r["bytes_sent"].toInt(), 1 + 7 + 1 + 7 + 7 + 10 + (1000 + 4 * 3) + 7 + 1 + 1 + 6);
        EXPECT_EQ(r["port"].toString(), "COM6");
        // The port is recorded as it was asked for, the device as the path it resolved to.
        EXPECT_EQ(r["device"].toString().toStdString(), dir.At("COM6"));
        EXPECT_EQ(r["image"].toString().toStdString(), options.file);
        EXPECT_TRUE(r["adapter"].isNull());
        EXPECT_TRUE(r["time"].toString().endsWith("Z"));
        EXPECT_GE(r["seconds"].toDouble(), 0.0);
        EXPECT_FALSE(r["tool"].toString().isEmpty());
    }
}

struct Guard {
    const char* name;
    // Rows are built before any fixture exists, so the test's directory is passed in when the row
    // is applied.
    std::function<void(records::RunOptions&, const std::string& dir)> set;
    std::string error;  // the start of the error line
};

void PrintTo(const Guard& c, std::ostream* os) { *os << c.name; }

class GuardTest : public VerifyRecordTest, public ::testing::WithParamInterface<Guard> {};

TEST_P(GuardTest, AGuardStopsTheRunBeforeAnythingIsSent) {
    GetParam().set(options, dir.Path());
    // Empties the reader's log, so the last check covers this run alone.
    reader.ClearRecords();
    EXPECT_EQ(Run(), records::kExitErrorBox) << out.str();
    EXPECT_TRUE(Printed("] error: " + GetParam().error)) << out.str();
    EXPECT_TRUE(reader.ReceivedBytes().empty());
}

// The first two rows expect well-formed sums that the image does not have. The third names a
// directory as the record file, which cannot be opened for writing, so the run ends before a
// download it could not record.
INSTANTIATE_TEST_SUITE_P(
    Guards, GuardTest,
    ::testing::Values(Guard{"checksum", [](records::RunOptions& o, const std::string&) { o.expectChecksum = "0000"; },
                            "image checksum "},
                      Guard{"sha256",
                            [](records::RunOptions& o, const std::string&) { o.expectSha256 = std::string(64, 'a'); },
                            "image sha256 "},
                      Guard{"record_to_a_directory",
                            [](records::RunOptions& o, const std::string& d) { o.record = d; },
                            "cannot open the record file "}),
    [](const ::testing::TestParamInfo<Guard>& row) { return std::string(row.param.name); });

}  // namespace
