// The record file and the one writer of records: a line is never lost or
// spoiled, whatever happens to the file, and a name reads the same in every
// line of it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "records/JsonWriter.h"
#include "records/RecordFile.h"
#include "records/RunRecord.h"
#include "station/StationSummary.h"
#include "tests/support/Observed.h"
#include "tests/core/TestCore.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

QJsonObject Parse(const std::string& line) { return testsupport::JsonLine(line); }

class RecordFileTest : public ::testing::Test {
protected:
    std::unique_ptr<records::RecordFile> Open() {
        std::string reason;
        auto file = records::RecordFile::Open(path, reason);
        EXPECT_TRUE(file) << reason;
        return file;
    }
    testsupport::TempDir dir;
    std::string path = dir.At("units.jsonl");
};

// A tool whose line was cut short (a full disk) left a fragment: the next
// line starts on a line of its own, and both whole lines stay readable.
TEST_F(RecordFileTest, ALineCutShortNeverSwallowsTheNext) {
    WriteText(path, "{\"time\":\"2026-");
    auto file = Open();
    std::string reason;
    ASSERT_TRUE(file->Append("{\"run\":1}\n", reason)) << reason;
    ASSERT_TRUE(file->Append("{\"run\":2}\n", reason)) << reason;
    EXPECT_EQ(testsupport::ReadFile(path), "{\"time\":\"2026-\n{\"run\":1}\n{\"run\":2}\n");
}

// Nothing but a regular file is taken, and the look does not block: a FIFO
// opened for writing would wait for a reader for ever.
TEST_F(RecordFileTest, OnlyARegularFileIsOpened) {
    ASSERT_EQ(::mkfifo(dir.At("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* reason;
    } refused[] = {{dir.At("fifo"), "not a regular file"}, {"/dev/null", "not a regular file"},
                   {dir.Path(), "Is a directory"}};
    for (const auto& c : refused) {
        std::string reason;
        EXPECT_FALSE(records::RecordFile::Open(c.path, reason)) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
    }
}

// The file removed, or renamed away by a log rotation, while a run goes on:
// the next record goes to the path again, and that is said once.
TEST_F(RecordFileTest, ARecordFileTakenAwayIsMadeAnew) {
    for (const bool rotate : {false, true}) {
        SCOPED_TRACE(rotate ? "rotated" : "removed");
        auto file = Open();
        std::vector<std::string> notices;
        file->OnReopened = [&](const std::string& notice) { notices.push_back(notice); };
        std::string reason;
        ASSERT_TRUE(file->Append("{\"run\":1}\n", reason)) << reason;
        if (rotate)
            std::filesystem::rename(path, path + ".1");
        else
            std::filesystem::remove(path);
        ASSERT_TRUE(file->Append("{\"run\":2}\n", reason)) << reason;
        ASSERT_TRUE(file->Append("{\"run\":3}\n", reason)) << reason;
        EXPECT_EQ(testsupport::ReadFile(path), "{\"run\":2}\n{\"run\":3}\n");
        EXPECT_EQ(testsupport::ReadFile(path + ".1"), rotate ? "{\"run\":1}\n" : "");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(path), std::string::npos) << notices[0];
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".1");
    }
}

// Whoever may write the record's folder can put a link at its path, to a
// file of root's or to a name not made yet: a station run as root must not
// append there. The link is refused at the open, and after a rotation the
// record waits, kept, until the path names a file of its own again.
TEST_F(RecordFileTest, ALinkAtThePathIsNeverFollowed) {
    const std::string victim = dir.At("victim");
    const std::string link = "a symbolic link, which is not followed";
    WriteText(victim, "root's\n");
    for (const std::string& target : {victim, dir.At("not-yet")}) {
        SCOPED_TRACE(target);
        std::filesystem::create_symlink(target, path);
        std::string reason;
        EXPECT_FALSE(records::RecordFile::Open(path, reason));
        EXPECT_EQ(reason, link);
        std::filesystem::remove(path);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.At("not-yet")));

    auto file = Open();
    int reopened = 0;
    file->OnReopened = [&](const std::string&) { ++reopened; };
    std::string reason;
    ASSERT_TRUE(file->Append("{\"run\":1}\n", reason)) << reason;
    std::filesystem::rename(path, path + ".1");
    std::filesystem::create_symlink(victim, path);
    EXPECT_FALSE(file->Append("{\"run\":2}\n", reason));
    EXPECT_EQ(reason, link);
    EXPECT_EQ(file->Kept(), std::vector<std::string>{"{\"run\":2}\n"});
    EXPECT_FALSE(file->Retry(reason));
    // A link to the very file held is no longer that file either.
    std::filesystem::remove(path);
    std::filesystem::create_symlink(path + ".1", path);
    EXPECT_FALSE(file->Retry(reason));
    EXPECT_EQ(reason, link);
    EXPECT_EQ(testsupport::ReadFile(victim), "root's\n");
    EXPECT_EQ(testsupport::ReadFile(path + ".1"), "{\"run\":1}\n");

    std::filesystem::remove(path);
    ASSERT_TRUE(file->Append("{\"run\":3}\n", reason)) << reason;
    EXPECT_EQ(testsupport::ReadFile(path), "{\"run\":2}\n{\"run\":3}\n");
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
}

// The file at its size limit (as a full disk): the record is kept, and it
// goes out, before the next one and in order, once there is room again.
TEST_F(RecordFileTest, ARecordThatCannotBeWrittenIsKeptAndWrittenLater) {
    WriteText(path, "{\"run\":0}\n");
    auto file = Open();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = before;
    full.rlim_cur = 10;  // what the file holds already
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    std::string reason;
    const bool written = file->Append("{\"run\":1}\n", reason);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(file->Kept(), std::vector<std::string>{"{\"run\":1}\n"});

    ASSERT_TRUE(file->Append("{\"run\":2}\n", reason)) << reason;
    EXPECT_TRUE(file->Kept().empty());
    EXPECT_EQ(testsupport::ReadFile(path), "{\"run\":0}\n{\"run\":1}\n{\"run\":2}\n");
}

// A port, device, image or host name that is not ASCII is written by one
// rule in a unit's line and in the station's summary line: valid UTF-8 as
// it is, any other byte as the code point of its value.
TEST(RecordEncodingTest, ANameReadsTheSameInEveryLine) {
    for (const std::string& name : {std::string("Prüfplatz-3"), std::string("bench-\xE9\xFF")}) {
        SCOPED_TRACE(name);
        records::RunRecord unit;
        unit.port = unit.device = unit.host = unit.image = "/dev/" + name;
        station::Summary summary;
        summary.fixtures = {{unit.port, unit.device, station::Figures{}, 0}};
        summary.image.path = unit.image;
        const QJsonObject a = Parse(records::ToJsonLine(unit));
        const QJsonObject b = Parse(station::SummaryJsonLine(summary, "1.0", unit.host));
        const QJsonObject port = b["ports"].toArray().at(0).toObject();
        EXPECT_EQ(a["port"], port["port"]);
        EXPECT_EQ(a["device"], port["device"]);
        EXPECT_EQ(a["host"], b["host"]);
        EXPECT_EQ(a["image"], b["image"]);
        EXPECT_EQ(a["image"].toString(), a["host"].toString());
        // Valid UTF-8 comes back as itself; other bytes one character each.
        const QString expected = name[0] == 'P' ? QString::fromUtf8("/dev/" + name) : QString::fromLatin1("/dev/" + name);
        EXPECT_EQ(a["host"].toString(), expected);
    }
}

// Every character between plain runs is escaped or encoded, and nothing
// beside it is lost or doubled: each text reads back as itself.
TEST(RecordEncodingTest, EveryTextReadsBackAsItself) {
    const struct {
        std::string text;
        bool utf8;  // else one character per byte
    } cases[] = {
        {"", true},
        {"plain text, no escapes", true},
        {"\"quoted\" and back\\slash\\", true},
        {std::string("nul\0tab\tnewline\ndel\x7F end", 24), true},
        {"\x1B[31mred\x1B[0m", true},
        {"Pr\xC3\xBC" "f\"platz\"", true},
        {"\xE9t\xE9\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        records::JsonObject json;
        json.Text("text", c.text).Bytes("bytes", c.text);
        const QJsonObject read = Parse(json.Line());
        const QString expected = c.utf8 ? QString::fromUtf8(c.text) : QString::fromLatin1(c.text);
        EXPECT_EQ(read["text"].toString(), expected);
        EXPECT_EQ(read["bytes"].toString(), QString::fromLatin1(c.text));
    }
}

}  // namespace
