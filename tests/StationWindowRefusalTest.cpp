// A job refused in the window (its image changed since it was prepared:
// another SHA-256) shows why where the tiles would be, with Start off, and
// offers a way on: "Open job…" (another job, or this one once mended) and,
// in a window not opened on a job, "Set up a station…".
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QStackedWidget>

#include "image/ImageIdentity.h"
#include "station/Job.h"
#include "station/window/SetupPanel.h"
#include "tests/StationWindowFixture.h"

namespace stationwindowtest {
namespace {

const QString kOpenJob = QString::fromUtf8("Open job\xE2\x80\xA6");
const QString kSetUp = QString::fromUtf8("Set up a station\xE2\x80\xA6");

class RefusalTest : public WindowTest {
protected:
    // A job of the image, or of another image (an image changed since).
    std::string WriteJob(const std::string& name, bool itsImage) const {
        station::Job job;
        job.name = "TVK-200 main 2.4";
        job.image = "TVK_refused.bin";
        job.sha256 = itsImage ? image::ImageIdentity::Of(bytes, image).sha256 : std::string(64, 'a');
        job.fixtures = {{dir.At("fixture1"), "left"}};
        std::string problem;
        const std::string path = dir.At(name);
        EXPECT_TRUE(station::WriteJob(job, path, problem)) << problem;
        return path;
    }
    QWidget* Body() const { return window->findChild<QStackedWidget*>()->currentWidget(); }
    // What the body says, every label's text.
    std::string BodyText() const {
        std::string text;
        for (const QLabel* label : Body()->findChildren<QLabel*>())
            if (label->isVisible()) text += ShownText(*label) + "\n";
        return text;
    }

    std::string image = dir.Write("TVK_refused.bin", bytes);
    std::string good = WriteJob("good.json", true);
    std::string changed = WriteJob("changed.json", false);
};

TEST_F(RefusalTest, AJobRefusedAtTheStartSaysWhyInTheBodyAndOpensAnother) {
    window->PickJob = [&] { return Q(good); };
    EXPECT_FALSE(window->OpenJob(changed));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(Body(), window->Tiles());
    const std::string said = BodyText();
    EXPECT_NE(said.find("the image " + image + " is not the job's: image sha256 "), std::string::npos) << said;
    EXPECT_FALSE(window->StartButton()->isEnabled());
    EXPECT_EQ(ButtonOf(*Body(), kSetUp), nullptr) << "a window opened on a job offers no setup panel";

    QPushButton* open = ButtonOf(*Body(), kOpenJob);
    ASSERT_NE(open, nullptr) << said;
    open->click();
    EXPECT_EQ(Body(), window->Tiles());
    EXPECT_TRUE(window->StartButton()->isEnabled());
    EXPECT_EQ(Str(window->Title()->text()), "TVK-200 main 2.4");
    EXPECT_EQ(Str(Tile(0).Name()->FullText()), "left");
    EXPECT_EQ(Str(window->StatusLine()->styleSheet()), "") << "no longer red";
}

TEST_F(RefusalTest, AJobRefusedFromTheSetupPanelLeadsBackToIt) {
    window->ShowSetupPanel(true);
    window->Panel()->Name()->setText("kept");
    emit window->Panel()->OpenJob(Q(changed));
    EXPECT_NE(Body(), window->Panel());
    EXPECT_NE(BodyText().find("is not the job's"), std::string::npos) << BodyText();
    EXPECT_FALSE(window->StartButton()->isEnabled());
    ASSERT_NE(ButtonOf(*Body(), kOpenJob), nullptr);
    QPushButton* setUp = ButtonOf(*Body(), kSetUp);
    ASSERT_NE(setUp, nullptr) << BodyText();
    setUp->click();
    EXPECT_EQ(Body(), window->Panel());
    EXPECT_EQ(Str(window->Panel()->Name()->text()), "kept");
    EXPECT_TRUE(window->StartButton()->isEnabled());
}

}  // namespace
}  // namespace stationwindowtest
