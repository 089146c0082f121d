// A station port's process: what it tells the supervisor of a download, in
// process against the simulated reader, and how it starts as a process of
// its own: its version first, then its options from the first message, or
// its end when the supervisor speaks another version.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Frames.h"
#include "protocol/StatusTexts.h"
#include "records/JsonWriter.h"
#include "records/RunRecord.h"
#include "sequence/AutoDownload.h"
#include "sim/ReaderSim.h"
#include "station/ChildProcess.h"
#include "station/port/PortProcess.h"
#include "station/wire/Codec.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"
#include "tests/support/Observed.h"
#include "tests/support/Wire.h"

namespace {

using namespace std::chrono_literals;
using station::wire::PortOptions;

// All that is left in a pipe whose writers are gone.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

class PortProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::App();
        reader.Link(dir.At("COM7"));
        com.emplace("RAVEZO1R_COM7", dir.At("COM7"));
        options.port = "COM7";
        options.record = dir.At("record.jsonl");
    }

    testsupport::TempDir dir;
    std::optional<testsupport::ScopedEnv> com;
    sim::ReaderSim reader;
    PortOptions options;
};

// What a port's process tells the supervisor of a verified download: each
// step as it starts, in order, then the end with its blocks.
TEST_F(PortProcessTest, TheStationSeesEveryStepFromTheDownloadItself) {
    testsupport::ScaledTimers scale(20);  // no real-time limit is checked here
    int events[2];
    ASSERT_EQ(::pipe(events), 0);
    options.station = false;
    options.verify = true;
    options.file = dir.Write("TVK_story.bin", testsupport::Pattern(600, 2));
    {
        station::port::EventWriter writer(events[1]);
        EXPECT_EQ(station::port::PortProcess(options, writer, -1).Run(), records::kExitOk);
    }
    ::close(events[1]);
    const std::string text = Drain(events[0]);
    ::close(events[0]);

    std::vector<std::string> steps;
    std::optional<QJsonObject> result;
    for (const QJsonObject& e : testsupport::JsonLines(text)) {
        if (e["event"] == "state") {
            EXPECT_EQ(e["state"].toString(), "downloading");
            steps.push_back(e["step"].toString().toStdString());
        }
        if (e["event"] == "result") result = e;
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"probe", "boot-loader", "erase", "blank-check", "program", "verify",
                                               "completion"}));
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["result"].toString(), "complete");
    EXPECT_EQ((*result)["blocks"].toInt(), 3);
    EXPECT_EQ((*result)["resends"].toInt(), 0);
    EXPECT_EQ((*result)["status"].toString(), sequence::kComplete);
}

// A job's read_revision: after the last block's answer and before the
// completion's "L", the port's process sends the window's revision query
// and keeps what came in its second, as it came, as the record's
// reader_revision; no answer, a refusal or a short text fails nothing.
// Without it the wire is a plain download's, byte for byte.
TEST_F(PortProcessTest, TheReadersRevisionIsAskedForOnlyWhenTheJobSaysSo) {
    testsupport::ScaledTimers scale(20);  // the query's second keeps its floor
    const std::vector<std::uint8_t> image = testsupport::Pattern(600, 3);
    options.station = false;
    options.verify = false;
    options.file = dir.Write("TVK_rev.bin", image);
    const std::vector<std::uint8_t> plain = testsupport::CleanDownloadWire(image);
    std::vector<std::uint8_t> asked = plain;
    // The completion's tail: "L", "m" and the application-mode request.
    const auto tail = asked.end() - static_cast<long>(2 + protocol::kAppModeRequest.size());
    ASSERT_EQ(*tail, 'L');
    asked.insert(tail, protocol::kRevisionRequest.begin(), protocol::kRevisionRequest.end());
    const std::string kSimRevision = sim::Options{}.revision;
    const struct {
        const char* name;
        bool readRevision;
        std::optional<sim::Behaviour> answer;
        const std::vector<std::uint8_t>& wire;
        std::optional<std::string> revision;
    } cases[] = {
        {"not asked", false, std::nullopt, plain, std::nullopt},
        {"the reader's text", true, std::nullopt, asked, kSimRevision},
        {"silence", true, testsupport::Silence(), asked, ""},
        {"refused", true, testsupport::Answer("!"), asked, "!"},
        {"bytes as they came", true, testsupport::Answer(std::string("REV\x00\xff", 5)), asked,
         std::string("REV\x00\xff", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader.ResetBehaviours();
        if (c.answer) reader.Set(sim::Request::Revision, *c.answer);
        reader.ClearRecords();
        options.readRevision = c.readRevision;
        int events[2];
        ASSERT_EQ(::pipe(events), 0);
        {
            station::port::EventWriter writer(events[1]);
            EXPECT_EQ(station::port::PortProcess(options, writer, -1).Run(), records::kExitOk);
        }
        ::close(events[1]);
        const std::string text = Drain(events[0]);
        ::close(events[0]);
        ASSERT_TRUE(reader.WaitIdle(200ms, 10s));
        EXPECT_EQ(testsupport::Hex(reader.ReceivedBytes()), testsupport::Hex(c.wire));

        std::optional<records::RunRecord> record;
        std::vector<std::string> steps, statuses;
        for (const std::string& line : testsupport::LinesWith(text, "\"event\"")) {
            const auto event = station::wire::DecodeEvent(line);
            ASSERT_TRUE(event.value) << line;
            if (const auto* made = std::get_if<station::wire::RecordMade>(&*event.value)) record = made->record;
            if (const auto* state = std::get_if<station::wire::StateChanged>(&*event.value); state && state->step)
                steps.push_back(records::StepName(*state->step));
            if (const auto* status = std::get_if<station::wire::StatusShown>(&*event.value)) {
                EXPECT_FALSE(status->red) << status->text;
                statuses.push_back(status->text);
            }
        }
        EXPECT_EQ(steps, (std::vector<std::string>{"probe", "boot-loader", "erase", "blank-check", "program",
                                                   "completion"}));
        const bool shown = std::find(statuses.begin(), statuses.end(), protocol::kRevisionText) != statuses.end();
        EXPECT_EQ(shown, c.readRevision);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->result, sequence::Result::Complete);
        EXPECT_EQ(record->status, sequence::kComplete);
        EXPECT_EQ(record->readerRevision, c.revision);
        // The record's line has it right after the reader's checksum.
        const std::string json = records::ToJsonLine(*record);
        const std::string fields =
            records::JsonObject().Null("reader_checksum").BytesOrNull("reader_revision", c.revision).Text();
        EXPECT_NE(json.find(fields.substr(1, fields.size() - 2) + ","), std::string::npos) << json;
    }
}

// The program started as a port's process says its version before anything
// else; a first message of another version ends it at once, with the
// reason on its standard error, and nothing is sent to the reader.
TEST_F(PortProcessTest, APortProcessOfAnotherVersionEndsAtOnce) {
    options.file = dir.Write("TVK.bin", testsupport::Pattern(300, 1));
    const struct {
        std::string first;
        std::string reason;
    } cases[] = {
        {station::wire::Encode(station::wire::Start{station::wire::kVersion + 1, options}),
         "the station speaks version " + std::to_string(station::wire::kVersion + 1)},
        {station::wire::Encode(station::wire::Hold{}), "the station's first message is \"hold\", not \"start\""},
        {"{\"control\":\"start\",\"version\":1}\n", "the station's first message cannot be read: start.options: missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        station::ChildProcess process;
        ASSERT_TRUE(process.Start(RAVEZO1R_TEST_BUILD_PROGRAM, {"ravezo1r", "--port-process", "COM7"}, c.first));
        std::string events, errors;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!process.PipesClosed() && std::chrono::steady_clock::now() < deadline) {
            std::vector<pollfd> open;
            for (int fd : {process.events.fd, process.errors.fd})
                if (fd >= 0) open.push_back({fd, POLLIN, 0});
            ::poll(open.data(), open.size(), 100);
            for (const pollfd& p : open) {
                if (!p.revents) continue;
                if (p.fd == process.events.fd) process.events.Drain([&](const std::string& l) { events += l + "\n"; });
                if (p.fd == process.errors.fd) process.errors.Drain([&](const std::string& l) { errors += l + "\n"; });
            }
        }
        ASSERT_TRUE(process.PipesClosed()) << "the port's process did not end";
        EXPECT_EQ(process.Reap(), records::kExitUsage);
        const auto hello = station::wire::DecodeEvent(events.substr(0, events.find('\n')));
        ASSERT_TRUE(hello.value) << events;
        EXPECT_EQ(std::get<station::wire::Hello>(*hello.value).version, station::wire::kVersion);
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    }
    EXPECT_TRUE(reader.Received().empty());
}

}  // namespace
