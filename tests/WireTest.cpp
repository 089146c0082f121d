// The pipes between a port's process and the supervisor: every event and
// message comes back from its line as it was written, bytes from the reader
// and paths that are not UTF-8 included; what a process of another kind
// might write is refused with the field that was wrong, never taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "station/port/EventWriter.h"
#include "station/wire/Codec.h"

namespace {

using namespace station::wire;
using sequence::Result;
using sequence::Step;

// std::getline drops the '\n', so the lines come back without it, and a last piece with no newline
// still counts as a line. "a\nb" and "a\nb\n" both give two lines; empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A record as a port's process hands it over: every field set, with an
// adapter or none, times to the tick.
records::RunRecord Record(bool full) {
    // With `full` false the fields set inside the `if (full)` block keep their defaults, so the
    // two records together cover those fields both set and unset.
    records::RunRecord r;
    // Builds only where system_clock ticks in nanoseconds, since a coarser clock takes no implicit
    // conversion from them. The last digits are there to be lost: a codec that went through
    // milliseconds, or through seconds in a double, would bring back another time.
    r.start = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1797500000123456789));
    // 36.500000001 s after the start, so a duration rounded to the millisecond would move the end
    // by one tick.
    r.end = r.start + std::chrono::nanoseconds(36500000001);
    r.port = "COM5";
    // \xe9 followed by an ASCII character is not valid UTF-8, so this path cannot pass through a
    // codec that treats strings as UTF-8 text.
    r.device = "/dev/serial/by-id/usb-FTDI_\xe9-if00";
    r.image = "/srv/TVK \"2.4\".bin";
    r.size = 262144;
    r.checksum = "8332";
    r.sha256 = std::string(64, 'c');
    r.result = full ? Result::Failed : Result::Complete;
    // The length is given because the text holds a NUL, at which a plain literal would end: 26
    // bytes up to "reader ", 4 for the escape sequence, then \x00 and \xff, 32 in all. Change the
    // text and the 32 must change too.
    r.status = full ? std::string("Checksum mismatch: reader \x1b[8m\x00\xff", 32) : "Download Complete";
    if (full) {
        r.adapter = records::Adapter{"0403", "6001", "A1B2", "FT232R USB UART"};
        r.unit = "SN-004211";
        r.failedStep = Step::Verify;
        r.verified = false;
        r.readerChecksum = std::string("\x1b[8m", 4);
        r.recordId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
        r.label = "A3";
        // 2^53 - 1, the top of the range in which a double holds each whole number exactly. A
        // decoder that reads numbers as doubles still gets this one right.
        r.serial = 9007199254740991ull;
        r.unitChecksum = "0F1E";
        r.unitSha256 = std::string(64, 'd');
        r.job = "TVK-200 \"2.4\"";
        r.jobSha256 = std::string(64, 'e');
        // Valid UTF-8 this time, two bytes for one letter: the codec must give back these same
        // bytes and not one character.
        r.operatorName = "M\xc3\xbcller";
        // 18 bytes, counted by hand because of the NUL: 6 for "TAVIK ", 2 raw bytes, 5 for the
        // quoted REV and 5 for " 2.07".
        r.readerRevision = std::string("TAVIK \x00\xff\"REV\" 2.07", 18);
    }
    r.blocks = 1024;
    r.resends = 3;
    r.bytesSent = 270000;
    r.bytesReceived = 1100;
    r.run = 12;
    r.tool = "0.1.0+gabc";
    r.host = "bench-3";
    return r;
}

// Uses EXPECT, because ASSERT returns without a value and works only in void functions. After a
// failed decode the caller gets a default PortEvent, which holds the variant's first alternative;
// a std::get for another one then throws and ends the test.
PortEvent Event(const std::string& line) {
    const Decoded<PortEvent> event = DecodeEvent(line);
    EXPECT_TRUE(event.value) << line << ": " << event.problem;
    return event.value.value_or(PortEvent{});
}

// Events written by one end come back whole at the other, bytes from the
// reader included; a state said again is not sent twice.
TEST(WireTest, EventsSurviveThePipe) {
    // One thread writes and then reads, so the lines must fit in the pipe's buffer together:
    // nothing drains it until the last Send is done.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    station::port::EventWriter events(fds[1]);
    events.Send(StateChanged{.state = FixtureState::Waiting, .step = {}, .text = {}, .hints = {}, .headline = {}});
    events.Send(StateChanged{.state = FixtureState::Waiting, .step = {}, .text = {}, .hints = {}, .headline = {}});  // not sent twice
    // Ten bytes with the NUL counted: a quote, a backslash, a control byte and a byte above 0x7F,
    // the ones a JSON string has to escape or cannot hold raw.
    events.Send(StatusShown{std::string("Er\"ror\\\x00\x01\xE9", 10), true});
    events.Send(GaugeMoved{256, 3000, 1890.5, 1.5, 1, 0});
    events.Send(UnitEnded{Result::Complete, std::nullopt, "Download Complete", "", 7, 2.25, 12, 0});
    events.Send(StateChanged{FixtureState::PortError, std::nullopt, "Error accessing specified device (Error: 16) ",
                             {"held by minicom (pid 42)"}, "Held by another program: /dev/ttyUSB0"});
    ::close(fds[1]);
    // read() returns 0 only because the write end was closed above; with it still open this loop
    // would wait for ever after the last line.
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);

    // Six sends give five lines, as the repeated Waiting is dropped: state, status, gauge, result,
    // state. The indexes below follow that order, and the ASSERT keeps them inside the vector.
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_STREQ(KindOf(Event(lines[0])), "state");
    EXPECT_EQ(std::get<StateChanged>(Event(lines[0])).state, FixtureState::Waiting);
    EXPECT_EQ(std::get<StatusShown>(Event(lines[1])).text, std::string("Er\"ror\\\x00\x01\xE9", 10));
    EXPECT_TRUE(std::get<StatusShown>(Event(lines[1])).red);
    EXPECT_EQ(std::get<GaugeMoved>(Event(lines[2])).bytes, 256);
    EXPECT_DOUBLE_EQ(std::get<GaugeMoved>(Event(lines[2])).rate, 1890.5);
    EXPECT_STREQ(KindOf(Event(lines[3])), "result");
    EXPECT_EQ(std::get<UnitEnded>(Event(lines[3])).result, Result::Complete);
    EXPECT_EQ(std::get<UnitEnded>(Event(lines[3])).run, 7);
    EXPECT_EQ(std::get<UnitEnded>(Event(lines[3])).blocks, 12);
    EXPECT_EQ(std::get<StateChanged>(Event(lines[4])).state, FixtureState::PortError);
    EXPECT_EQ(std::get<StateChanged>(Event(lines[4])).hints, std::vector<std::string>{"held by minicom (pid 42)"});

    // In turn: nothing at all, no JSON, an object without an "event", an object that is not
    // closed, and a whole object with something after it.
    for (const char* bad : {"", "hello", "{\"state\": \"x\"}", "{\"event\": \"state\"", "{\"event\": \"a\"} x"})
        EXPECT_FALSE(DecodeEvent(bad).value) << bad;
}

// Every kind of event, with its optional parts there and not, is its own
// line and comes back equal. Numbers with fractions keep three decimals.
TEST(WireTest, EveryEventComesBackAsItWasSent) {
    // Twelve bytes, NUL first, so code that takes the text as a C string would see an empty one.
    const std::string bytes("\x00\x1b[8m\"\\\xff\xe9 ok", 12);
    // The fractions are chosen to survive three decimals and to be exact in binary (1866.125,
    // 0.25, 12.125), which lets the test compare with == below. The 12876543210 in BlockTaken is
    // above 2^32, so a 32-bit field on the way would cut it.
    const PortEvent events[] = {
        Hello{kVersion},
        StateChanged{FixtureState::Downloading, Step::BlankCheck, {}, {}, {}},
        StateChanged{FixtureState::PortError, std::nullopt, bytes, {"hint one", bytes}, "Held by another program: " + bytes},
        StateChanged{FixtureState::Waiting, std::nullopt, "no device yet", {}, {}},
        StateChanged{FixtureState::Ready, std::nullopt, {}, {}, {}},
        StateChanged{FixtureState::Remove, std::nullopt, {}, {}, {}},
        DeviceFound{"/dev/serial/by-id/usb-FTDI_\xe9-if00"},
        GaugeMoved{261888, 262144, 1866.125, 0.25, 1023, 4},
        BlockTaken{47, 2, 12876543210, 61},
        StatusShown{bytes, false},
        ErrorShown{"Read error (Error: 5) ", {}},
        ErrorShown{"busy", {"held by minicom (pid 42)"}},
        UnitEnded{Result::Failed, Step::Verify, "Checksum mismatch: reader " + bytes, "", 3, 36.5, 1024, 2},
        UnitEnded{Result::Failed, Step::Program, "ERROR", "block 5 of 12 refused by the reader", 3, 36.5, 4, 0},
        UnitEnded{Result::Error, std::nullopt, "Error accessing specified device (Error: 2) ", "", 1, 0, 0, 0},
        UnitEnded{Result::Interrupted, Step::Program, "Firmware downloading...", "", 9, 12.125, 40, 0},
        RecordMade{Record(false)},
        RecordMade{Record(true)},
    };
    // Collects the kind names seen. A new alternative in PortEvent with no example in the array
    // above leaves the set smaller than the variant and fails the last check, as do two kinds that
    // share a name.
    std::set<std::string> kinds;
    for (const PortEvent& event : events) {
        const std::string line = Encode(event);
        SCOPED_TRACE(line);
        ASSERT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1);  // one line, whatever the bytes
        // The line goes in with its newline here, while the pipe test passes lines without one:
        // DecodeEvent has to accept both.
        const Decoded<PortEvent> back = DecodeEvent(line);
        ASSERT_TRUE(back.value) << back.problem;
        EXPECT_TRUE(*back.value == event);
        kinds.insert(KindOf(event));
    }
    EXPECT_EQ(kinds.size(), std::variant_size_v<PortEvent>);
}

// What a port's process runs travels in its first message, and arrives as
// it was meant: each option set of the table comes back equal.
TEST(WireTest, APortsOptionsArriveAsTheyWereMeant) {
    PortOptions plain;
    plain.port = "COM5";
    plain.file = "/srv/TVK.bin";
    PortOptions all;
    all.port = "/dev/serial/by-id/usb-FTDI_FT232R_\xe9\xff-if00-port0";
    all.file = "images/TVK \"2.4\"\\\x01.bin";
    all.repeat = 1000000;
    all.trace = "wire.txt.3";
    all.verify = false;
    all.readRevision = true;
    all.expectChecksum = "8332";
    all.expectSha256 = std::string(64, 'a');
    all.record = "/var/log/tavik/units.jsonl";
    all.station = false;
    all.unitInFixture = true;
    // Copied from `plain` before its own changes, so it differs from it in these three options
    // alone.
    PortOptions restarted = plain;
    restarted.unitInFixture = true;
    restarted.record = "";
    restarted.trace = "-";
    for (const PortOptions& options : {plain, all, restarted}) {
        const ControlMessage start = Start{kVersion, options};
        const std::string line = Encode(start);
        SCOPED_TRACE(line);
        const Decoded<ControlMessage> back = DecodeControl(line);
        ASSERT_TRUE(back.value) << back.problem;
        // std::get would throw on another kind of message, so this has to stop the test first.
        ASSERT_TRUE(std::holds_alternative<Start>(*back.value));
        EXPECT_EQ(std::get<Start>(*back.value).version, kVersion);
        EXPECT_TRUE(std::get<Start>(*back.value).options == options);
    }
    // In the second Go the four bytes are 1000 in little-endian order (0x03E8), with the length
    // given to keep the two NULs, and 262140 + 4 = 262144. The first Go leaves the same members
    // empty or zero.
    for (const ControlMessage& message : {ControlMessage{Hold{}}, ControlMessage{Hold{"cannot write the record file"}},
                                          ControlMessage{Resume{}}, ControlMessage{Go{"SN-004211", {}, {}, 0}},
                                          ControlMessage{Go{"1000", 1000, std::string("\xe8\x03\x00\x00", 4), 262140}},
                                          ControlMessage{Finish{}}}) {
        const Decoded<ControlMessage> back = DecodeControl(Encode(message));
        ASSERT_TRUE(back.value) << back.problem;
        EXPECT_TRUE(*back.value == message);
    }
}

// A line the codec did not write is refused with what was wrong, by the
// path of its field.
TEST(WireTest, ALineThatIsNoEventIsRefusedWithItsReason) {
    // Faults of the whole line are reported without a path, faults of a field as kind.field and
    // the reason. A number in quotes and 1.5 are both refused for a whole number, not converted,
    // and U+20AC is refused because it lies above 0xFF and cannot stand for one byte.
    const struct {
        std::string line;
        std::string problem;
    } cases[] = {
        {"not json", "not a JSON object"},
        {R"(["event","state"])", "not a JSON object"},
        {R"({"state":"waiting"})", "no \"event\" kind"},
        {R"({"event":"gague","bytes":1})", "unknown event \"gague\""},
        {R"({"event":"gauge","bytes":1,"max":2,"rate":0,"left":0,"blocks":0})", "gauge.resends: missing"},
        {R"({"event":"gauge","bytes":"1","max":2,"rate":0,"left":0,"blocks":0,"resends":0})",
         "gauge.bytes: not a whole number"},
        {R"({"event":"gauge","bytes":1.5,"max":2,"rate":0,"left":0,"blocks":0,"resends":0})",
         "gauge.bytes: not a whole number"},
        {R"({"event":"status","text":"OK","red":false,"colour":"blue"})", "status.colour: not a field of it"},
        {R"({"event":"status","text":"OK","red":"no"})", "status.red: not true or false"},
        {R"({"event":"status","text":"\u20ac","red":false})", "status.text: not a byte string"},
        {R"({"event":"state","state":"sleeping"})", "state.state: no fixture state \"sleeping\""},
        {R"({"event":"state","state":"downloading","step":"flashing"})", "state.step: no step \"flashing\""},
        {R"({"event":"state","state":"port-error","hints":"x"})", "state.hints: not a list"},
        {R"({"event":"result","result":"maybe","step":null,"status":"","run":1,"seconds":0,"blocks":0,"resends":0})",
         "result.result: no result \"maybe\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Decoded<PortEvent> event = DecodeEvent(c.line);
        EXPECT_FALSE(event.value);
        // Compared word for word, so a reworded message in the codec has to be changed here as
        // well.
        EXPECT_EQ(event.problem, c.problem);
    }
    // Of the two faults, the unknown "prot" and the absent "port", the absent one is reported:
    // missing fields come before unknown ones.
    const Decoded<ControlMessage> misspelt =
        DecodeControl(R"({"control":"start","version":1,"options":{"prot":"COM5"}})");
    EXPECT_FALSE(misspelt.value);
    EXPECT_EQ(misspelt.problem, "start.options.port: missing");
    EXPECT_EQ(DecodeControl(R"({"control":"reboot"})").problem, "unknown control \"reboot\"");
}

}  // namespace
