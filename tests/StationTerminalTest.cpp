// What a station puts on the operator's terminal beyond the live table's
// rows: the summary at the stop at the terminal's width and whole in a file,
// the lines above the table whole in the scrollback, the line form's header
// with its time, and texts from outside that cannot act on the terminal.
#include <gtest/gtest.h>

#include <QString>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "station/StationSummary.h"
#include "station/terminal/StationTable.h"
#include "tests/StationBench.h"

namespace {

using namespace station::bench;
using station::StationTable;

const std::string kTime = "2026-12-17T09:33:20.000Z ";
const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";

// The lines above the table scroll away into the terminal's history whole
// (a long one wraps there); the table alone is cut to fit, and its redraw
// goes up over the table's rows only, not over the rows a wrapped line
// above it took.
TEST(StationTerminalTest, LinesAboveTheTableAreWhole) {
    Bench bench(StationTable::Form::Table, 80, false, {{"COM5", "/dev/ttyUSB0"}, {kById, kById}});
    bench.table.Tick(bench.t0);
    const std::size_t drawn = Lines(bench.out.str()).size();
    const std::string hint = "/tmp/fx6 does not exist (named by RAVEZO1R_COM6): is the fixture's reader plugged in?";
    const std::string error = "Error accessing specified device (Error: 2) ";
    bench.Feed(1, R"({"event":"state","state":"port-error","text":")" + error + R"(","hints":[")" + hint + "\"]}");
    bench.table.Tick(bench.t0 + 300ms);
    bench.table.Tick(bench.t0 + 1600ms);
    const std::string out = bench.out.str();
    bool whole = false;
    for (const std::string& line : Lines(out))
        if (line.find("hint: ") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(line.substr(0, 8), std::regex("\\d\\d:\\d\\d:\\d\\d"))) << line;
            EXPECT_EQ(line.substr(8), " [" + kById + "] hint: " + hint);
            whole = true;
        }
    EXPECT_TRUE(whole) << out;
    EXPECT_NE(out.find("] port error: " + error + "\n"), std::string::npos) << out;
    // Up over the table drawn before the lines, then nothing to go up over
    // (the table was erased before them), then over the table again.
    const std::regex up("\x1b\\[(\\d+)A");
    std::vector<std::size_t> ups;
    for (std::sregex_iterator it(out.begin(), out.end(), up), end; it != end; ++it)
        ups.push_back(std::stoul((*it)[1]));
    const std::size_t rows = bench.table.Render(bench.t0 + 1600ms).size();
    EXPECT_EQ(ups, (std::vector<std::size_t>{drawn, rows})) << out;
    for (const std::string& line : bench.table.Render(bench.t0 + 1600ms))
        EXPECT_LE(StationTable::Columns(line), 80) << line;
}

// Every line of the line form starts with its time, the header's too.
TEST(StationTerminalTest, EveryLineHasItsTime) {
    for (const auto form : {StationTable::Form::Lines, StationTable::Form::Quiet}) {
        station::StationInfo info = Info();
        info.job = "TVK-200 main 2.4";
        Bench bench(form, 80, false, {{"COM5", "/dev/ttyUSB0"}}, {}, info);
        bench.table.PrintHeader();
        bench.Unit(0, "failed", 1s);
        const std::vector<std::string> lines = Lines(bench.out.str());
        ASSERT_GE(lines.size(), 4u) << bench.out.str();
        EXPECT_EQ(lines[0], kTime + "job TVK-200 main 2.4");
        EXPECT_EQ(lines[1], kTime + "image /srv/images/TVK_2.1.bin: 3000 bytes, checksum E516, sha256 " +
                                std::string(64, 'c'));
        EXPECT_EQ(lines[2], kTime + "verify on, record units.jsonl");
        for (const std::string& line : lines) EXPECT_EQ(line.rfind(kTime, 0), 0u) << line;
    }
    Bench table(StationTable::Form::Table);
    table.table.PrintHeader();
    EXPECT_EQ(table.out.str(), "") << "the table shows the header itself";
}

}  // namespace
