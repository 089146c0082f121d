// What the station shows of its ports when standard output is not a
// terminal (plain lines with the port), the live table's rows, the summary,
// and the events a port's process sends to the supervisor.
#include <gtest/gtest.h>

#include <sstream>

#include "records/ChildEvent.h"
#include "records/ChildEvents.h"
#include "records/Outcome.h"
#include "station/Supervisor.h"
#include "station/StationSummary.h"
#include "station/StationTable.h"

namespace {

using namespace std::chrono_literals;
using station::Clock;
using station::StationTable;

records::ChildEvent Event(const std::string& line) {
    const auto event = records::ParseChildEvent(line);
    EXPECT_TRUE(event) << line;
    return event.value_or(records::ChildEvent{});
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<station::PortView> TwoPorts() {
    station::PortView a, b;
    a.port = "COM5";
    a.device = "/dev/ttyUSB0";
    b.port = "COM6";
    b.device = "/dev/ttyUSB1";
    return {a, b};
}

// Events written by one end come back whole at the other, bytes from the
// reader included.
TEST(StationTableTest, EventsSurviveThePipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    records::ChildEvents events(fds[1]);
    events.State(records::FixtureState::Waiting);
    events.State(records::FixtureState::Waiting);  // not sent twice
    events.Status(std::string("Er\"ror\\\x00\x01\xE9", 10), true);
    events.Gauge(256, 3000, 1890.5, 1.5, 1, 0);
    events.Result(sequence::Result::Complete, std::nullopt, "Download Complete", 7, 2.25, 12, 0);
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);

    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(Event(lines[0]).kind, "state");
    EXPECT_EQ(Event(lines[0]).State(), records::FixtureState::Waiting);
    EXPECT_EQ(Event(lines[1]).Field("text"), std::string("Er\"ror\\\x00\x01\xE9", 10));
    EXPECT_EQ(Event(lines[1]).Field("red"), "true");
    EXPECT_EQ(Event(lines[2]).Number("bytes"), 256);
    EXPECT_DOUBLE_EQ(Event(lines[2]).Number("rate"), 1890.5);
    EXPECT_EQ(Event(lines[3]).Field("result"), "complete");
    EXPECT_EQ(Event(lines[3]).Field("run"), "7");

    for (const char* bad :
         {"", "hello", "{\"state\": \"x\"}", "{\"event\": \"state\"", "{\"event\": \"a\"} x"})
        EXPECT_FALSE(records::ParseChildEvent(bad)) << bad;
}

// Not a terminal: each line names its port; status changes as a single run
// prints them; the gauge at most every 250 ms per port, 100 % always; the
// steps' states are not repeated, waiting is.
TEST(StationTableTest, PlainLinesNameThePortAndLimitTheGauge) {
    std::ostringstream out;
    StationTable table(out, StationTable::Form::Lines, TwoPorts());
    const Clock::time_point t0 = Clock::now();
    table.OnEvent(0, Event(R"({"event": "state", "state": "waiting"})"), t0);
    table.OnEvent(0, Event(R"({"event": "state", "state": "downloading", "step": "program"})"), t0);
    table.OnEvent(
        0, Event(R"({"event": "status", "text": "Firmware downloading...", "red": false})"), t0);
    const struct {
        std::size_t port;
        int bytes;
        std::chrono::milliseconds at;
        bool printed;
    } gauges[] = {
        {0, 256, 0ms, true},    {0, 512, 100ms, false}, {1, 256, 100ms, true},  // per port
        {0, 768, 249ms, false}, {0, 1024, 250ms, true}, {0, 1280, 300ms, false},
        {0, 3000, 310ms, true},  // the end is always shown
    };
    std::size_t expected = 3;  // waiting, the status, nothing for "programming"
    for (const auto& g : gauges) {
        table.OnEvent(g.port,
                      Event(R"({"event": "gauge", "bytes": )" + std::to_string(g.bytes) +
                            R"(, "max": 3000, "rate": 1800.000, "left": 1.400})"),
                      t0 + g.at);
        expected += g.printed;
        EXPECT_EQ(Lines(out.str()).size(), expected - 1) << g.bytes << " at " << g.at.count();
    }
    table.OnEvent(1, Event(R"({"event": "status", "text": "Error", "red": true})"), t0);
    table.OnEvent(
        1, Event(R"({"event": "error", "text": "Error accessing specified device (Error: 2) "})"),
        t0);
    table.OnErrorLine(1, "ravezo1r: cannot write the trace file x");
    table.OnEvent(
        0, Event(R"({"event": "result", "result": "complete", "run": 1, "seconds": 2.000})"), t0);
    table.OnExit(1, 3, t0);

    const auto lines = Lines(out.str());
    const std::vector<std::string> want{
        "[COM5] waiting for a reader",
        "[COM5] ok   Firmware downloading...",
        "[COM5] gauge   8%  256/3000 bytes  1800 bytes/s  1.4 s left",
        "[COM6] gauge   8%  256/3000 bytes  1800 bytes/s  1.4 s left",
        "[COM5] gauge  34%  1024/3000 bytes  1800 bytes/s  1.4 s left",
        "[COM5] gauge 100%  3000/3000 bytes  1800 bytes/s  1.4 s left",
        "[COM6] fail Error",
        "[COM6] error: Error accessing specified device (Error: 2) ",
        "[COM6] ravezo1r: cannot write the trace file x",
        "[COM5] result complete (download 1, 2.0 s)",
        "[COM6] exit 3",
    };
    EXPECT_EQ(lines, want);
    EXPECT_EQ(table.Ports()[0].passed, 1);
}

TEST(StationTableTest, QuietShowsOnlyErrors) {
    std::ostringstream out;
    StationTable table(out, StationTable::Form::Quiet, TwoPorts());
    const auto t0 = Clock::now();
    table.OnEvent(0, Event(R"({"event": "state", "state": "waiting"})"), t0);
    table.OnEvent(0, Event(R"({"event": "status", "text": "OK", "red": false})"), t0);
    table.OnEvent(
        0, Event(R"({"event": "gauge", "bytes": 3000, "max": 3000, "rate": 1, "left": 0})"), t0);
    table.OnEvent(0, Event(R"({"event": "result", "result": "failed", "run": 1, "seconds": 1})"),
                  t0);
    table.OnEvent(1, Event(R"({"event": "error", "text": "boom"})"), t0);
    table.OnExit(0, 1, t0);
    EXPECT_EQ(out.str(), "[COM6] error: boom\n");
    EXPECT_EQ(table.Ports()[0].failed, 1);
}

// On a terminal: redrawn in place (cursor up over the rows drawn before), at
// most every 250 ms, and a port's line goes above the table.
TEST(StationTableTest, TheTableIsRedrawnInPlace) {
    std::ostringstream out;
    StationTable table(out, StationTable::Form::Table, TwoPorts());
    const auto t0 = Clock::now();
    table.Tick(t0);
    const std::string first = out.str();
    EXPECT_EQ(first.find("\x1b[3A"), std::string::npos);
    EXPECT_NE(first.find("COM6"), std::string::npos);
    table.OnEvent(0, Event(R"({"event": "state", "state": "downloading", "step": "program"})"), t0);
    table.OnEvent(
        0, Event(R"({"event": "gauge", "bytes": 1500, "max": 3000, "rate": 1890, "left": 0.8})"),
        t0);
    table.Tick(t0 + 100ms);
    EXPECT_EQ(out.str(), first) << "redrawn too soon";
    table.Tick(t0 + 260ms);
    const std::string second = out.str().substr(first.size());
    EXPECT_EQ(second.rfind("\x1b[3A", 0), 0u);
    EXPECT_NE(second.find("[##########----------]  50%"), std::string::npos) << second;
    EXPECT_NE(second.find("1890"), std::string::npos);
    table.OnErrorLine(1, "error: gone");
    const std::string third = out.str().substr(first.size() + second.size());
    EXPECT_EQ(third, "\x1b[3A\r\x1b[J[COM6] error: gone\n");
}

TEST(StationTableTest, RowsAndBars) {
    EXPECT_EQ(StationTable::Bar(0, 3000, 10), "[----------]   0%");
    EXPECT_EQ(StationTable::Bar(3000, 3000, 10), "[##########] 100%");
    EXPECT_EQ(StationTable::Bar(2999, 3000, 10), "[#########-]  99%");
    station::PortView view = TwoPorts()[0];
    view.device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    view.state = "waiting for a reader";
    view.passed = 12;
    view.failed = 3;
    const std::string row = StationTable::Row(view);
    EXPECT_EQ(row.size(), StationTable::Header().size());
    EXPECT_NE(row.find("waiting for a reader"), std::string::npos);
    EXPECT_EQ(row.substr(row.size() - 10), "   12    3");
}

TEST(StationTableTest, SummaryPerPortAndInTotal) {
    station::Summary summary;
    summary.ports = {{"COM5", "/dev/ttyUSB0", 3, 1, 40.0, 1},
                     {"COM6", "/dev/ttyUSB1", 2, 0, 20.0, 0},
                     {"COM7", "/dev/ttyUSB2", 0, 0, 0.0, 3}};
    summary.exitCode = 3;
    const auto rows = Lines(station::SummaryTable(summary));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1], "COM5                  4       3       1   75.0 %      10.0 s       360.0");
    EXPECT_EQ(rows[2], "COM6                  2       2       0  100.0 %      10.0 s       360.0");
    EXPECT_EQ(rows[3], "COM7                  0       0       0        -           -           -");
    EXPECT_EQ(rows[4], "total                 6       5       1   83.3 %      10.0 s       720.0");
    const std::string json = station::SummaryJsonLine(summary, "1.0", "bench");
    EXPECT_EQ(json.rfind("{\"summary\":true,", 0), 0u);
    EXPECT_EQ(json.back(), '\n');
    EXPECT_NE(
        json.find(
            "\"port\":\"COM7\",\"device\":\"/dev/ttyUSB2\",\"units\":0,\"passed\":0,\"failed\":0,"
            "\"yield\":null"),
        std::string::npos)
        << json;
    EXPECT_NE(
        json.find(
            "\"units\":6,\"passed\":5,\"failed\":1,\"yield\":0.833,\"mean_cycle_seconds\":10.000,"
            "\"units_per_hour\":720.000,\"exit\":3"),
        std::string::npos)
        << json;
}

TEST(StationTableTest, TheWorstExitCodeWins) {
    const struct {
        int a, b, worst;
    } cases[] = {{0, 1, 1}, {1, 3, 3}, {3, 130, 130}, {143, 1, 143},
                 {0, 0, 0}, {2, 1, 2}, {3, 0, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(records::WorseExit(c.a, c.b), c.worst) << c.a << " " << c.b;
        EXPECT_EQ(records::WorseExit(c.b, c.a), c.worst) << c.b << " " << c.a;
    }
}

}  // namespace
