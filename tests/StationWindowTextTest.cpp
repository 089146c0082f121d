// Texts from outside the window (a reader's answer, file and device names,
// a variable's value, a job's name and label, an error's text) are shown as
// they are: none of them is taken as markup by a label, a tool tip or the
// error box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <QTimer>

#include "station/window/ElidedLabel.h"
#include "station/window/SetupPanel.h"
#include "tests/StationWindowFixture.h"

namespace stationwindowtest {
namespace {

// Every label of `window` shows its text as it is.
void ExpectEveryLabelPlain(const QWidget& window) {
    for (const QLabel* label : window.findChildren<QLabel*>())
        EXPECT_EQ(ShownText(*label), Str(label->text())) << "a label taken as markup";
}

// A reader that answers "<h1>" to the checksum query, on a fixture whose
// device, label, image, record file and job all look like markup: the FAIL
// reason keeps the reader's answer, and every name shows as it is.
TEST_F(WindowTest, AReadersAnswerAndEveryNameShowAsTheyAre) {
    const std::string image = dir.Write("<u>TVK.bin", bytes);
    const std::string record = dir.At("<i>units.jsonl");
    const std::string link = dir.At("<b>fixture1");
    auto reader = Plug(link);
    sim::Behaviour markup;
    markup.reply = "<h1>";
    reader->Set(sim::Request::Checksum, markup);

    station::window::StationSetup setup;
    setup.options.file = image;
    setup.options.record = record;
    setup.options.verify = true;
    setup.options.ports = {link};
    setup.options.port = link;
    setup.job = "<h1>Line 3</h1>";
    setup.labels = {"<h2>left"};
    ASSERT_TRUE(window->Open(setup)) << (errors.empty() ? "" : errors.back());
    window->StartButton()->click();
    station::window::FixtureTile& tile = Tile(0);
    ASSERT_TRUE(testsupport::RunUntil([&] { return Str(tile.StateWord()->text()) == "FAIL"; }, 60s))
        << Str(tile.StateWord()->text());

    const std::string reason = ShownText(*tile.Detail());
    EXPECT_EQ(reason.rfind("verify: Checksum mismatch: reader <h1>, image ", 0), 0u) << reason;
    EXPECT_EQ(ShownTip(tile.Detail()->toolTip()), Str(tile.Detail()->text()));
    EXPECT_EQ(ShownText(*window->Title()), "<h1>Line 3</h1>");
    const std::string header = ShownText(*window->ImageLine());
    EXPECT_NE(header.find("image <u>TVK.bin "), std::string::npos) << header;
    EXPECT_NE(header.find("record " + record), std::string::npos) << header;
    const std::string headerTip = ShownTip(window->ImageLine()->toolTip());
    EXPECT_NE(headerTip.find(image), std::string::npos) << headerTip;
    EXPECT_EQ(ShownTip(tile.Name()->toolTip()), "<h2>left");
    EXPECT_EQ(ShownTip(tile.Device()->toolTip()), link);
    ExpectEveryLabelPlain(*window);

    window->StopButton()->click();
    ASSERT_TRUE(testsupport::RunUntil([&] { return window->ExitCode().has_value(); }, 30s));
}

// The setup panel's list of what each COM name reaches (a variable's value
// in it), and a refused job's error box and status line.
TEST_F(WindowTest, TheSetupPanelAndTheErrorBoxShowTextsAsTheyAre) {
    const std::string link = dir.At("<b>fixture5");
    auto reader = Plug(link);
    testsupport::ScopedEnv mapped("RAVEZO1R_COM5", link);
    window->ShowSetupPanel(true);
    const QTableWidgetItem* reaches = window->Panel()->Ports()->item(4, station::window::SetupPanel::kReaches);
    ASSERT_NE(reaches, nullptr);
    EXPECT_EQ(Str(reaches->text()).rfind(link, 0), 0u) << Str(reaches->text());
    EXPECT_EQ(ShownTip(reaches->toolTip()), Str(reaches->text()));
    const std::string image = dir.At("<b>TVK.bin");
    window->Panel()->Image()->setText(Q(image));
    EXPECT_EQ(ShownText(*window->Panel()->ImageInfo()), "cannot read the image " + image + ": File not found");
    EXPECT_EQ(ShownTip(window->Panel()->ImageInfo()->toolTip()), Str(window->Panel()->ImageInfo()->text()));
    ExpectEveryLabelPlain(*window);

    // The real error box, closed by the test as soon as it is up.
    station::window::StationWindow refused;
    refused.show();
    std::string boxText;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        QLabel shown;
        shown.setTextFormat(box->textFormat());
        shown.setText(box->text());
        boxText = ShownText(shown);
        poll.stop();
        box->done(QMessageBox::Ok);
    });
    poll.start();
    const std::string job = dir.At("<h1>line3.json");
    EXPECT_FALSE(refused.OpenJob(job));
    EXPECT_NE(boxText.find("cannot read the job " + job + ": "), std::string::npos) << boxText;
    const std::string status = ShownText(*refused.StatusLine());
    EXPECT_NE(status.find(job), std::string::npos) << status;
    ExpectEveryLabelPlain(refused);
}

}  // namespace
}  // namespace stationwindowtest
