// The window's real boxes as the operator meets them: "Continue?" and the
// error box leave the status line and the gauge in sight, the error box
// carries the port's hint in its details, and the loaded file's name reads
// whole or elided with its path on hover.
#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>

#include <functional>
#include <optional>

#include "doctor/PortDoctor.h"
#include "sequence/AutoDownload.h"
#include "tests/AppFixture.h"
#include "toolkit/QtDialogs.h"
#include "toolkit/Text.h"

namespace {

using namespace std::chrono_literals;

QRect OnScreen(const toolkit::TControl& control) {
    const QWidget* widget = control.Widget();
    return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

// Qt's own boxes for one test instead of scripted ones. Each box that opens
// is handed to `look` (which may work it, as the operator would) and then
// answered with the button `look` returns.
class RealBoxes {
public:
    using Look = std::function<QMessageBox::StandardButton(toolkit::PromptBox&)>;
    explicit RealBoxes(Look look) : look_(std::move(look)) {
        testsupport::App().SetDialogs(std::make_unique<toolkit::QtDialogs>());
        poll_.callOnTimeout([this] { Poll(); });
        poll_.start(20);
    }
    ~RealBoxes() { testsupport::FreshDialogs(); }
    RealBoxes(const RealBoxes&) = delete;
    RealBoxes& operator=(const RealBoxes&) = delete;

private:
    void Poll() {
        auto* box = dynamic_cast<toolkit::PromptBox*>(QApplication::activeModalWidget());
        if (busy_ || !box || !box->isVisible()) return;
        busy_ = true;
        const QMessageBox::StandardButton answer = look_(*box);
        busy_ = false;
        if (QAbstractButton* button = box->button(answer)) button->click();
    }

    Look look_;
    QTimer poll_;
    bool busy_ = false;
};

// What the operator sees while a box is up.
struct Seen {
    QRect box;
    QRect status;
    QRect gauge;
    QRect screen;
    QString caption, text, details;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    bool ownedByTheWindow = false;
    std::string statusText;
    int percent = -1;
};

class WindowBoxesTest : public AppTest {
protected:
    void Show() {
        form->Show();
        ASSERT_TRUE(testsupport::RunUntil([&] { return form->BitBtn1.Focused(); }, 3s));
    }

    Seen Look(const toolkit::PromptBox& box) const {
        Seen seen;
        seen.box = box.frameGeometry();
        seen.status = OnScreen(form->Panel3);
        seen.gauge = OnScreen(form->Gauge1).united(OnScreen(form->Panel1));
        seen.screen = box.screen()->availableGeometry();
        seen.caption = box.windowTitle();
        seen.text = box.text();
        seen.details = box.detailedText();
        seen.icon = box.icon();
        seen.buttons = box.standardButtons();
        seen.modal = box.windowModality() == Qt::ApplicationModal;
        seen.ownedByTheWindow = box.parentWidget() && box.parentWidget()->window() == form->Widget();
        seen.statusText = form->Panel3.Caption();
        seen.percent = form->Gauge1.PercentDone();
        return seen;
    }

    static void ExpectInSight(const Seen& seen) {
        EXPECT_FALSE(seen.box.intersects(seen.status)) << "box at " << seen.box.y() << ", status from " << seen.status.y();
        EXPECT_FALSE(seen.box.intersects(seen.gauge)) << "box at " << seen.box.y() << ", gauge from " << seen.gauge.y();
        EXPECT_TRUE(seen.screen.contains(seen.box));
        EXPECT_TRUE(seen.modal);
        EXPECT_TRUE(seen.ownedByTheWindow);
    }
};

TEST_F(WindowBoxesTest, ContinueIsAskedWithDownloadCompleteAndTheFullGaugeInSight) {
    testsupport::ScaledTimers scale(20);  // no real-time limit is checked here
    Load(testsupport::Pattern(300));
    Show();
    std::optional<Seen> seen;
    RealBoxes boxes([&](toolkit::PromptBox& box) {
        seen = Look(box);
        return QMessageBox::No;
    });
    form->Button1.Click();
    ASSERT_TRUE(testsupport::RunUntil([&] { return seen.has_value(); }, 6s));
    ASSERT_TRUE(testsupport::RunUntil([&] { return form->Closed(); }));

    EXPECT_EQ(seen->caption, sequence::kContinueCaption);
    EXPECT_EQ(seen->text, toolkit::DisplayText(sequence::kContinueText));
    EXPECT_EQ(seen->icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen->buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(seen->details.isEmpty());
    EXPECT_EQ(seen->statusText, sequence::kComplete);
    EXPECT_EQ(seen->percent, 100);
    ExpectInSight(*seen);
}

// The hint the command line prints for the same error, as the program
// entry hands it to the application.
std::string PortHintDetails(const TForm1& form, const std::exception& error) {
    std::string details;
    for (const std::string& hint : doctor::PortHints(form.Comm1.DeviceName(), error))
        details += (details.empty() ? "" : "\n") + hint;
    return details;
}

TEST_F(WindowBoxesTest, ThePortsErrorBoxHasItsHintInItsDetailsAndLeavesTheStatusInSight) {
    const std::string device = dir.At("unplugged");
    const testsupport::ScopedEnv missing("RAVEZO1R_COM3", device);
    int observed = 0;
    toolkit::Application().OnErrorBox = [&](const std::exception&) { ++observed; };
    toolkit::Application().ErrorDetails = [this](const std::exception& error) { return PortHintDetails(*form, error); };
    Show();
    std::optional<Seen> closed, open;
    RealBoxes boxes([&](toolkit::PromptBox& box) {
        closed = Look(box);
        // The operator opens the details: the box grows and stays clear.
        for (QAbstractButton* button : box.buttons()) {
            if (box.buttonRole(button) == QMessageBox::ActionRole) button->click();
        }
        auto* details = box.findChild<QTextEdit*>();
        if (details && testsupport::RunUntil([&] { return details->isVisible(); })) {
            testsupport::RunFor(100ms);
            open = Look(box);
        }
        return QMessageBox::Ok;
    });
    form->BitBtn1.Click();
    toolkit::Application().OnErrorBox = nullptr;
    toolkit::Application().ErrorDetails = nullptr;

    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(closed->caption, kApplicationTitle);
    EXPECT_EQ(closed->text, "Error accessing specified device (Error: 2) ");
    EXPECT_EQ(closed->icon, QMessageBox::Critical);
    EXPECT_EQ(closed->buttons, QMessageBox::Ok);
    EXPECT_EQ(closed->details.toStdString(), device + " does not exist (named by RAVEZO1R_COM3)");
    ExpectInSight(*closed);
    ASSERT_TRUE(open.has_value()) << "the details did not open";
    EXPECT_GT(open->box.height(), closed->box.height());
    ExpectInSight(*open);
    // Answered, the tool goes on as before: nothing loaded, "Load File" usable.
    EXPECT_TRUE(form->BitBtn1.Enabled());
    EXPECT_FALSE(form->Button1.Enabled());
}

// The tool tip as hovering shows it, on the disabled box.
QString HoverTip(toolkit::TControl& control) {
    QWidget* widget = control.Widget();
    const QPoint centre = widget->rect().center();
    QHelpEvent hover(QEvent::ToolTip, centre, widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &hover);
    testsupport::RunUntil([] { return QToolTip::isVisible(); });
    const QString tip = QToolTip::text();
    QToolTip::hideText();
    return tip;
}

TEST_F(WindowBoxesTest, TheFileNameReadsWholeOrElidedInTheMiddleWithItsPathOnHover) {
    Show();
    const std::string longName = "TVK_reader_firmware_release_candidate_v2.17.3.bin";
    Load(testsupport::Pattern(300), longName);
    EXPECT_EQ(form->Edit1.Text(), longName);
    const QString shown = QString::fromStdString(form->Edit1.ShownText());
    const QStringList ends = shown.split(QChar(0x2026));
    ASSERT_EQ(ends.size(), 2) << shown.toStdString();
    EXPECT_TRUE(ends[0].startsWith("TVK_")) << shown.toStdString();
    EXPECT_TRUE(ends[1].endsWith(".bin")) << shown.toStdString();
    EXPECT_EQ(HoverTip(form->Edit1).toStdString(), dir.At(longName));

    Load(testsupport::Pattern(300), "TVK_a.bin");
    EXPECT_EQ(form->Edit1.ShownText(), "TVK_a.bin");
    EXPECT_EQ(HoverTip(form->Edit1).toStdString(), dir.At("TVK_a.bin"));

    // A file refused for its size leaves the name and its path as they were.
    Load({}, "TVK_empty.bin");
    EXPECT_EQ(form->Panel3.Caption(), "File size error");
    EXPECT_EQ(form->Edit1.Text(), "TVK_a.bin");
    EXPECT_EQ(HoverTip(form->Edit1).toStdString(), dir.At("TVK_a.bin"));
}

}  // namespace
