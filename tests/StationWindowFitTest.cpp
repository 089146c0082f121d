// One to sixteen tiles on a 1280 x 1024 screen, full screen: every state
// word a tile can show, with the most a tile shows beside it (the CHECK FIXTURE
// banner, what to do, the gauge and a long reason), fits its label whole
// by the label's own font metrics, at the sizes read across a bench.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QScreen>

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

}  // namespace
