// What a station puts on the operator's terminal beyond the live table's
// rows: the summary at the stop at the terminal's width and whole in a file,
// the lines above the table whole in the scrollback, the line form's header
// with its time, and texts from outside that cannot act on the terminal.
#include <gtest/gtest.h>

#include <QString>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "station/StationSummary.h"
#include "toolkit/TerminalText.h"
#include "station/terminal/StationTable.h"
#include "tests/StationBench.h"

namespace {

using namespace station::bench;
using station::terminal::StationTable;

const std::string kTime = "2026-12-17T09:33:20.000Z ";
const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";

// A line as the terminal's cells: one UTF-8 character each.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    for (const char c : line) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80 && !cells.empty())
            cells.back() += c;
        else
            cells.emplace_back(1, c);
    }
    return cells;
}

// The first four words of a line.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; words.size() < 4 && in >> word;) words.push_back(word);
    return words;
}

// Every figure ends in the column where its heading ends (they are right
// aligned), and every row is as wide as the header.
void ExpectAligned(const std::vector<std::string>& lines) {
    ASSERT_GE(lines.size(), 2u);
    const std::vector<std::string> header = Cells(lines[0]);
    ASSERT_EQ(lines[0].rfind("summary ", 0), 0u) << lines[0];
    std::vector<std::size_t> ends;  // the column after each heading
    for (const std::string head : {"units", "passed", "failed", "interrupted", "yield", "mean cycle", "units/hour"})
        if (const std::size_t at = lines[0].find(" " + std::string(head) + " "); at != std::string::npos)
            ends.push_back(at + 1 + std::string(head).size());
        else if (lines[0].size() >= head.size() + 1 && lines[0].substr(lines[0].size() - head.size() - 1) == " " + head)
            ends.push_back(lines[0].size());
    ASSERT_GE(ends.size(), 3u) << lines[0];
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::vector<std::string> row = Cells(lines[k]);
        EXPECT_EQ(row.size(), header.size()) << "\n" << lines[0] << "\n" << lines[k];
        for (std::size_t end : ends) {
            ASSERT_LE(end, row.size()) << lines[k];
            EXPECT_NE(row[end - 1], " ") << "a figure ends under its heading:\n" << lines[0] << "\n" << lines[k];
            if (end < row.size()) {
                EXPECT_EQ(row[end], " ") << lines[0] << "\n" << lines[k];
            }
        }
    }
}

// A job's station of three fixtures with long names: a label and a long
// port, no label, a label with a long by-id port.
struct LongNames : Bench {
    LongNames()
        : Bench(StationTable::Form::Lines, 80, false,
                {{"/tmp/ravezo1r-bench/fixture7", "/tmp/ravezo1r-bench/fixture7"},
                 {"COM6", "/dev/ttyUSB1"},
                 {kById, kById}},
                {"B1 left", "", "Prüfplatz rechts"}, JobInfo()) {
        Unit(0, "complete", 30s);
        Unit(0, "failed", 60s);
        Unit(1, "complete", 40s);
        Unit(2, "interrupted", 50s);
    }
    static station::StationInfo JobInfo() {
        station::StationInfo info = Info();
        info.job = "TVK-200 main 2.4";
        return info;
    }
    station::Summary Summary() const { return station::SummaryOf(model, t0 + 10min, {}, 0); }
};

// On a terminal the summary fits its width as the live table does: its
// columns give way and a long name keeps its label and the end of its port
// (or the end of its label); not on a terminal nothing is cut. Its figures
// stay under their headings either way.
TEST(StationTerminalTest, TheSummaryFitsTheTerminalAndStaysAligned) {
    const LongNames bench;
    const station::Summary summary = bench.Summary();
    const struct {
        int columns;
        bool rate, cycle, interrupted;
        std::string left, right;  // the names of the first and the third fixture
    } widths[] = {
        {0, true, true, true, "B1 left (/tmp/ravezo1r-bench/fixture7)", "Prüfplatz rechts (" + kById + ")"},
        {132, true, true, true, "B1 left (/tmp/ravezo1r-bench/fixture7)",
         "Prüfplatz rechts (\xE2\x80\xA6l/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0)"},
        {80, true, true, true, "B1 left (\xE2\x80\xA6ixture7)", "Prüfplatz rechts"},
        {60, false, false, true, "B1 left (\xE2\x80\xA6/fixture7)", "Prüfplatz rechts"},
        {40, false, false, false, "B1 left", "\xE2\x80\xA6latz rechts"},
    };
    for (const auto& w : widths) {
        SCOPED_TRACE(w.columns);
        std::vector<std::string> lines = Lines(station::SummaryTable(summary, w.columns));
        ASSERT_EQ(lines.size(), 6u) << station::SummaryTable(summary, w.columns);
        EXPECT_EQ(lines[0], "job TVK-200 main 2.4");
        lines.erase(lines.begin());
        for (const std::string& line : lines)
            EXPECT_LE(StationTable::Columns(line), w.columns > 0 ? w.columns : 1 << 16) << line;
        ExpectAligned(lines);
        EXPECT_EQ(lines[0].find("units/hour") != std::string::npos, w.rate) << lines[0];
        EXPECT_EQ(lines[0].find("mean cycle") != std::string::npos, w.cycle) << lines[0];
        EXPECT_EQ(lines[0].find("interrupted") != std::string::npos, w.interrupted) << lines[0];
        for (const std::string head : {"units ", "passed", "failed"}) EXPECT_NE(lines[0].find(head), std::string::npos);
        EXPECT_EQ(lines[1].rfind(w.left + "  ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind("COM6 ", 0), 0u) << lines[2];
        EXPECT_EQ(lines[3].rfind(w.right + "  ", 0), 0u) << lines[3];
        EXPECT_EQ(Words(lines[4]), (std::vector<std::string>{"total", "3", "2", "1"})) << lines[4];
    }
}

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

// The README's summary, of a station of four fixtures stopped by SIGHUP, is
// what the station prints: whole, and at 80 columns.
TEST(StationTerminalTest, TheReadmesSummaryIsWhatTheStationPrints) {
    station::Summary summary;
    const auto figures = [](int units, int passed, int interrupted, double cycleSeconds) {
        station::Figures f;
        f.units = units;
        f.passed = passed;
        f.failed = units - passed;
        f.interrupted = interrupted;
        f.seconds = 82.823;
        f.cycleSeconds = cycleSeconds;
        return f;
    };
    for (const char* port : {"COM5", "COM6", "COM7"}) summary.fixtures.push_back({port, "", figures(2, 2, 1, 76.128)});
    summary.fixtures.push_back({"COM8", "", figures(1, 0, 0, 36.2)});
    summary.total = figures(7, 6, 3, 264.621);

    std::ifstream file(README);
    std::stringstream readme;
    readme << file.rdbuf();
    // An example: the indented lines from the one that starts with `first`.
    const auto example = [&](const std::string& first) {
        std::string text;
        const std::size_t start = readme.str().find("\n    " + first);
        for (const std::string& line : Lines(readme.str().substr(start + 1))) {
            if (line.rfind("    ", 0) != 0 || line.rfind("    exit", 0) == 0) break;
            text += line.substr(4) + "\n";
        }
        return text;
    };
    EXPECT_EQ(example("summary           units"), station::SummaryTable(summary));
    const std::string narrow = example("summary      units");
    EXPECT_EQ(Lines(narrow).size(), 2u) << narrow;
    EXPECT_EQ(station::SummaryTable(summary, 80).rfind(narrow, 0), 0u) << station::SummaryTable(summary, 80);
}

// What a terminal would act on is shown as an escape, each byte of it;
// text, a backslash and a space stay as they are, and a second pass changes
// nothing.
TEST(StationTerminalTest, ControlsAndBytesThatAreNotTextBecomeEscapes) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"Download Complete", "Download Complete"},
        {"Prüfplatz … 12 \xF0\x9F\x94\xA7", "Prüfplatz … 12 \xF0\x9F\x94\xA7"},
        {"a\\b c", "a\\b c"},
        {"reader \x1b[8m", "reader \\x1b[8m"},
        {"line\r\n", "line\\x0d\\x0a"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"tab\there \x7f", "tab\\there \\x7f"},
        {"csi \xC2\x9B" "31m, nel \xC2\x85", "csi \\xc2\\x9b31m, nel \\xc2\\x85"},  // C1 controls
        {"nbsp \xC2\xA0.", "nbsp \xC2\xA0."},                                   // just past them
        {"latin-1 \xE9t\xE9", "latin-1 \\xe9t\\xe9"},
        {"overlong \xC0\xAF", "overlong \\xc0\\xaf"},
        {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80"},
        {"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80"},
        {"cut short \xE2\x80", "cut short \\xe2\\x80"},
        {"\xFF\xFE", "\\xff\\xfe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toolkit::Printable(c.text), c.shown) << c.text;
        EXPECT_EQ(toolkit::Printable(c.shown), c.shown) << c.shown;
    }
}

// What is left of a terminal's output once the table's own sequences (its
// colours, going up over the table, clearing the screen) are taken out.
std::string WithoutOwnSequences(const std::string& out) {
    return std::regex_replace(out, std::regex("\x1b\\[(\\d+A\r\x1b\\[J|H\x1b\\[2J|3[123](;1)?m|0m)"), "");
}

// Bytes from outside (a reader's reply, a name, an error text, a line on a
// port's standard error) reach the terminal with every control shown as an
// escape: an ESC, a CR, a C1 control (U+009B alone is a CSI) and a byte that
// is not UTF-8, in the table, the lines, the quiet lines, the header and
// the summary. Only the table's own colours are escape sequences.
TEST(StationTerminalTest, TextsFromOutsideCannotActOnTheTerminal) {
    station::StationInfo info = Info();
    info.job = "line 3\x1b[8m";
    info.image.path = "/srv/TVK\x1b]0;owned\x07.bin";
    info.record = "units\r.jsonl";
    for (const auto form : {StationTable::Form::Table, StationTable::Form::Lines, StationTable::Form::Quiet}) {
        SCOPED_TRACE(static_cast<int>(form));
        Bench bench(form, 80, true, {{"COM5\x1b[2J", "/dev/tty\xC2\x9BUSB0"}, {"/tmp/fx\xFF", "/tmp/fx\xFF"}},
                    {"left\x1b[8m", ""}, info);
        bench.table.PrintHeader();
        bench.table.Tick(bench.t0);
        bench.Feed(0, R"({"event":"state","state":"downloading","step":"verify"})", 100ms);
        bench.Feed(0, R"({"event":"status","text":"reader \u001b[8m","red":true})", 200ms);
        bench.Feed(0, R"({"event":"result","result":"failed","step":"verify","status":"Checksum mismatch: reader \u001b[8m, image E516","run":1,"seconds":2.500,"blocks":12,"resends":0})",
                   300ms);
        bench.Feed(0, R"({"event":"state","state":"remove"})", 300ms);
        bench.Feed(1, R"j({"event":"state","state":"port-error","text":"Error \r(Error: 2) ","hints":["held by \u00c2\u009b31m (pid 7)","bad \u00e9 byte"]})j",
                   400ms);
        bench.table.OnErrorLine(1, "warning: \x1b]0;title\x07 \x7f\tdone");
        bench.table.Flush(bench.t0 + 2s);
        const station::Summary summary = station::SummaryOf(bench.model, bench.t0 + 1min, {}, 1);
        const std::string all = bench.out.str() + station::SummaryTable(summary, 80) + station::SummaryTable(summary);

        const std::string rest = WithoutOwnSequences(all);
        for (std::size_t i = 0; i < rest.size(); ++i) {
            const auto c = static_cast<unsigned char>(rest[i]);
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "byte " << static_cast<int>(c) << " at " << i << ":\n"
                                                               << rest;
        }
        const QString text = QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
        EXPECT_EQ(text.toUtf8().toStdString(), rest) << "valid UTF-8";
        for (const QChar c : text) EXPECT_FALSE(c.unicode() >= 0x80 && c.unicode() <= 0x9F) << "a C1 control";

        for (const std::string escaped :
             {"Error \\x0d(Error: 2) ", "held by \\xc2\\x9b31m (pid 7)", "bad \\xe9 byte",
              "warning: \\x1b]0;title\\x07 \\x7f\\tdone", "Checksum mismatch: reader \\x1b[8m, image E516",
              "[/tmp/fx\\xff]", "left\\x1b[8m (COM5\\x1b[2J)"})
            EXPECT_NE(all.find(escaped), std::string::npos) << escaped << " in\n" << all;
        if (form == StationTable::Form::Table) {
            const std::vector<std::string> lines = bench.table.Render(bench.t0 + 2s);
            for (const std::string& line : lines) EXPECT_LE(StationTable::Columns(line), 80) << line;
            EXPECT_EQ(lines[0].rfind("job line 3\\x1b[8m  image TVK\\x1b]0;owned\\x07.bin", 0), 0u) << lines[0];
            EXPECT_EQ(lines[1], "verify on  record units\\x0d.jsonl");
            EXPECT_EQ(lines[3].rfind("left\\x1b[8m /dev/tty\\xc2\\x9bUSB0 ", 0), 0u) << lines[3];
        } else {
            EXPECT_NE(all.find("Z job line 3\\x1b[8m\n"), std::string::npos) << all;
            EXPECT_NE(all.find("Z image /srv/TVK\\x1b]0;owned\\x07.bin: "), std::string::npos) << all;
            EXPECT_NE(all.find("Z verify on, record units\\x0d.jsonl\n"), std::string::npos) << all;
        }
    }
}

}  // namespace

namespace {

using station::bench::Bench;
using station::bench::Lines;
using station::terminal::StationTable;

// A terminal that takes no output: beyond the bound the lines are left out
// and counted, the table is not drawn again until the terminal takes what
// waits, and then the count is said once, before the next line.
TEST(StationTerminalTest, LinesATerminalDoesNotTakeAreCountedNotHeld) {
    for (const StationTable::Form form : {StationTable::Form::Lines, StationTable::Form::Table}) {
        SCOPED_TRACE(form == StationTable::Form::Lines ? "lines" : "table");
        Bench bench(form);
        std::size_t waiting = 0;
        bench.table.Backlog = [&] { return waiting; };
        bench.table.Flush(bench.t0);
        bench.out.str({});
        waiting = StationTable::kMostOutputWaiting + 1;
        for (int unit = 0; unit < 3; ++unit) bench.Unit(0, "failed", 1s * (unit + 1));
        bench.table.Tick(bench.t0 + 10s);
        EXPECT_EQ(bench.out.str(), "") << "nothing more while the terminal takes nothing";
        waiting = 0;
        bench.Feed(1, R"({"event":"status","text":"OK","red":false})");
        bench.Unit(1, "complete", 20s);
        const std::string text = bench.out.str();
        const std::string said = " line(s) left out while the terminal took no output";
        ASSERT_NE(text.find(said), std::string::npos) << text;
        EXPECT_EQ(text.find(said), text.rfind(said)) << "said once\n" << text;
        EXPECT_LT(text.find(said), text.find("result complete")) << text;
        EXPECT_NE(text.find("result complete"), std::string::npos) << text;
    }
}

}  // namespace
