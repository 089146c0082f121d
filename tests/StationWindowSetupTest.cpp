// The setup panel: an image that "Load File" refuses is refused before a
// byte of it is read, with the reason in the panel; "Save job…" writes a
// file that "Open job…" lists and says where; and a ticked fixture is
// saved as the device its COM name reaches when the job is saved, which
// the panel shows beforehand with the image's checksum and SHA-256.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QTableWidget>
#include <filesystem>

#include "image/Image.h"
#include "image/ImageIdentity.h"
#include "serial/PortName.h"
#include "station/Job.h"
#include "station/window/SetupPanel.h"
#include "tests/StationWindowFixture.h"

namespace stationwindowtest {
namespace {

using station::window::SetupPanel;

class SetupTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window->ShowSetupPanel(true);
    }
    void TearDown() override {
        WindowTest::TearDown();
        serial::SetDeviceDirectory("");
    }
    SetupPanel& Panel() const { return *window->Panel(); }
    int Row(const std::string& port) const {
        QTableWidget& ports = *Panel().Ports();
        for (int row = 0; row < ports.rowCount(); ++row)
            if (Str(ports.item(row, SetupPanel::kPort)->text()) == port) return row;
        return -1;
    }
    QTableWidgetItem* Cell(const std::string& port, SetupPanel::Column column) const {
        return Panel().Ports()->item(Row(port), column);
    }
    // The panel filled in with COM5 on a reader; the image `image`.
    void FillIn(const std::string& imagePath) {
        Panel().Name()->setText("TVK-200 bench 3");
        Panel().Image()->setText(Q(imagePath));
        Cell("COM5", SetupPanel::kUse)->setCheckState(Qt::Checked);
    }

    std::string image = dir.Write("TVK_setup.bin", bytes);
    std::unique_ptr<sim::ReaderSim> reader = Plug(dir.At("fixture5"));
    testsupport::ScopedEnv com5{"RAVEZO1R_COM5", dir.At("fixture5")};
};

// What Load File refuses: no regular file (a device or a FIFO is looked at,
// never opened: /dev/zero would be read for ever, a FIFO wait for a
// writer), no bytes, or more than an image may have. The panel says why
// as soon as the image is named, and neither Start nor Save takes it.
TEST_F(SetupTest, AnImageThatLoadFileRefusesIsRefusedWithItsReasonBeforeItIsRead) {
    const std::string fifo = dir.At("fifo.bin");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.Write("big.bin", std::vector<std::uint8_t>(image::kMaxImageSize + 1, 1)),
         "is 262145 bytes, more than the 262144 an image may have (File size error)"},
        {dir.WriteText("empty.bin"), "is empty (File size error)"},
        {dir.At("missing.bin"), "File not found"},
        {fifo, "is a FIFO, not a file (File size error)"},
        {"/dev/zero", "is a character device, not a file (File size error)"},
    };
    FillIn(image);
    EXPECT_NE(Str(Panel().ImageInfo()->text()).find(image::ImageIdentity::Of(bytes, image).sha256), std::string::npos)
        << Str(Panel().ImageInfo()->text());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        errors.clear();
        Panel().Image()->setText(Q(c.path));
        const std::string said = Str(Panel().ImageInfo()->text());
        EXPECT_NE(said.find(c.path), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        std::string problem;
        EXPECT_FALSE(Panel().CurrentJob(problem));
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        window->StartButton()->click();
        EXPECT_FALSE(window->Running());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    }
    // The largest image there may be is taken.
    const std::vector<std::uint8_t> largest(image::kMaxImageSize, 7);
    Panel().Image()->setText(Q(dir.Write("largest.bin", largest)));
    std::string problem;
    const std::optional<station::Job> job = Panel().CurrentJob(problem);
    ASSERT_TRUE(job) << problem;
    EXPECT_EQ(job->sha256, image::ImageIdentity::Of(largest, job->image).sha256);
}

// A name typed without ".json" is saved with it, so that "Open job…" lists
// it; one typed with it is kept; where the job went is said in the status
// line. A file that the added ".json" would replace is asked about first.
TEST_F(SetupTest, SaveJobAddsTheExtensionAndSaysWhereTheJobWent) {
    FillIn(image);
    QPushButton* save = ButtonOf(Panel(), QString::fromUtf8("Save job\xE2\x80\xA6"));
    ASSERT_NE(save, nullptr);
    const struct {
        std::string typed, saved;
    } cases[] = {{"bench3", "bench3.json"}, {"line4.json", "line4.json"}, {"tvk200-2.4", "tvk200-2.4.json"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Panel().PickSavePath = [&] { return Q(dir.At(c.typed)); };
        save->click();
        std::string problem;
        EXPECT_TRUE(station::ReadJob(dir.At(c.saved), problem)) << problem;
        if (c.typed != c.saved) {
            EXPECT_FALSE(std::filesystem::exists(dir.At(c.typed)));
        }
        const std::string status = ShownText(*window->StatusLine());
        EXPECT_NE(status.find("saved as " + dir.At(c.saved)), std::string::npos) << status;
    }
    EXPECT_TRUE(errors.empty()) << errors.front();

    // bench3.json is there now: typing "bench3" again asks before replacing it.
    Panel().Name()->setText("TVK-200 bench 3, second");
    Panel().PickSavePath = [&] { return Q(dir.At("bench3")); };
    std::vector<std::string> asked;
    for (const bool replace : {false, true}) {
        Panel().ConfirmReplace = [&](const QString& path) {
            asked.push_back(Str(path));
            return replace;
        };
        save->click();
        std::string problem;
        const std::optional<station::Job> job = station::ReadJob(dir.At("bench3.json"), problem);
        ASSERT_TRUE(job) << problem;
        EXPECT_EQ(job->name, replace ? "TVK-200 bench 3, second" : "TVK-200 bench 3");
    }
    EXPECT_EQ(asked, (std::vector<std::string>{dir.At("bench3.json"), dir.At("bench3.json")}));
}

// A ticked COM name is saved as the device it reaches when the job is
// saved: its /dev/serial/by-id/ link where one leads to the same device,
// else the path it resolves to, so that the job means the same wherever
// RAVEZO1R_COMn says otherwise later; the COM name becomes the label when
// none is given. A name that reaches no device cannot be ticked. The panel
// shows all of it, and the image's checksum and SHA-256, before saving.
TEST_F(SetupTest, ATickedFixtureIsSavedAsTheDeviceItsNameReachesNow) {
    // A device folder of the test's own: ttyUSB0 (COM5's own device) on a
    // reader, with a by-id link to it; ttyUSB1 (COM6) not there.
    testsupport::TempDir devices;
    serial::SetDeviceDirectory(devices.Path());
    std::filesystem::create_directories(devices.At("serial/by-id"));
    const std::string byId = devices.At("serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2-if00-port0");
    std::filesystem::create_symlink("../../ttyUSB0", byId);
    auto adapter = Plug(devices.At("ttyUSB0"));
    testsupport::ScopedEnv unmapped("RAVEZO1R_COM5", std::nullopt);
    auto other = Plug(dir.At("fixture7"));
    testsupport::ScopedEnv com7("RAVEZO1R_COM7", dir.At("fixture7"));
    window.reset();  // the panel lists the ports as they are now
    SetUp();

    EXPECT_TRUE(Cell("COM5", SetupPanel::kUse)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(Cell("COM6", SetupPanel::kUse)->flags() & Qt::ItemIsUserCheckable) << "COM6 reaches nothing";
    EXPECT_NE(Str(Cell("COM6", SetupPanel::kUse)->toolTip()).find(devices.At("ttyUSB1")), std::string::npos);
    FillIn(image);
    Cell("COM7", SetupPanel::kUse)->setCheckState(Qt::Checked);
    Cell("COM7", SetupPanel::kLabel)->setText("right");
    EXPECT_EQ(Str(Cell("COM5", SetupPanel::kSaved)->text()), byId + "   label \"COM5\"");
    EXPECT_EQ(Str(Cell("COM7", SetupPanel::kSaved)->text()), dir.At("fixture7") + "   label \"right\"");
    EXPECT_EQ(Str(Cell("COM6", SetupPanel::kSaved)->text()), "");
    const image::ImageIdentity identity = image::ImageIdentity::Of(bytes, image);
    const std::string info = Str(Panel().ImageInfo()->text());
    EXPECT_NE(info.find("checksum " + identity.checksum), std::string::npos) << info;
    EXPECT_NE(info.find("sha256 " + identity.sha256), std::string::npos) << info;

    std::string problem;
    ASSERT_TRUE(Panel().SaveJob(dir.At("bench3.json"), problem)) << problem;
    const std::optional<station::Job> job = station::ReadJob(dir.At("bench3.json"), problem);
    ASSERT_TRUE(job) << problem;
    ASSERT_EQ(job->fixtures.size(), 2u);
    EXPECT_EQ(job->fixtures[0].port, byId);
    EXPECT_EQ(job->fixtures[0].label, "COM5");
    EXPECT_EQ(job->fixtures[1].port, dir.At("fixture7"));
    EXPECT_EQ(job->fixtures[1].label, "right");
    EXPECT_EQ(job->sha256, identity.sha256);

    // The adapter gone before Save: the fixture ticked under it is refused.
    adapter.reset();
    EXPECT_FALSE(Panel().SaveJob(dir.At("bench4.json"), problem));
    EXPECT_NE(problem.find("COM5"), std::string::npos) << problem;
}

}  // namespace
}  // namespace stationwindowtest
