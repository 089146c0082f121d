// The station window as an operator sees it: the real window on the
// offscreen platform, its supervisor running the real program per port
// against in-process simulated readers, and what its tiles, header and
// buttons show through a unit's life, a port held at the start, three
// failures in a row and a stop with a download in flight.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QCheckBox>
#include <QLineEdit>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "station/wire/FixtureState.h"
#include "sim/ReaderSim.h"
#include "image/ImageIdentity.h"
#include "station/Job.h"
#include "station/Supervisor.h"
#include "station/window/ElidedLabel.h"
#include "station/window/ScanBar.h"
#include "station/window/FixtureTile.h"
#include "station/window/SetupPanel.h"
#include "station/window/StationWindow.h"
#include "station/window/TileGrid.h"
#include "tests/support/Observed.h"
#include "tests/support/RecordSchema.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"

namespace {

using namespace std::chrono_literals;
using station::window::FixtureTile;
using station::window::StationWindow;
using station::Tone;
using testsupport::ReadFile;

// Anything the station does through a real download at full speed comes
// well within this.
constexpr auto kUnitLimit = 60s;

std::string Str(const QString& text) { return text.toStdString(); }

int Programs(const sim::ReaderSim& reader) {
    int n = 0;
    for (const sim::Exchange& e : reader.Exchanges()) n += e.request == sim::Request::Program;
    return n;
}

struct RecordCounts {
    int complete = 0, failed = 0, error = 0, interrupted = 0;
    QJsonObject summary;
};

RecordCounts CountRecords(const std::string& path) {
    RecordCounts counts;
    for (const QJsonObject& r : testsupport::JsonLines(ReadFile(path))) {
        if (r["summary"].toBool()) counts.summary = r;
        const QString result = r["result"].toString();
        counts.complete += result == "complete";
        counts.failed += result == "failed";
        counts.error += result == "error";
        counts.interrupted += result == "interrupted";
    }
    return counts;
}

class StationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::App();
        window = std::make_unique<StationWindow>();
        window->SetProgram(RAVEZO1R);
        window->SetSummaryStream(summary);
        window->ShowError = [this](const std::string& text) { errors.push_back(text); };
        window->ConfirmInterrupt = [] { return true; };
        window->resize(1024, 768);
        window->show();
    }
    void TearDown() override {
        // A station still running is stopped at once, its processes reaped.
        if (window->Running()) {
            window->Interrupt(SIGTERM);
            testsupport::RunUntil([&] { return window->ExitCode().has_value(); }, 20s);
        }
        window.reset();
    }

    std::string Link(int n) const { return dir.At("fixture") + std::to_string(n); }
    std::unique_ptr<sim::ReaderSim> Plug(int n) const {
        auto reader = std::make_unique<sim::ReaderSim>();
        reader->Link(Link(n));
        return reader;
    }
    bool Open(std::vector<int> fixtures, std::vector<std::string> labels = {}) {
        station::window::StationSetup setup;
        setup.options.file = image;
        setup.options.record = record;
        setup.options.verify = true;
        for (int n : fixtures) setup.options.ports.push_back(Link(n));
        setup.options.port = setup.options.ports.front();
        setup.labels = std::move(labels);
        return window->Open(setup);
    }
    FixtureTile& Tile(std::size_t index) const { return *window->Tiles()->Tiles().at(index); }
    std::string Word(std::size_t index) const { return Str(Tile(index).StateWord()->text()); }
    std::string Instruction(std::size_t index) const {
        return Tile(index).Instruction()->isVisible() ? Str(Tile(index).Instruction()->text()) : "";
    }
    const station::Fixture& Model(std::size_t index) const {
        return window->Station()->Model().Fixtures().at(index);
    }
    bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = kUnitLimit) {
        return testsupport::RunUntil(done, limit);
    }
    std::string Shown(std::size_t index) const {
        return Word(index) + " | " + Instruction(index) + " | " + Str(Tile(index).Detail()->text()) + " | " +
               Str(Tile(index).Counts()->text());
    }

    testsupport::TempDir dir;
    const std::vector<std::uint8_t> bytes = testsupport::Pattern(3000, 5);
    std::string image = dir.Write("TVK_window.bin", bytes);
    std::string record = dir.At("units.jsonl");
    std::ostringstream summary;
    std::vector<std::string> errors;
    std::unique_ptr<StationWindow> window;
};

// A passing unit and a failing one side by side: each tile goes through its
// states, PASS and FAIL (with the step and the reason) stay after the unit
// has left and until the next one starts, and the totals, the summary and
// the record file say the same.
TEST_F(StationWindowTest, PassAndFailGoThroughTheirStatesAndStayUntilTheNextUnit) {
    auto good = Plug(1), bad = Plug(2);
    good->SetBlock(3, testsupport::Late(3s));  // long enough in the programming step to be seen there
    bad->Set(sim::Request::Block, [] {
        sim::Behaviour wrong;
        wrong.storeWrong = true;
        return wrong;
    }());
    ASSERT_TRUE(Open({1, 2}, {"Left", ""}));
    EXPECT_EQ(Str(Tile(0).Name()->FullText()), "Left");
    EXPECT_EQ(Str(Tile(0).Device()->FullText()), Link(1));
    EXPECT_EQ(Str(Tile(1).Name()->FullText()), Link(1 + 1));
    EXPECT_EQ(Word(0), "READY");
    EXPECT_TRUE(window->StartButton()->isEnabled());
    EXPECT_FALSE(window->StopButton()->isEnabled());
    EXPECT_NE(Str(window->ImageLine()->text()).find("TVK_window.bin   3000 bytes"), std::string::npos);
    EXPECT_NE(Str(window->ImageLine()->text()).find("verify on"), std::string::npos);

    window->StartButton()->click();
    EXPECT_FALSE(window->StartButton()->isEnabled());
    ASSERT_TRUE(Until([&] { return Word(0) == "PROGRAMMING"; })) << Shown(0);
    EXPECT_TRUE(Tile(0).Gauge()->isVisible());
    EXPECT_TRUE(Tile(0).Gauge()->isTextVisible());
    EXPECT_EQ(Tile(0).CurrentTone(), Tone::Busy);
    EXPECT_EQ(Str(Tile(0).Symbol()->text()), "\xE2\x96\xB6");

    // The result comes first, what the fixture does next (remove the unit) a moment later.
    ASSERT_TRUE(Until([&] {
        return Word(0) == "PASS" && Word(1) == "FAIL" && Instruction(0) == "REMOVE THE UNIT" &&
               Instruction(1) == "REMOVE THE UNIT";
    })) << Shown(0) << "\n" << Shown(1);
    EXPECT_EQ(Tile(0).CurrentTone(), Tone::Pass);
    EXPECT_EQ(Str(Tile(0).Symbol()->text()), "\xE2\x9C\x94");
    EXPECT_FALSE(Tile(0).Gauge()->isVisible());
    EXPECT_EQ(Tile(1).CurrentTone(), Tone::Fail);
    EXPECT_EQ(Str(Tile(1).Symbol()->text()), "\xE2\x9C\x96");
    const std::string reason = Str(Tile(1).Detail()->text());
    EXPECT_EQ(reason.rfind("verify: Checksum mismatch: reader ", 0), 0u) << reason;
    EXPECT_EQ(Str(Tile(1).Detail()->toolTip()), reason);
    EXPECT_NE(Str(Tile(1).Counts()->text()).find("passed 0  failed 1  last "), std::string::npos);

    // Both units leave by going quiet: the results stay while the fixtures
    // wait for the next unit.
    good->Set(sim::Request::Probe, testsupport::Silence());
    bad->Set(sim::Request::Probe, testsupport::Silence());
    ASSERT_TRUE(Until([&] { return Instruction(0) == "WAITING FOR UNIT" && Instruction(1) == "WAITING FOR UNIT"; }))
        << Shown(0) << "\n" << Shown(1);
    EXPECT_EQ(Word(0), "PASS");
    EXPECT_EQ(Word(1), "FAIL");
    EXPECT_EQ(Str(window->Totals()->text()).rfind("units 2    passed 1    failed 1    yield 50.0 %", 0), 0u)
        << Str(window->Totals()->text());

    // A fresh unit on the failing fixture: its FAIL goes as it starts.
    bad->NewUnit();
    bad->Set(sim::Request::Probe, sim::Behaviour{});
    bad->SetBlock(3, testsupport::Late(3s));
    ASSERT_TRUE(Until([&] { return Model(1).InFlight(); })) << Shown(1);
    ASSERT_TRUE(Until([&] { return Word(1) != "FAIL"; }, testsupport::kEventLimit)) << Shown(1);
    ASSERT_TRUE(Until([&] { return Word(1) == "FAIL" && Model(1).failed == 2; })) << Shown(1);

    window->StopButton()->click();
    ASSERT_TRUE(Until([&] { return window->ExitCode().has_value(); }, 30s)) << Shown(0);
    EXPECT_EQ(*window->ExitCode(), 1);
    const RecordCounts counts = CountRecords(record);
    EXPECT_EQ(counts.complete, 1);
    EXPECT_EQ(counts.failed + counts.error, 2);
    EXPECT_EQ(counts.summary["units"].toInt(), 3);
    EXPECT_EQ(counts.summary["passed"].toInt(), 1);
    EXPECT_EQ(counts.summary["failed"].toInt(), 2);
    EXPECT_EQ(Str(window->Totals()->text()).rfind("units 3    passed 1    failed 2    yield 33.3 %", 0), 0u)
        << Str(window->Totals()->text());
    // Looked at later, the header's figures are the summary's: one clock.
    testsupport::RunFor(1500ms);
    std::smatch total;
    const std::string printed = summary.str();
    ASSERT_TRUE(std::regex_search(printed, total, std::regex("\ntotal .* ([0-9]+\\.[0-9]) *\n"))) << printed;
    EXPECT_NE(Str(window->Totals()->text()).find(total[1].str() + " units/h"), std::string::npos)
        << Str(window->Totals()->text()) << "\n" << printed;
    // The names' column is as wide as the longest name: the figures line up.
    EXPECT_TRUE(std::regex_search(summary.str(), std::regex("\ntotal {2,}3 {2,}1 {2,}2 {2,}0 {2,}33\\.3 %")))
        << summary.str();
}

// What the header shows is what the next unit gets: an image replaced after
// Stop is read again at Start and checked, the header follows it, and the
// units of that run get its bytes, their records saying so.
TEST_F(StationWindowTest, TheHeaderFollowsTheImageReadAgainAtStart) {
    auto reader = Plug(1);
    ASSERT_TRUE(Open({1}));
    window->StartButton()->click();
    ASSERT_TRUE(Until([&] { return Instruction(0) == "REMOVE THE UNIT"; })) << Shown(0);
    window->StopButton()->click();
    ASSERT_TRUE(Until([&] { return window->ExitCode().has_value(); }, 30s)) << Shown(0);
    const std::vector<std::uint8_t> next = testsupport::Pattern(2000, 8);
    const std::string replacement = dir.Write("TVK_next.bin", next);
    ASSERT_EQ(::rename(replacement.c_str(), image.c_str()), 0);
    reader->NewUnit();
    window->StartButton()->click();
    const std::string sha256 = image::ImageIdentity::Of(next, image).sha256;
    EXPECT_NE(Str(window->ImageLine()->toolTip()).find(sha256), std::string::npos) << Str(window->ImageLine()->toolTip());
    ASSERT_TRUE(Until([&] { return CountRecords(record).complete == 2; })) << Shown(0);
    EXPECT_TRUE(reader->Memory() == next);
    const std::vector<QJsonObject> lines = testsupport::JsonLines(ReadFile(record));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["sha256"].toString().toStdString(), sha256);
}

// A port that another program holds when the station starts: PORT ERROR
// with the holder named, then the fixture takes its unit once the port is
// free.
TEST_F(StationWindowTest, APortHeldAtTheStartIsAPortErrorUntilItIsFree) {
    auto reader = Plug(1);
    std::unique_ptr<testsupport::Child> holder = testsupport::SpawnHolder(reader->SlavePath(), "minicom");
    ASSERT_TRUE(holder);
    ASSERT_TRUE(Open({1}));
    window->StartButton()->click();
    ASSERT_TRUE(Until([&] { return Word(0) == "PORT ERROR"; })) << Shown(0);
    EXPECT_EQ(Tile(0).CurrentTone(), Tone::Problem);
    EXPECT_EQ(Str(Tile(0).Symbol()->text()), "\xE2\x9A\xA0");
    const std::string detail = Str(Tile(0).Detail()->text());
    EXPECT_NE(detail.find("Error accessing specified device"), std::string::npos) << detail;
    EXPECT_NE(detail.find("minicom (pid "), std::string::npos) << detail;
    holder.reset();
    ASSERT_TRUE(Until([&] { return Word(0) == "PASS"; })) << Shown(0);
    EXPECT_TRUE(reader->Memory() == bytes);
}

// Three failed units in a row raise the CHECK FIXTURE banner over the
// state; it stays while the fixture keeps failing. Each unit is unplugged
// with its device: FAIL stays, its reason and "no device yet" under it.
TEST_F(StationWindowTest, ThreeFailuresInARowRaiseTheCheckFixtureBanner) {
    auto reader = Plug(1);
    sim::Behaviour wrong;
    wrong.storeWrong = true;
    reader->Set(sim::Request::Block, wrong);
    ASSERT_TRUE(Open({1}));
    window->StartButton()->click();
    for (int unit = 1; unit <= station::kFailuresToCheck; ++unit) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        // The tile's own count, so that its word and banner are of this unit.
        const std::string counted = "passed 0  failed " + std::to_string(unit) + "  last ";
        ASSERT_TRUE(Until([&] { return Word(0) == "FAIL" && Str(Tile(0).Counts()->text()).rfind(counted, 0) == 0; }))
            << Shown(0);
        EXPECT_EQ(Tile(0).Banner()->isVisible(), unit >= station::kFailuresToCheck);
        if (unit == station::kFailuresToCheck) break;
        // Swapped: unplugged (its link goes with the line, as an adapter's
        // node does), and a fresh unit plugged in once the fixture saw it go.
        reader->HangUp();
        // Its device gone with it: no error, the fixture waits for a unit,
        // and says so under the FAIL that stays with its reason.
        ASSERT_TRUE(Until([&] { return Model(0).state == station::wire::FixtureState::Waiting && !Model(0).note.empty(); }))
            << Shown(0);
        ASSERT_TRUE(Until([&] { return Instruction(0) == "WAITING FOR UNIT"; }, testsupport::kEventLimit)) << Shown(0);
        EXPECT_EQ(Word(0), "FAIL");
        EXPECT_EQ(Tile(0).CurrentTone(), Tone::Fail);
        EXPECT_NE(Str(Tile(0).Detail()->text()).find("verify: Checksum mismatch"), std::string::npos) << Shown(0);
        EXPECT_NE(Str(Tile(0).Detail()->text()).find("no device yet"), std::string::npos) << Shown(0);
        reader->NewUnit();
        reader->Replug();
    }
    EXPECT_NE(Str(Tile(0).Banner()->text()).find("CHECK FIXTURE"), std::string::npos);
    EXPECT_EQ(Word(0), "FAIL");
}

// Stop with a download in flight: the fixture says "stopping", takes no new
// unit and its download ends as it would have; a second Stop, or closing
// the window and confirming, interrupts it, and the record says so.
TEST_F(StationWindowTest, StopLetsTheDownloadInFlightFinishAndASecondStopOrACloseInterruptsIt) {
    const struct {
        int stops;
        bool close;
        int exitCode;
    } cases[] = {{1, false, 0}, {2, false, 128 + SIGINT}, {0, true, 128 + SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stops) + " stop(s)" + (c.close ? ", closed" : ""));
        std::remove(record.c_str());
        auto reader = Plug(1);
        reader->SetBlock(3, testsupport::Late(4s));
        ASSERT_TRUE(Open({1}));
        window->show();
        std::optional<int> closed;
        const QMetaObject::Connection watch =
            QObject::connect(window.get(), &StationWindow::Closed, [&](int code) { closed = code; });
        window->StartButton()->click();
        ASSERT_TRUE(Until([&] { return Model(0).InFlight() && Model(0).step == sequence::Step::Program; }))
            << Shown(0);
        for (int k = 0; k < c.stops; ++k) window->StopButton()->click();
        if (c.close) window->close();
        const bool finishes = c.stops == 1;
        if (finishes) {
            ASSERT_TRUE(Until([&] { return Instruction(0) == "stopping"; }, testsupport::kEventLimit)) << Shown(0);
            EXPECT_TRUE(window->Running());
        }
        ASSERT_TRUE(Until([&] { return window->ExitCode().has_value(); }, 30s)) << Shown(0);
        EXPECT_EQ(*window->ExitCode(), c.exitCode);
        const std::string lines = ReadFile(record);
        const RecordCounts counts = CountRecords(record);
        EXPECT_EQ(counts.complete, finishes ? 1 : 0) << lines;
        EXPECT_EQ(counts.interrupted, finishes ? 0 : 1) << lines;
        EXPECT_EQ(counts.summary["units"].toInt(), finishes ? 1 : 0) << lines;
        EXPECT_EQ(counts.summary["interrupted"].toInt(), finishes ? 0 : 1) << lines;
        EXPECT_EQ(Programs(*reader), 1) << "no second unit after the stop";
        EXPECT_EQ(Word(0), finishes ? "PASS" : "INTERRUPTED");
        if (c.close) {
            EXPECT_EQ(closed, c.exitCode);
            EXPECT_FALSE(window->isVisible());
        } else {
            EXPECT_FALSE(closed);
            EXPECT_TRUE(window->StartButton()->isEnabled());
        }
        QObject::disconnect(watch);
    }
}

// A job whose image is not the one it names (another SHA-256) is refused
// before anything runs: the error box, and no Start. Its settings, when it
// is the job's image, are what the header shows.
TEST_F(StationWindowTest, AJobIsShownAsPreparedAndRefusedWhenItsImageDiffers) {
    auto reader = Plug(1);
    const struct {
        bool rightImage;
    } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rightImage ? "the job's image" : "another image");
        errors.clear();
        station::Job job;
        job.name = "TVK-200 main 2.4";
        job.image = "TVK_window.bin";
        job.sha256 = c.rightImage ? image::ImageIdentity::Of(bytes, image).sha256 : std::string(64, '0');
        job.verify = false;
        job.record = "units.jsonl";
        job.fixtures = {{Link(1), "left"}};
        std::string problem;
        const std::string path = dir.At("line3.json");
        ASSERT_TRUE(station::WriteJob(job, path, problem)) << problem;
        const std::optional<station::Job> read = station::ReadJob(path, problem);
        ASSERT_TRUE(read) << problem;
        EXPECT_EQ(window->Open({station::StationOptions(*read), read->name, station::Labels(*read), {}, {}}), c.rightImage);
        EXPECT_EQ(window->StartButton()->isEnabled(), c.rightImage);
        if (c.rightImage) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(Str(window->Title()->text()), "TVK-200 main 2.4");
            const std::string line = Str(window->ImageLine()->text());
            EXPECT_NE(line.find("verify off   record " + dir.At("units.jsonl")), std::string::npos) << line;
            EXPECT_EQ(Str(Tile(0).Name()->FullText()), "left");
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("sha256"), std::string::npos) << errors[0];
            EXPECT_NE(Str(window->StatusLine()->text()).find("sha256"), std::string::npos);
        }
    }
    testsupport::RunFor(300ms);
    EXPECT_TRUE(reader->Exchanges().empty()) << "nothing is sent before Start";
}

// Without a job: the setup panel lists the COM names with what each
// reaches, and what the engineer picks there is saved as a job that reads
// back the same, and runs when Start is pressed.
TEST_F(StationWindowTest, TheSetupPanelSavesAJobAndStartsTheStation) {
    auto reader = Plug(1);
    testsupport::ScopedEnv mapped("RAVEZO1R_COM5", Link(1));
    window->ShowSetupPanel(true);
    station::window::SetupPanel& panel = *window->Panel();
    QTableWidget& ports = *panel.Ports();
    ASSERT_GE(ports.rowCount(), 16);
    int com5 = -1;
    for (int row = 0; row < ports.rowCount(); ++row)
        if (ports.item(row, station::window::SetupPanel::kPort)->text() == "COM5") com5 = row;
    ASSERT_EQ(com5, 4);
    const std::string reaches = Str(ports.item(com5, station::window::SetupPanel::kReaches)->text());
    EXPECT_EQ(reaches.rfind(Link(1) + " (mapped): pseudo-terminal", 0), 0u) << reaches;

    window->StartButton()->click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "choose the image");
    EXPECT_FALSE(window->Running());

    panel.Name()->setText("TVK-200 bench 3");
    panel.Image()->setText(QString::fromStdString(image));
    panel.Verify()->setChecked(false);
    panel.Record()->setText(QString::fromStdString(record));
    ports.item(com5, station::window::SetupPanel::kUse)->setCheckState(Qt::Checked);
    ports.item(com5, station::window::SetupPanel::kLabel)->setText("left");
    std::string problem;
    const std::string path = dir.At("bench3.json");
    ASSERT_TRUE(panel.SaveJob(path, problem)) << problem;
    const std::optional<station::Job> job = station::ReadJob(path, problem);
    ASSERT_TRUE(job) << problem;
    EXPECT_EQ(job->name, "TVK-200 bench 3");
    EXPECT_EQ(job->image, image);
    EXPECT_EQ(job->sha256, image::ImageIdentity::Of(bytes, image).sha256);
    EXPECT_FALSE(job->verify);
    EXPECT_EQ(job->record, record);
    ASSERT_EQ(job->fixtures.size(), 1u);
    // Saved as the device COM5 reaches now, not as the name, which means
    // whatever RAVEZO1R_COM5 says where the job is run.
    EXPECT_EQ(job->fixtures[0].port, Link(1));
    EXPECT_EQ(job->fixtures[0].label, "left");

    window->StartButton()->click();
    ASSERT_TRUE(window->Running()) << (errors.size() > 1 ? errors.back() : "");
    EXPECT_EQ(Str(window->Title()->text()), "TVK-200 bench 3");
    EXPECT_EQ(Str(Tile(0).Name()->FullText()), "left");
    ASSERT_TRUE(Until([&] { return Word(0) == "PASS"; })) << Shown(0);
    window->StopButton()->click();
    ASSERT_TRUE(Until([&] { return window->ExitCode().has_value(); }, 30s)) << Shown(0);
    EXPECT_EQ(*window->ExitCode(), 0);
    EXPECT_EQ(CountRecords(record).complete, 1);
    EXPECT_TRUE(reader->Memory() == bytes);
}

// The window as its own process: it opens ready for Start and sends nothing
// before it; a signal then closes it as it stops a station (128 + n), and
// without a display it says so and exits 2.
TEST_F(StationWindowTest, TheWindowsProcessWaitsForStartAndEndsOnASignal) {
    auto reader = Plug(1);
    const auto launch = [&](std::map<std::string, std::optional<std::string>> env) {
        testsupport::Launch l;
        l.program = RAVEZO1R;
        l.args = {"--station", "--window", "--port", Link(1), "--file", image};
        l.inheritEnvironment = false;
        l.env = {{"HOME", dir.Path()}, {"TMPDIR", dir.Path()}, {"PATH", "/usr/bin:/bin"}};
        l.env.insert(env.begin(), env.end());
        l.output = dir.At("window.out");
        return l;
    };
    testsupport::Program shown(launch({{"QT_QPA_PLATFORM", "offscreen"}}));
    // Up once it catches the signal (a slow start, under the sanitizers, may
    // take longer than any fixed wait); then long enough for a station that
    // started by itself to have probed.
    ASSERT_TRUE(testsupport::PollUntil([&] { return shown.Catches(SIGTERM); }, 20s)) << ReadFile(dir.At("window.out"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(reader->Exchanges().empty()) << "nothing is sent before Start";
    shown.Signal(SIGTERM);
    EXPECT_EQ(shown.Wait(20s), 128 + SIGTERM) << ReadFile(dir.At("window.out"));

    testsupport::Program headless(launch({}));
    EXPECT_EQ(headless.Wait(20s), 2);
    EXPECT_NE(ReadFile(dir.At("window.out")).find("no display"), std::string::npos) << ReadFile(dir.At("window.out"));
}

// A station whose units are named by a scan: the tile of the unit that has
// waited longest says the next scan is its own, a scan goes there, one made
// while no unit waits is kept in the header until Clear, and a job run by a
// named operator asks for the name at Start.
TEST_F(StationWindowTest, ScansGoToTheUnitThatWaitedLongestAndTheOperatorIsAskedAtStart) {
    station::window::StationSetup setup;
    setup.options.file = image;
    setup.options.record = record;
    setup.options.ports = {Link(1), Link(2)};
    setup.options.port = Link(1);
    setup.options.unitId = records::UnitIdSource::Scan;
    setup.options.operatorRequired = true;
    setup.labels = {"A1", "A2"};
    ASSERT_TRUE(window->Open(setup));
    int asked = 0;
    window->AskOperator = [&]() -> std::optional<QString> {
        return ++asked == 1 ? std::nullopt : std::optional<QString>("Ana");
    };
    window->StartButton()->click();
    EXPECT_FALSE(window->Running()) << "no operator, no start";
    window->StartButton()->click();
    ASSERT_TRUE(window->Running());
    ASSERT_TRUE(window->Scans()->isVisible());

    station::window::ScanBar& scans = *window->Scans();
    const auto scan = [&](const char* text) {
        scans.Field()->setText(text);
        emit scans.Field()->returnPressed();  // as the scanner's Enter
    };
    scan("SN-9");
    EXPECT_NE(Str(window->Scans()->Answer()->text()).find("kept for the next unit"), std::string::npos);
    EXPECT_TRUE(scans.ClearButton()->isEnabled());
    scans.ClearButton()->click();
    EXPECT_FALSE(scans.ClearButton()->isEnabled());

    auto second = Plug(2);
    ASSERT_TRUE(Until([&] { return Word(1) == "SCAN UNIT"; })) << Shown(1);
    auto first = Plug(1);
    ASSERT_TRUE(Until([&] { return Word(0) == "SCAN UNIT"; })) << Shown(0);
    EXPECT_EQ(Instruction(1), "scan \xE2\x86\x92 A2") << Shown(1);
    EXPECT_EQ(Instruction(0), "") << Shown(0);
    scan("SN-1");
    EXPECT_EQ(Str(window->Scans()->Answer()->text()), "SN-1 \xE2\x86\x92 A2");
    ASSERT_TRUE(Until([&] { return Instruction(0) == "scan \xE2\x86\x92 A1"; })) << Shown(0);
    scan("SN-2");
    ASSERT_TRUE(Until([&] { return Word(0) == "PASS" && Word(1) == "PASS"; })) << Shown(0) << "\n" << Shown(1);
    EXPECT_EQ(Model(0).unit, "SN-2");
    EXPECT_EQ(Model(1).unit, "SN-1");
    window->StopButton()->click();
    ASSERT_TRUE(Until([&] { return window->ExitCode().has_value(); }));
    int withOperator = 0;
    for (const QJsonObject& line : testsupport::JsonLines(testsupport::ReadFile(record)))
        withOperator += line["operator"].toString() == "Ana";
    EXPECT_EQ(withOperator, 3) << "two units and the summary";
    EXPECT_EQ(testsupport::RecordProblems(record), "");
}

}  // namespace
