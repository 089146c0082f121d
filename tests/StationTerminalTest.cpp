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
