// Each unit's serial number: its bytes in every format, the plans a job
// refuses (naming the field), the unit's image, and the job's "serial" and
// "ledger" read, written and read back.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "station/Job.h"
#include "station/serials/PlanJson.h"
#include "station/serials/SerialPlan.h"
#include "tests/core/TestCore.h"

namespace {

using station::serials::SerialFormat;
using station::serials::SerialPlan;

// Plans reach the code under test in two ways: Plan fills a SerialPlan in memory for the checks of
// bytes and images, and FromJson sends JSON text through the parser for the checks of accepted and
// refused fields. The parser answers with an optional plan and, on refusal, a message in the
// caller's problem string. The last test puts a plan inside a whole job file and takes it through
// ReadJob and WriteJob. The tests share no state, so each can run alone.
SerialPlan Plan(SerialFormat format, int width = 0) {
    SerialPlan plan;
    plan.format = format;
    plan.width = width;
    // The byte table passes serials far above 10, such as 0x12345678: SerialBytes encodes the
    // number it is given and does not hold it to the plan's range.
    plan.last = 10;
    return plan;
}

std::optional<SerialPlan> FromJson(const std::string& json, std::string& problem) {
    // A Qt JSON document has an object or an array at its top, so a bare value such as "u32le"
    // could not be parsed alone. Wrapped in an array, any JSON value can be, and [0] takes it out
    // again.
    return station::serials::PlanFromJson(
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + json + "]"))[0], problem);
}

// Binary formats have a fixed size and leave the width at 0; ASCII formats pad with zeros on the
// left up to the width, so 1234 at width 8 becomes 00001234. Hex digits are upper case.
TEST(SerialPlanTest, EachFormatWritesItsBytes) {
    const struct {
        SerialFormat format;
        int width;
        // 64 bits wide because the ASCII formats go beyond 32: 9007199254740991 is 2^53 - 1, which
        // takes 14 hex digits (a 1 and thirteen Fs), hence the two zeros in front at width 16.
        std::uint64_t serial;
        // The binary cases give their length explicitly because they may hold zero bytes: built
        // from the literal alone, "\x01\x00\x00\x00" would end after its first byte.
        std::string bytes;
    } cases[] = {
        {SerialFormat::U32Le, 0, 0x12345678, std::string("\x78\x56\x34\x12", 4)},
        {SerialFormat::U32Be, 0, 0x12345678, std::string("\x12\x34\x56\x78", 4)},
        {SerialFormat::U32Le, 0, 1, std::string("\x01\x00\x00\x00", 4)},
        {SerialFormat::U32Be, 0, 4294967295, std::string("\xFF\xFF\xFF\xFF", 4)},
        {SerialFormat::U16Le, 0, 0xABCD, std::string("\xCD\xAB", 2)},
        {SerialFormat::U16Be, 0, 0xABCD, std::string("\xAB\xCD", 2)},
        {SerialFormat::U16Be, 0, 65535, std::string("\xFF\xFF", 2)},
        {SerialFormat::U16Le, 0, 0, std::string("\x00\x00", 2)},
        {SerialFormat::AsciiDec, 8, 1234, "00001234"},
        {SerialFormat::AsciiDec, 4, 9999, "9999"},
        {SerialFormat::AsciiDec, 1, 0, "0"},
        {SerialFormat::AsciiDec, 20, 9007199254740991, "00009007199254740991"},
        {SerialFormat::AsciiHex, 6, 0xBEEF, "00BEEF"},
        {SerialFormat::AsciiHex, 2, 255, "FF"},
        {SerialFormat::AsciiHex, 14, 9007199254740991, "1FFFFFFFFFFFFF"},
        {SerialFormat::AsciiHex, 16, 9007199254740991, "001FFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) {
        const SerialPlan plan = Plan(c.format, c.width);
        EXPECT_EQ(station::serials::SerialBytes(plan, c.serial), c.bytes)
            << station::serials::FormatName(c.format) << " width " << c.width << " serial "
            << c.serial;
        // The length follows from the plan alone, without a serial: 2 or 4 bytes for the binary
        // formats, the width for the ASCII ones.
        EXPECT_EQ(station::serials::SerialLength(plan), c.bytes.size());
    }
}

// Only step and reuse_failed are left out of the first plan. The list after it sits on the limits:
// width 3 holds up to 999, two hex digits up to 255, and first may equal last, a range of one
// serial. A step need not land on last: by sevens from 0 the highest serial is 65534, yet last
// 65535 is taken.
TEST(SerialPlanTest, APlanFromTheJobWithItsDefaults) {
    std::string problem;
    auto plan =
        FromJson(R"({"offset": 256, "format": "ascii-hex", "width": 6, "first": 16, "last": 4095})",
                 problem);
    // Must stop the test on failure, as the lines below dereference the plan.
    ASSERT_TRUE(plan) << problem;
    EXPECT_EQ(plan->offset, 256);
    EXPECT_EQ(plan->format, SerialFormat::AsciiHex);
    EXPECT_EQ(plan->width, 6);
    EXPECT_EQ(plan->first, 16u);
    EXPECT_EQ(plan->last, 4095u);
    EXPECT_EQ(plan->step, 1u);
    EXPECT_FALSE(plan->reuseFailed);
    // The largest of each format is taken.
    for (
        const char* json :
        {R"({"offset": 0, "format": "u16be", "first": 0, "last": 65535, "step": 7, "reuse_failed": true})",
         R"({"offset": 0, "format": "u32le", "first": 4294967295, "last": 4294967295})",
         R"({"offset": 0, "format": "ascii-dec", "width": 3, "first": 999, "last": 999})",
         R"({"offset": 0, "format": "ascii-hex", "width": 2, "first": 0, "last": 255})",
         R"({"offset": 0, "format": "ascii-dec", "width": 20, "first": 1, "last": 9007199254740991})"})
        EXPECT_TRUE(FromJson(json, problem)) << json << ": " << problem;
}

// Each plan is refused with a message that begins with the field at fault. Where both ends are too
// large, as 256 and 300 for two hex digits, "first" is the one named. The ceiling of 2^53 - 1
// holds even where the width has room: 20 decimal digits could hold 2^53, but it is refused, and
// so is 10^20, which would not fit 64 bits either.
TEST(SerialPlanTest, APlanThatCannotBeIsRefusedNamingItsField) {
    const struct {
        const char* json;
        // The start of the expected message, not always the whole of it: the text for a wrong
        // "format" is given only as far as its first words.
        const char* problem;
    } cases[] = {
        {R"("u32le")", "\"serial\": must be an object"},
        {R"({"offset": 0, "format": "u32le", "first": 1, "last": 9, "colour": 1})",
         "\"serial\": unknown field \"colour\""},
        {R"({"format": "u32le", "first": 1, "last": 9})", "\"serial\": \"offset\" is missing"},
        {R"({"offset": 0, "first": 1, "last": 9})", "\"serial\": \"format\" is missing"},
        {R"({"offset": 0, "format": "u24le", "first": 1, "last": 9})",
         "\"serial\": \"format\" must be \"u32le\""},
        {R"({"offset": 0, "format": 4, "first": 1, "last": 9})", "\"serial\": \"format\" must be"},
        {R"({"offset": "0", "format": "u32le", "first": 1, "last": 9})",
         "\"serial\": \"offset\" must be a number"},
        {R"({"offset": -1, "format": "u32le", "first": 1, "last": 9})",
         "\"serial\": \"offset\" must not be negative"},
        {R"({"offset": 0, "format": "u32le", "first": -1, "last": 9})",
         "\"serial\": \"first\" must not be negative"},
        {R"({"offset": 1.5, "format": "u32le", "first": 1, "last": 9})",
         "\"serial\": \"offset\" must be a whole number"},
        {R"({"offset": 0, "format": "u32le", "last": 9})", "\"serial\": \"first\" is missing"},
        {R"({"offset": 0, "format": "u32le", "first": 1})", "\"serial\": \"last\" is missing"},
        {R"({"offset": 0, "format": "u32le", "first": 1, "last": 9, "step": 0})",
         "\"serial\": \"step\" must be 1 or more"},
        {R"({"offset": 0, "format": "u32le", "first": 1, "last": 9, "reuse_failed": 1})",
         "\"serial\": \"reuse_failed\" must be true or false"},
        {R"({"offset": 0, "format": "ascii-dec", "first": 1, "last": 9})",
         "\"serial\": \"width\" is missing (ascii-dec needs it)"},
        {R"({"offset": 0, "format": "ascii-dec", "width": 0, "first": 1, "last": 9})",
         "\"serial\": \"width\" must be 1 ... 20 for ascii-dec"},
        {R"({"offset": 0, "format": "ascii-hex", "width": 21, "first": 1, "last": 9})",
         "\"serial\": \"width\" must be 1 ... 20 for ascii-hex"},
        {R"({"offset": 0, "format": "u16le", "width": 4, "first": 1, "last": 9})",
         "\"serial\": \"width\" is for the ASCII formats only, not u16le"},
        {R"({"offset": 0, "format": "u16le", "first": 1, "last": 65536})",
         "\"serial\": \"last\" 65536 does not fit u16le (at most 65535)"},
        {R"({"offset": 0, "format": "u32be", "first": 4294967296, "last": 4294967296})",
         "\"serial\": \"first\" 4294967296 does not fit u32be (at most 4294967295)"},
        {R"({"offset": 0, "format": "ascii-dec", "width": 3, "first": 1, "last": 1000})",
         "\"serial\": \"last\" 1000 does not fit ascii-dec of width 3 (at most 999)"},
        {R"({"offset": 0, "format": "ascii-hex", "width": 2, "first": 256, "last": 300})",
         "\"serial\": \"first\" 256 does not fit ascii-hex of width 2 (at most 255)"},
        {R"({"offset": 0, "format": "u32le", "first": 9, "last": 8})",
         "\"serial\": the range is empty: \"first\" 9 is above \"last\" 8"},
        {R"({"offset": 0, "format": "ascii-dec", "width": 20, "first": 1, "last": 9007199254740992})",
         "\"serial\": \"last\" is above 9007199254740991"},
        {R"({"offset": 0, "format": "ascii-dec", "width": 20, "first": 1, "last": 100000000000000000000})",
         "\"serial\": \"last\" is above 9007199254740991"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so that a message left by the case before cannot satisfy this one.
        std::string problem;
        EXPECT_FALSE(FromJson(c.json, problem)) << c.json;
        // rfind with position 0 can match only at the very start, which makes this a "starts with"
        // check.
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.json << "\n  gave: " << problem;
    }
}

TEST(SerialPlanTest, TheUnitsImageDiffersOnlyInTheSerialsBytes) {
    std::string image(64, '\0');
    // The 64 bytes run from 0xA0 to 0xDF with no value twice, so a byte that was moved or
    // overwritten outside the serial shows up in the comparisons.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(0xA0 + i);
    SerialPlan plan = Plan(SerialFormat::U32Be);
    plan.offset = 60;  // the last four bytes
    const std::string unit = station::serials::UnitImage(image, plan, 0x01020304);
    ASSERT_EQ(unit.size(), image.size());
    EXPECT_EQ(unit.substr(0, 60), image.substr(0, 60));
    EXPECT_EQ(unit.substr(60), std::string("\x01\x02\x03\x04", 4));

    // Five digits at offset 10 cover bytes 10 to 14, so the image must be unchanged before 10 and
    // again from 15 on. This unit is made from the same base image, not from the unit above.
    plan = Plan(SerialFormat::AsciiDec, 5);
    plan.offset = 10;
    const std::string text = station::serials::UnitImage(image, plan, 42);
    EXPECT_EQ(text.substr(0, 10), image.substr(0, 10));
    EXPECT_EQ(text.substr(10, 5), "00042");
    EXPECT_EQ(text.substr(15), image.substr(15));

    // An empty result means the serial fits: two bytes at offset 0 fill a two-byte image exactly.
    EXPECT_FALSE(station::serials::FitProblem(Plan(SerialFormat::U16Le), 2));
    plan = Plan(SerialFormat::U32Le);
    // One byte too far: 61 + 4 = 65, above the image's 64. At offset 60 the sum is 64 and the
    // serial fits.
    plan.offset = 61;
    const auto problem = station::serials::FitProblem(plan, 64);
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem,
              "the serial (4 bytes at offset 61) does not fit inside the image of 64 bytes");
    plan.offset = 60;
    EXPECT_FALSE(station::serials::FitProblem(plan, 64));
    EXPECT_TRUE(station::serials::FitProblem(Plan(SerialFormat::AsciiDec, 3), 2));
}

// The job's fields: read (the ledger resolved like the record), written
// back the same, and the ledger found beside the record without one.
TEST(SerialPlanTest, TheJobsSerialAndLedgerAreReadWrittenAndReadBack) {
    testsupport::TempDir dir;
    const std::string text = R"({"name": "TVK-200", "image": "TVK.bin", "sha256": ")" +
                             std::string(64, 'b') +
                             R"(", "record": "units.jsonl", "ledger": "serials/line3.jsonl",
        "serial": {"offset": 16, "format": "u32be", "first": 100, "last": 200, "step": 2, "reuse_failed": true},
        "fixtures": [{"port": "COM5"}]})";
    std::string problem;
    // The paths in the text are relative and are resolved against the job file's own directory.
    // The serials directory is not created here, so reading a job does not need its ledger to
    // exist.
    auto job = station::ReadJob(dir.WriteText("job.json", text), problem);
    ASSERT_TRUE(job) << problem;
    ASSERT_TRUE(job->serial);
    EXPECT_EQ(job->serial->format, SerialFormat::U32Be);
    EXPECT_EQ(job->serial->step, 2u);
    EXPECT_TRUE(job->serial->reuseFailed);
    EXPECT_EQ(job->ledger, dir.At("serials/line3.jsonl"));
    EXPECT_EQ(station::LedgerPathOf(*job), dir.At("serials/line3.jsonl"));

    // Written into the same directory as the first job, so the ledger comes back as the same path
    // even if it is stored relative to the file.
    ASSERT_TRUE(station::WriteJob(*job, dir.At("again.json"), problem)) << problem;
    const auto again = station::ReadJob(dir.At("again.json"), problem);
    ASSERT_TRUE(again) << problem;
    EXPECT_EQ(again->serial, job->serial);
    EXPECT_EQ(again->ledger, job->ledger);

    // With no ledger named, the path is the record's with ".serials.jsonl" added; with the record
    // gone as well, there is nothing to derive it from and the result is empty.
    job->ledger.reset();
    EXPECT_EQ(station::LedgerPathOf(*job), dir.At("units.jsonl") + ".serials.jsonl");
    job->record.reset();
    EXPECT_FALSE(station::LedgerPathOf(*job));
    // A serial without a ledger or record is the station's to refuse at its start, not the job's.
    ASSERT_TRUE(station::WriteJob(*job, dir.At("bare.json"), problem)) << problem;
    EXPECT_TRUE(station::ReadJob(dir.At("bare.json"), problem)) << problem;

    // Each wrong field goes into a job that is otherwise complete. Its record is units.jsonl,
    // which is what makes the second case a clash between ledger and record.
    for (const auto& [field, wrong] :
         {std::pair{R"("serial": {"offset": 0, "format": "u16le", "first": 5, "last": 4})",
                    "\"serial\": the range is empty"},
          {R"("ledger": "units.jsonl")", "\"ledger\" is the record file"},
          {R"("ledger": 5)", "\"ledger\" must be a string"}}) {
        const std::string bad = R"({"name": "n", "image": "i", "sha256": ")" +
                                std::string(64, 'b') + R"(", "record": "units.jsonl", )" + field +
                                R"(, "fixtures": [{"port": "COM5"}]})";
        EXPECT_FALSE(station::ReadJob(dir.WriteText("bad.json", bad), problem)) << field;
        // Looked for anywhere in the message, not only at its start as in the plan cases.
        EXPECT_NE(problem.find(wrong), std::string::npos) << problem;
    }
}

}  // namespace
