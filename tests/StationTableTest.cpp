// What the station shows of its fixtures: the events a port's process sends
// the supervisor, the model made of them (states, counts, figures, the
// check-fixture warning), the log's lines when standard output is not a
// terminal, the live table at every width, and the summary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <regex>
#include <sstream>

#include "records/Outcome.h"
#include "station/StationModel.h"
#include "station/StationSummary.h"
#include "station/terminal/StationTable.h"
#include "tests/StationBench.h"

namespace {

using namespace std::chrono_literals;
using namespace station::bench;
using station::Clock;
using station::Notice;
using station::terminal::StationTable;

// Not a terminal: each line has its time and its fixture; the status lines
// as a single run prints them, progress once a tenth, and each unit's one
// result line with its step, reason and time.
TEST(StationTableTest, LinesHaveTheirTimeAndFixtureAndProgressByTenths) {
    Bench bench(StationTable::Form::Lines);
    bench.Feed(0, R"({"event":"state","state":"waiting"})");
    bench.Feed(0, R"({"event":"state","state":"downloading","step":"program"})");
    bench.Feed(0, R"({"event":"status","text":"Firmware downloading...","red":false})");
    for (int bytes : {256, 299, 300, 512, 2999, 3000})
        bench.Feed(0, R"({"event":"gauge","bytes":)" + std::to_string(bytes) +
                          R"(,"max":3000,"rate":1800.000,"left":1.400,"blocks":1,"resends":0})");
    bench.Feed(1, R"({"event":"error","text":"Read error (Error: 5) ","hints":["check the cable"]})");
    bench.Feed(1, R"({"event":"result","result":"error","step":"program","status":"Read error (Error: 5) ","run":1,"seconds":3.250,"blocks":2,"resends":0})");
    bench.Feed(0, R"({"event":"result","result":"complete","step":null,"status":"Download Complete","run":1,"seconds":2.000,"blocks":12,"resends":0})");

    const std::string time = "2026-12-17T09:33:20.000Z ";
    const std::vector<std::string> want{
        time + "[COM5] waiting for a unit",
        time + "[COM5] ok   Firmware downloading...",
        time + "[COM5] progress 10%",
        time + "[COM5] progress 90%",
        time + "[COM5] progress 100%",
        time + "[COM6] error: Read error (Error: 5) ",
        time + "[COM6] hint: check the cable",
        time + "[COM6] result error at program: Read error (Error: 5)  (3.2 s)",
        time + "[COM5] result complete (2.0 s)",
    };
    EXPECT_EQ(Lines(bench.out.str()), want);
}

// --quiet: the results, the errors and the warnings, nothing else.
TEST(StationTableTest, QuietKeepsResultsErrorsAndWarnings) {
    Bench bench(StationTable::Form::Quiet);
    bench.Feed(0, R"({"event":"state","state":"waiting"})");
    bench.Feed(0, R"({"event":"status","text":"OK","red":false})");
    bench.Feed(0, R"({"event":"gauge","bytes":3000,"max":3000,"rate":1,"left":0,"blocks":12,"resends":0})");
    bench.Feed(0, R"j({"event":"state","state":"port-error","text":"busy","hints":["held by minicom (pid 7)"]})j");
    for (int unit = 0; unit < 3; ++unit) bench.Unit(1, "failed", 1s * (unit + 1));
    std::vector<std::string> texts;
    for (const std::string& line : Lines(bench.out.str())) texts.push_back(line.substr(25));
    const std::vector<std::string> want{
        "[COM5] port error: busy",
        "[COM5] hint: held by minicom (pid 7)",
        "[COM6] result failed at program: TimeOut (2.5 s)",
        "[COM6] result failed at program: TimeOut (2.5 s)",
        "[COM6] result failed at program: TimeOut (2.5 s)",
        "[COM6] warning: check fixture: 3 failed units in a row",
    };
    EXPECT_EQ(texts, want);
}

// Three failed units in a row (errors count) raise the warning, on the row
// and as a line; a passed unit clears it, an interrupted one does not.
TEST(StationTableTest, ThreeFailuresInARowAskForTheFixtureToBeChecked) {
    Bench bench(StationTable::Form::Lines);
    const auto warned = [&] { return bench.model.Fixtures()[0].CheckFixture(); };
    bench.Unit(0, "failed", 1s);
    bench.Unit(0, "error", 2s);
    EXPECT_FALSE(warned());
    bench.Unit(0, "interrupted", 3s);
    EXPECT_FALSE(warned());
    bench.Unit(0, "failed", 4s);
    EXPECT_TRUE(warned());
    EXPECT_NE(bench.out.str().find("[COM5] warning: check fixture: 3 failed units in a row\n"), std::string::npos)
        << bench.out.str();
    bool onRow = false;
    for (const std::string& line : bench.table.Render(bench.t0 + 5s)) onRow = onRow || line.find("CHECK FIXTURE") != std::string::npos;
    EXPECT_TRUE(onRow);
    bench.Unit(0, "failed", 5s);
    EXPECT_EQ(bench.out.str().find("warning", bench.out.str().find("warning") + 1), std::string::npos)
        << "warned once";
    bench.Unit(0, "complete", 6s);
    EXPECT_FALSE(warned());
    EXPECT_NE(bench.out.str().find("[COM5] fixture passed a unit again\n"), std::string::npos) << bench.out.str();
}

// A job's order and its figures in the record file follow the totals; a
// fixture locked out says so on its row with its failures' reasons, in
// place of the check-fixture warning.
TEST(StationTableTest, TheOrderAndTheJobsFiguresFollowTheTotalsAndALockOutSaysWhyOnItsRow) {
    Bench bench(StationTable::Form::Table);
    station::Figures before;
    before.units = 10, before.passed = 9, before.failed = 1;
    bench.model.SetHistory(before);
    bench.model.SetOrder(station::OrderFigures{500, 312});
    bench.Unit(1, "complete", 1s);
    for (int n = 0; n < 3; ++n) bench.Unit(0, "failed", 2s + n * 1s);
    bench.model.LockOut(0, {"blank-check: Error", "verify: Checksum mismatch"}, "2026-12-17T09:33:25.000Z");
    const std::vector<std::string> lines = bench.table.Render(bench.t0 + 6s);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "order 312 of 500  \xC2\xB7  job: units 14  passed 10  failed 4  yield 71.4 %");
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_NE(all.find("LOCKED OUT \xC2\xB7 blank-check: Error \xC2\xB7 verify: Checksum mismatch"), std::string::npos) << all;
    EXPECT_EQ(all.find("CHECK FIXTURE"), std::string::npos) << all;
    bench.model.SetOrder(station::OrderFigures{500, 500});
    EXPECT_EQ(bench.table.Render(bench.t0 + 7s).back().rfind("ORDER COMPLETE 500 of 500", 0), 0u);
}

// The table at each width: under 60 columns lines take its place; from 60
// on, no line is wider than the terminal, the columns give way in their
// order, and a long by-id path keeps its end.
TEST(StationTableTest, TheTableFitsEveryWidth) {
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    const struct {
        int columns;
        bool table;
        bool device, rate, bar;
    } widths[] = {
        {40, false, false, false, false}, {60, true, false, false, true}, {80, true, true, false, true},
        {132, true, true, true, true},    {200, true, true, true, true},
    };
    for (const auto& w : widths) {
        SCOPED_TRACE(w.columns);
        const StationTable::Form form = StationTable::FormFor(false, true, "xterm", w.columns);
        EXPECT_EQ(form == StationTable::Form::Table, w.table);
        if (!w.table) continue;
        Bench bench(form, w.columns, false, {{"COM5", byId}, {byId, byId}});
        bench.Feed(0, R"({"event":"state","state":"downloading","step":"program"})");
        bench.Feed(0, R"({"event":"gauge","bytes":1500,"max":3000,"rate":1890.000,"left":0.800,"blocks":6,"resends":0})");
        bench.Unit(1, "failed", 1s, "verify", "Checksum mismatch: reader E7E9, image E6F0");
        const std::vector<std::string> lines = bench.table.Render(bench.t0 + 2s);
        ASSERT_GE(lines.size(), 7u);
        for (const std::string& line : lines) EXPECT_LE(StationTable::Columns(line), w.columns) << line;
        const std::string& header = lines[2];
        EXPECT_EQ(header.find("DEVICE") != std::string::npos, w.device) << header;
        EXPECT_EQ(header.find("RATE") != std::string::npos, w.rate) << header;
        EXPECT_EQ(lines[3].find("[") != std::string::npos, w.bar) << lines[3];
        EXPECT_NE(lines[3].find("50%"), std::string::npos) << lines[3];
        EXPECT_NE(lines[4].find("port0"), std::string::npos) << "the end of a long name stays: " << lines[4];
        EXPECT_NE(lines[4].find("FAIL, remove unit"), std::string::npos) << lines[4];
        EXPECT_NE(lines[5].find("Checksum mismatch"), std::string::npos) << "the reason under its row";
        EXPECT_EQ(lines.back().rfind("units 1  passed 0  failed 1", 0), 0u) << lines.back();
    }
}

// Colour only when asked (a terminal without NO_COLOR), and always beside
// the words it colours.
TEST(StationTableTest, ColourNeverStandsAlone) {
    for (const bool color : {false, true}) {
        Bench bench(StationTable::Form::Table, 100, color);
        bench.Unit(0, "complete", 1s);
        bench.Unit(1, "failed", 1s);
        std::string all;
        for (const std::string& line : bench.table.Render(bench.t0 + 2s)) all += line + "\n";
        EXPECT_EQ(all.find("\x1b["), color ? all.find("\x1b[") : std::string::npos);
        EXPECT_EQ(all.find("\x1b[") != std::string::npos, color) << all;
        EXPECT_NE(all.find("PASS, remove unit"), std::string::npos) << all;
        EXPECT_NE(all.find("FAIL, remove unit"), std::string::npos) << all;
    }
}

// On a terminal: redrawn in place (cursor up over the lines drawn before),
// at most every 250 ms, and a line that matters goes above the table.
TEST(StationTableTest, TheTableIsRedrawnInPlace) {
    Bench bench(StationTable::Form::Table, 132);
    const auto t0 = bench.t0;
    bench.table.Tick(t0);
    const std::string first = bench.out.str();
    const std::size_t drawn = Lines(first).size();
    ASSERT_EQ(drawn, 6u) << first;  // header (2), column heads, two rows, totals
    EXPECT_EQ(first.find("\x1b["), std::string::npos);
    EXPECT_NE(first.find("COM6"), std::string::npos);
    bench.Feed(0, R"({"event":"state","state":"downloading","step":"program"})");
    bench.Feed(0, R"({"event":"gauge","bytes":1500,"max":3000,"rate":1890,"left":0.8,"blocks":6,"resends":0})");
    bench.table.Tick(t0 + 100ms);
    EXPECT_EQ(bench.out.str(), first) << "redrawn too soon";
    bench.table.Tick(t0 + 260ms);
    const std::string second = bench.out.str().substr(first.size());
    EXPECT_EQ(second.rfind("\x1b[6A\r\x1b[J", 0), 0u) << second;
    EXPECT_NE(second.find("[##########----------]  50%"), std::string::npos) << second;
    EXPECT_NE(second.find("1890 B/s"), std::string::npos) << second;
    bench.table.OnErrorLine(1, "error: gone");
    const std::string third = bench.out.str().substr(first.size() + second.size());
    EXPECT_TRUE(std::regex_match(third, std::regex("\x1b\\[6A\r\x1b\\[J\\d\\d:\\d\\d:\\d\\d \\[COM6\\] error: gone\n")))
        << third;
}

// A job's fixtures go by their labels: the row shows the label (the port's
// device beside it), a line the label and the port, the summary both; a
// fixture without one goes by its port. At 80 columns as at any other
// width, no line is wider than the terminal.
TEST(StationTableTest, AJobsFixturesGoByTheirLabels) {
    station::StationInfo info = Info();
    info.job = "TVK-200 main 2.4";
    const std::vector<std::pair<std::string, std::string>> ports{
        {"COM5", "/dev/ttyUSB0"}, {"COM6", "/dev/ttyUSB1"}, {"COM7", "/dev/ttyUSB2"}};
    const std::vector<std::string> labels{"left", "", "Prüfplatz rechts hinten 12"};
    Bench table(StationTable::Form::Table, 80, false, ports, labels, info);
    table.Unit(0, "complete", 1s);
    table.Unit(2, "failed", 1s);
    const std::vector<std::string> rows = table.table.Render(table.t0 + 2s);
    for (const std::string& line : rows) EXPECT_LE(StationTable::Columns(line), 80) << line;
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[0].rfind("job TVK-200 main 2.4  image TVK_2.1.bin", 0), 0u) << rows[0];
    EXPECT_EQ(rows[3].rfind("left             /dev/ttyUSB0 PASS, remove unit", 0), 0u) << rows[3];
    EXPECT_EQ(rows[4].rfind("COM6             /dev/ttyUSB1 ", 0), 0u) << rows[4];
    // Too long for the column: its end stays, as a long port's does.
    EXPECT_EQ(rows[5].rfind("\xE2\x80\xA6" "echts hinten 12 /dev/ttyUSB2 FAIL, remove unit", 0), 0u) << rows[5];
    table.table.OnErrorLine(0, "error: gone");
    EXPECT_NE(table.out.str().find(" [left] error: gone\n"), std::string::npos) << table.out.str();

    Bench lines(StationTable::Form::Lines, 80, false, ports, labels, info);
    lines.Unit(0, "complete", 1s);
    lines.Unit(1, "complete", 1s);
    EXPECT_NE(lines.out.str().find("Z [left (COM5)] result complete (2.5 s)\n"), std::string::npos) << lines.out.str();
    EXPECT_NE(lines.out.str().find("Z [COM6] result complete (2.5 s)\n"), std::string::npos) << lines.out.str();

    const station::Summary summary = station::SummaryOf(lines.model, lines.t0 + 1min, {}, 0);
    const auto text = Lines(station::SummaryTable(summary));
    ASSERT_EQ(text.size(), 6u) << station::SummaryTable(summary);
    EXPECT_EQ(text[0], "job TVK-200 main 2.4");
    // The names' column as wide as the longest name, "Prüfplatz rechts
    // hinten 12 (COM7)": its figures stay under the others.
    EXPECT_EQ(text[2].rfind("left (COM5)" + std::string(22, ' ') + "      1       1", 0), 0u) << text[2];
    EXPECT_EQ(text[3].rfind("COM6" + std::string(29, ' ') + "      1       1", 0), 0u) << text[3];
    EXPECT_EQ(text[4].rfind("Prüfplatz rechts hinten 12 (COM7)      0       0", 0), 0u) << text[4];
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(station::SummaryJsonLine(summary, "1.0", "bench"))).object();
    EXPECT_EQ(json["job"].toString(), "TVK-200 main 2.4");
    const QJsonArray fixtures = json["ports"].toArray();
    ASSERT_EQ(fixtures.size(), 3);
    EXPECT_EQ(fixtures[0].toObject()["label"].toString(), "left");
    EXPECT_EQ(fixtures[0].toObject()["port"].toString(), "COM5");
    EXPECT_FALSE(fixtures[1].toObject().contains("label"));
    EXPECT_EQ(fixtures[2].toObject()["label"].toString(), "Prüfplatz rechts hinten 12");
}

TEST(StationTableTest, BarsAndNamesThatDoNotFit) {
    EXPECT_EQ(StationTable::Bar(0, 3000, 10), "[----------]   0%");
    EXPECT_EQ(StationTable::Bar(3000, 3000, 10), "[##########] 100%");
    EXPECT_EQ(StationTable::Bar(2999, 3000, 10), "[#########-]  99%");
    EXPECT_EQ(StationTable::KeepEnd("/dev/serial/by-id/usb-FTDI_A1B2-if00", 12), "\xE2\x80\xA6"
                                                                                 "I_A1B2-if00");
    EXPECT_EQ(StationTable::KeepEnd("COM5", 12), "COM5");
    EXPECT_EQ(StationTable::Fit("Prüfplatz 12", 6), "Prüfp\xE2\x80\xA6");
    EXPECT_EQ(StationTable::Columns("\x1b[32mPASS\x1b[0m"), 4);
}

// A session worked by hand. Two fixtures over 30 minutes: COM5 passes units
// ending at 3, 6 and 9 minutes and fails one at 12; COM6 passes one at 10
// and has one interrupted at 20. Units: 5 (the interrupted download is
// none); yield 4 / 5; units per hour 5 / 0.5 h = 10, COM5's 8 and COM6's 2,
// which add up; mean cycles: COM5 12 min / 4 = 180 s, COM6 600 s.
TEST(StationTableTest, TheFiguresOfAScriptedSessionAddUp) {
    Bench bench(StationTable::Form::Lines);
    for (int minute : {3, 6, 9}) bench.Unit(0, "complete", std::chrono::minutes(minute));
    bench.Unit(0, "failed", 12min);
    bench.Unit(1, "complete", 10min);
    bench.Unit(1, "interrupted", 20min);
    const auto end = bench.t0 + 30min;

    const station::Figures total = bench.model.Totals(end);
    EXPECT_EQ(total.units, 5);
    EXPECT_EQ(total.passed, 4);
    EXPECT_EQ(total.failed, 1);
    EXPECT_EQ(total.interrupted, 1);
    EXPECT_DOUBLE_EQ(*total.Yield(), 0.8);
    EXPECT_DOUBLE_EQ(total.UnitsPerHour(), 10.0);
    EXPECT_DOUBLE_EQ(bench.model.FiguresOf(0, end).UnitsPerHour(), 8.0);
    EXPECT_DOUBLE_EQ(bench.model.FiguresOf(1, end).UnitsPerHour(), 2.0);
    EXPECT_DOUBLE_EQ(*bench.model.FiguresOf(0, end).MeanCycle(), 180.0);
    EXPECT_DOUBLE_EQ(*bench.model.FiguresOf(1, end).MeanCycle(), 600.0);

    const station::Summary summary =
        station::SummaryOf(bench.model, end, std::chrono::system_clock::time_point(std::chrono::hours(500000)), 1);
    const auto rows = Lines(station::SummaryTable(summary));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], "COM5                  4       3       1            0   75.0 %     180.0 s         8.0");
    EXPECT_EQ(rows[2], "COM6                  1       1       0            1  100.0 %     600.0 s         2.0");
    EXPECT_EQ(rows[3], "total                 5       4       1            1   80.0 %     264.0 s        10.0");

    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                         station::SummaryJsonLine(summary, "1.0", "bench")))
                                 .object();
    EXPECT_TRUE(json["summary"].toBool());
    EXPECT_EQ(json["units"].toInt(), 5);
    EXPECT_EQ(json["interrupted"].toInt(), 1);
    EXPECT_DOUBLE_EQ(json["yield"].toDouble(), 0.8);
    EXPECT_DOUBLE_EQ(json["units_per_hour"].toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(json["seconds"].toDouble(), 1800.0);
    EXPECT_EQ(json["exit"].toInt(), 1);
    EXPECT_EQ(json["image"].toString(), "/srv/images/TVK_2.1.bin");
    const QJsonArray ports = json["ports"].toArray();
    ASSERT_EQ(ports.size(), 2);
    EXPECT_DOUBLE_EQ(ports[0].toObject()["units_per_hour"].toDouble() + ports[1].toObject()["units_per_hour"].toDouble(),
                     json["units_per_hour"].toDouble());
    EXPECT_TRUE(ports[1].toObject()["yield"].isDouble());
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
