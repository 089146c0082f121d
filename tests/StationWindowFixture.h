#pragma once
// What the station window's tests of its texts, its opening and its setup
// panel share: a real window on the offscreen screen, its error boxes
// collected, scratch files, simulated readers linked into the scratch
// folder, and what an operator reads off a label or a tool tip.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTextDocumentFragment>
#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/ReaderSim.h"
#include "station/window/FixtureTile.h"
#include "station/window/StationWindow.h"
#include "station/window/TileGrid.h"
#include "tests/core/TestCore.h"

namespace stationwindowtest {

using namespace std::chrono_literals;

inline std::string Str(const QString& text) { return text.toStdString(); }
inline QString Q(const std::string& text) { return QString::fromStdString(text); }

/// What a tool tip shows: Qt takes one that looks like markup as rich text.
inline std::string ShownTip(const QString& tip) {
    return Str(Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip);
}

/// What a label shows of its text: rich text where its format says so or
/// where Qt guesses it (the default, Qt::AutoText).
inline std::string ShownText(const QLabel& label) {
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    return Str(rich ? QTextDocumentFragment::fromHtml(label.text()).toPlainText() : label.text());
}

/// The visible button of `parent` that reads `text`, or null.
inline QPushButton* ButtonOf(const QWidget& parent, const QString& text) {
    for (QPushButton* button : parent.findChildren<QPushButton*>())
        if (button->text() == text && button->isVisible()) return button;
    return nullptr;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::App();
        window = std::make_unique<station::window::StationWindow>();
        window->SetProgram(RAVEZO1R);
        window->SetSummaryStream(summary);
        window->ShowError = [this](const std::string& text) { errors.push_back(text); };
        window->ConfirmInterrupt = [] { return true; };
        window->show();
    }
    void TearDown() override {
        if (window->Running()) {
            window->Interrupt(SIGTERM);
            testsupport::RunUntil([&] { return window->ExitCode().has_value(); }, 20s);
        }
        window.reset();
    }

    std::unique_ptr<sim::ReaderSim> Plug(const std::string& link) const {
        auto reader = std::make_unique<sim::ReaderSim>();
        reader->Link(link);
        return reader;
    }
    station::window::FixtureTile& Tile(std::size_t index) const { return *window->Tiles()->Tiles().at(index); }

    testsupport::TempDir dir;
    const std::vector<std::uint8_t> bytes = testsupport::Pattern(3000, 7);
    std::ostringstream summary;
    std::vector<std::string> errors;
    std::unique_ptr<station::window::StationWindow> window;
};

}  // namespace stationwindowtest
