// One to sixteen tiles on a 1280 x 1024 screen, full screen: every state
// word a tile can show, with the most a tile shows beside it (the CHECK FIXTURE
// banner, what to do, the gauge and a long reason), fits its label whole
// by the label's own font metrics, at the sizes read across a bench. The
// window opens filling the screen, its header on one line whatever the
// length of the record file's path.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QShortcut>
#include <filesystem>

#include "station/window/ElidedLabel.h"
#include "station/window/FixtureTile.h"
#include "station/window/StationWindow.h"
#include "station/window/TileGrid.h"
#include "tests/core/TestCore.h"

namespace {

using station::window::FixtureTile;
using station::FixtureFace;

std::string Str(const QString& text) { return text.toStdString(); }

// What `label` needs for its text at its width, against what it has.
::testing::AssertionResult Fits(const QLabel& label) {
    const QRect has = label.contentsRect();
    const int flags = static_cast<int>(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0);
    // In fractions of a pixel: the whole-pixel metrics round each line up.
    const QRectF needs =
        QFontMetricsF(label.font()).boundingRect(QRectF(0, 0, has.width(), 1 << 20), flags, label.text());
    if (needs.width() <= has.width() && needs.height() <= has.height()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << Str(label.text()) << "\" needs " << needs.width() << " x "
                                         << needs.height() << ", has " << has.width() << " x " << has.height();
}

void CheckEveryWord(station::window::StationWindow& window) {
    const std::string reason =
        "verify: Checksum mismatch: reader 9BC3, image 9B36\nthe reader stored a block wrong: look at the fixture's "
        "contacts and its supply, then try the unit again in another fixture";
    for (const char* const* word = station::AllStateWords(); *word; ++word) {
        SCOPED_TRACE(*word);
        FixtureFace face;
        face.symbol = "\xE2\x9A\xA0";
        face.word = *word;
        face.instruction = "REMOVE THE UNIT";
        face.detail = reason;
        face.percent = 100;
        face.checkFixture = true;
        face.counts = "passed 9999  failed 9999  last 23:59:59";
        for (FixtureTile* tile : window.Tiles()->Tiles()) tile->Show(face);
        testsupport::RunFor(std::chrono::milliseconds(50));
        // Nothing a tile shows asks for more than the screen.
        EXPECT_LE(window.minimumSizeHint().width(), 1280);
        EXPECT_LE(window.minimumSizeHint().height(), 1024);
        for (FixtureTile* tile : window.Tiles()->Tiles()) {
            EXPECT_TRUE(Fits(*tile->StateWord()));
            EXPECT_TRUE(Fits(*tile->Symbol()));
            EXPECT_TRUE(Fits(*tile->Instruction()));
            EXPECT_TRUE(Fits(*tile->Banner()));
            EXPECT_TRUE(Fits(*tile->Counts()));
            // The reason wraps; what does not fit is in its tool tip, whole.
            EXPECT_EQ(Str(tile->Detail()->toolTip()), reason);
            EXPECT_GE(tile->Detail()->height(), 2 * tile->Detail()->fontMetrics().lineSpacing());
            EXPECT_GE(tile->StateWord()->font().pointSize(), 20);
            EXPECT_GE(tile->Detail()->font().pointSize(), 11);
        }
    }
}

TEST(StationWindowFitTest, EveryStateWordFitsItsTileFromOneToSixteenOnA1280By1024Screen) {
    testsupport::App();
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1280, 1024))
        << "the offscreen screen is not the bench's size";
    testsupport::TempDir dir;
    const std::string image = dir.Write("TVK_fit.bin", testsupport::Pattern(1000));
    const struct {
        int tiles, columns;
    } cases[] = {{16, 4}, {4, 2}, {1, 1}, {9, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tiles) + " tiles");
        station::window::StationWindow window;
        window.ShowError = [](const std::string& text) { FAIL() << text; };
        station::window::StationSetup setup;
        setup.options.file = image;
        for (int n = 1; n <= c.tiles; ++n) {
            setup.options.ports.push_back("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3" + std::to_string(n) +
                                          "-if00-port0");
            setup.labels.push_back("Bench 3 fixture " + std::to_string(n));
        }
        setup.options.port = setup.options.ports.front();
        ASSERT_TRUE(window.Open(setup));
        window.showFullScreen();
        ASSERT_TRUE(testsupport::RunUntil([&] { return window.size() == QSize(1280, 1024); })) << window.width();
        ASSERT_EQ(window.Tiles()->Tiles().size(), static_cast<std::size_t>(c.tiles));
        EXPECT_EQ(window.Tiles()->ColumnCount(), c.columns);
        CheckEveryWord(window);
        // A long device path keeps its end, where adapters differ.
        const std::string device = Str(window.Tiles()->Tiles().back()->Device()->Shown());
        const std::string end = std::to_string(c.tiles) + "-if00-port0";
        ASSERT_GE(device.size(), end.size()) << device;
        EXPECT_EQ(device.substr(device.size() - end.size()), end) << device;
    }
}

// The window opens on the whole of the screen's available area (here no
// window manager maximises it: it is given that area), F11 goes to full
// screen and back; the header stays one line with a long record path, cut
// at its start as a tile's device is, the whole path in its tool tip.
TEST(StationWindowFitTest, TheWindowOpensFillingTheScreenItsHeaderOnOneLine) {
    testsupport::App();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    testsupport::TempDir dir;
    const std::string image = dir.Write("TVK_fit.bin", testsupport::Pattern(1000));
    const std::string folder = dir.At(std::string(120, 'f') + "/records-of-bench-three-" + std::string(90, 'r'));
    std::filesystem::create_directories(folder);
    const std::string record = folder + "/units-of-the-night-shift.jsonl";
    station::window::StationWindow window;
    window.ShowError = [](const std::string& text) { FAIL() << text; };
    station::window::StationSetup setup;
    setup.options.file = image;
    setup.options.record = record;
    setup.options.ports = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"};
    setup.options.port = setup.options.ports.front();
    ASSERT_TRUE(window.Open(setup));
    window.show();
    const auto fills = [&] { return window.frameGeometry() == available; };
    EXPECT_TRUE(testsupport::RunUntil(fills)) << window.frameGeometry().width() << " x " << window.frameGeometry().height();

    QShortcut* f11 = nullptr;
    for (QShortcut* s : window.findChildren<QShortcut*>())
        if (s->key() == QKeySequence(Qt::Key_F11)) f11 = s;
    ASSERT_NE(f11, nullptr);
    emit f11->activated();
    EXPECT_TRUE(testsupport::RunUntil([&] { return window.isFullScreen() && window.geometry() == QRect(0, 0, 1280, 1024); }));
    emit f11->activated();
    EXPECT_TRUE(testsupport::RunUntil([&] { return !window.isFullScreen() && fills(); })) << window.frameGeometry().width();

    auto* header = dynamic_cast<station::window::ElidedLabel*>(window.ImageLine());
    ASSERT_NE(header, nullptr) << "the header's line is not cut to its width";
    const std::string shown = Str(header->Shown());
    EXPECT_EQ(shown.rfind("image TVK_fit.bin   1000 bytes   checksum ", 0), 0u) << shown;
    const std::string end = "-night-shift.jsonl";
    ASSERT_GT(shown.size(), end.size());
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end) << shown;
    EXPECT_LE(header->fontMetrics().horizontalAdvance(header->Shown()), header->contentsRect().width());
    EXPECT_LT(header->height(), 2 * header->fontMetrics().lineSpacing());
    EXPECT_NE(Str(header->toolTip()).find(record), std::string::npos) << Str(header->toolTip());
}

}  // namespace
