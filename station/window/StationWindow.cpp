/*
 * Builds the station window and takes a station through opening, running, stopping and running
 * again. Open prepares a supervisor so that the header and the tiles have a model to show;
 * StartStation prepares a fresh one and gives it to a driver, whose Done leads to Ended and the
 * exit code. Stop, a signal and closing the window all act on that run, sharing finishAsked_,
 * interrupted_ and closeWhenDone_ to know what was asked already. Model changes and the clock
 * reach the widgets through one delayed Refresh. A refused station ends up in Refuse, which sets
 * an exit code and so leaves Running() false.
 */
#include "station/window/StationWindow.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "records/ExitCodes.h"
#include "station/Supervisor.h"
#include "station/FixtureFace.h"
#include "station/Job.h"
#include "station/window/ElidedLabel.h"
#include "station/window/FixtureTile.h"
#include "station/window/JobList.h"
#include "station/window/PlainText.h"
#include "station/window/RefusalPage.h"
#include "station/window/ScanBar.h"
#include "station/window/SetupPanel.h"
#include "station/SupervisorDriver.h"
#include "station/window/TileGrid.h"
#include "station/service/StationService.h"
#include "station/service/SupervisorSource.h"

namespace station::window {
namespace {

// The view follows the model at most this often: sixteen ports' gauges
// each second must not mean sixteen repaints.
constexpr int kRefreshMs = 250;
// A tick goes through ScheduleRefresh like a model change, so the elapsed time can be drawn up to
// kRefreshMs after it.
constexpr int kClockMs = 1000;

// Fractions are cut, not rounded, and hours are neither padded nor wrapped into days: 3725.9 gives
// 3725, so 1, 62 % 60 = 2 and 5, shown as "1:02:05"; 90000 gives "25:00:00".
std::string Hms(double seconds) {
    const long total = static_cast<long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

}  // namespace

StationWindow::StationWindow(QWidget* parent)
    : QWidget(parent), source_(std::make_unique<service::SupervisorSource>()), summary_(&std::cout), errors_(&std::cerr) {
    setWindowTitle("Tavik station");
    source_->OnLog = [this](const std::string& line) { StationLine(line); };
    // A start command for a stopped station starts it again.
    source_->StartAgain = [this] {
        // The exit code tells a station that has ended from one merely opened and waiting for its
        // first Start. With the setup panel or the list in front, StartStation would open what is
        // chosen there instead of running the stopped station again, so the command is turned
        // down.
        if (Running() || !setup_ || !exitCode_ || (panel_ && body_->currentWidget() == panel_) ||
            (list_ && body_->currentWidget() == list_))
            return false;
        StartStation();
        // StartStation returns nothing and may give up on the way, when no operator is named or
        // the image is refused, so the answer is taken from the state it left.
        return Running();
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    // One line each whatever a job's name or the record file's path: a
    // label that wrapped would push the tiles down, one that did not would
    // widen the window past the screen.
    title_ = new ElidedLabel(Qt::ElideRight);
    title_->SetFullText("Tavik station");
    title_->setFont(Points(font(), 16, true));
    image_ = new ElidedLabel(Qt::ElideLeft);
    image_->setFont(Points(font(), 11, false));
    totals_ = PlainLabel(new QLabel);
    totals_->setFont(Points(font(), 15, true));
    column->addWidget(title_);
    column->addWidget(image_);
    column->addWidget(totals_);
    jobLine_ = PlainLabel(new QLabel);
    jobLine_->setFont(Points(font(), 13, true));
    jobLine_->hide();
    column->addWidget(jobLine_);
    scans_ = new ScanBar;
    scans_->hide();
    column->addWidget(scans_);
    connect(scans_, &ScanBar::Scanned, this, [this](const QString& text) {
        if (!Running()) return;
        const QByteArray bytes = text.toUtf8();
        const ScanAnswer answer = supervisor_->Scan(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        scans_->ShowAnswer(answer.text, !answer.taken);
        // What is kept is read back from the model, not assumed from the text scanned: the bar
        // then shows what the supervisor holds after this scan, whether it took it or not.
        scans_->ShowKept(supervisor_->Model().KeptScan());
    });
    connect(scans_, &ScanBar::Cleared, this, [this] {
        if (!Running()) return;
        supervisor_->ClearScan();
        scans_->ShowKept(std::nullopt);
    });

    // The page in front is also state: StartStation and StartAgain compare it with panel_ and
    // list_ to decide what Start means. The setup panel joins the stack when it is first shown.
    body_ = new QStackedWidget;
    grid_ = new TileGrid;
    body_->addWidget(grid_);
    refusal_ = new RefusalPage;
    body_->addWidget(refusal_);
    column->addWidget(body_, 1);

    auto* buttons = new QHBoxLayout;
    status_ = PlainLabel(new QLabel);
    status_->setFont(Points(font(), 12, false));
    status_->setWordWrap(true);
    start_ = new QPushButton("Start");
    stop_ = new QPushButton("Stop");
    jobs_ = new QPushButton(QString::fromUtf8("Approved jobs\xE2\x80\xA6"));
    jobs_->hide();
    for (QPushButton* button : {start_, stop_, jobs_}) {
        button->setFont(Points(font(), 14, true));
        button->setMinimumSize(120, 40);
    }
    start_->setEnabled(false);
    stop_->setEnabled(false);
    buttons->addWidget(status_, 1);
    buttons->addWidget(jobs_);
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    column->addLayout(buttons);

    connect(start_, &QPushButton::clicked, this, [this] { StartStation(); });
    connect(jobs_, &QPushButton::clicked, this, [this] { ShowApprovedJobs(); });
    connect(refusal_, &RefusalPage::OpenJob, this, [this] {
        const QString path = PickJob ? PickJob() : QString();
        if (!path.isEmpty()) OpenJob(path.toStdString());
    });
    // A new panel begins with the verify choice of the station last opened, or with verify on when
    // there was none.
    connect(refusal_, &RefusalPage::SetUp, this, [this] { ShowSetupPanel(setup_ ? setup_->options.verify : true); });
    connect(stop_, &QPushButton::clicked, this, [this] { StopStation(); });
    auto* fullScreen = new QShortcut(QKeySequence(Qt::Key_F11), this);
    connect(fullScreen, &QShortcut::activated, this, [this] {
        if (isFullScreen()) {
            setWindowState(beforeFullScreen_);
        } else {
            // The state before full screen is kept with its other flags, so a maximised window
            // comes back maximised and a normal one normal.
            beforeFullScreen_ = windowState();
            setWindowState(beforeFullScreen_ | Qt::WindowFullScreen);
        }
    });

    refresh_ = new QTimer(this);
    refresh_->setSingleShot(true);
    refresh_->setInterval(kRefreshMs);
    connect(refresh_, &QTimer::timeout, this, [this] { Refresh(); });
    clock_ = new QTimer(this);
    clock_->setInterval(kClockMs);
    connect(clock_, &QTimer::timeout, this, [this] { ScheduleRefresh(); });

    ShowError = [this](const std::string& text) { PlainErrorBox(this, windowTitle(), Text(text)); };
    PickJob = [this] { return QFileDialog::getOpenFileName(this, "Open job", {}, "Jobs (*.json);;All files (*)"); };
    ConfirmInterrupt = [this] {
        return QMessageBox::question(this, windowTitle(),
                                     "Downloads are in flight. Interrupt them and close the station?",
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // The whole of the screen's available area, as a bench screen is meant
    // to be read: maximised where a window manager does it, and given that
    // area outright where none is there to (a bare X server, a kiosk).
    if (const QScreen* shown = screen()) setGeometry(shown->availableGeometry());
    setWindowState(Qt::WindowMaximized);
}

StationWindow::~StationWindow() {
    // What the supervisor still says on its way out reaches no service.
    if (supervisor_) {
        supervisor_->OnChange = nullptr;
        supervisor_->OnUnitLogged = nullptr;
    }
    // The service was built on *source_, whose OnLog writes through this window; it ends here
    // while both are still whole, before the members are destroyed.
    service_.reset();
}

void StationWindow::StationLine(const std::string& line) { *errors_ << "[station] " << line << std::endl; }

// The service the station opened asks for, started when it is not the one
// that runs; a service asked for that cannot start refuses the station.
bool StationWindow::FollowService(std::string& problem) {
    // No options can mean that no service is asked for or that the options are wrong; the problem
    // text tells the two apart. The caller must therefore pass `problem` in empty, or a good setup
    // would be refused.
    const std::optional<service::ServiceOptions> wanted = service::ServiceOptionsOf(setup_->options, problem);
    if (!problem.empty()) return false;
    // A service with the same options keeps running when another station is opened, so opening a
    // job does not cut it off.
    if (wanted && service_ && service_->Options() == *wanted) return true;
    // The old service goes before the new one starts, so the two do not run side by side. The new
    // one becomes service_ once its Start has succeeded; a failure leaves none.
    service_.reset();
    if (!wanted) return true;
    auto started = std::make_unique<service::StationService>(*source_, *wanted);
    if (!started->Start(problem)) return false;
    service_ = std::move(started);
    for (const std::string& line : service_->StartLines()) StationLine(line);
    return true;
}

void StationWindow::ShowSetupPanel(bool verify) {
    if (!SetupAllowed()) return;
    shownAny_ = true;
    // The panel is made once and then kept, with whatever was typed into it; `verify` therefore
    // counts at the first showing and is ignored later.
    if (!panel_) {
        panel_ = new SetupPanel(verify);
        // The window's ShowError is looked up when the panel calls, not copied here, so replacing
        // it later also changes where the panel's errors go.
        panel_->ShowError = [this](const std::string& text) {
            if (ShowError) ShowError(text);
        };
        connect(panel_, &SetupPanel::OpenJob, this, [this](const QString& path) { OpenJob(path.toStdString()); });
        connect(panel_, &SetupPanel::JobSaved, this, [this](const QString& path) {
            status_->setStyleSheet({});
            status_->setText("Job \"" + panel_->Name()->text().trimmed() + "\" saved as " + path + ".");
        });
        body_->addWidget(panel_);
    }
    body_->setCurrentWidget(panel_);
    title_->SetFullText("Tavik station: setup");
    image_->SetFullText("Choose the image and the fixtures, then Start, or save them as a job for the operators.");
    totals_->clear();
    status_->setStyleSheet({});
    status_->setText({});
    start_->setEnabled(true);
    stop_->setEnabled(false);
    FollowWayBack();
}

bool StationWindow::OpenJob(const std::string& path, const std::optional<std::string>& trace) {
    // Must be tested before shownAny_ is set: only a job that is the first thing shown marks the
    // window as opened on a job, and Refuse then offers no setup. A first job that is refused
    // counts too.
    if (!shownAny_) openedOnJob_ = true;
    shownAny_ = true;
    // A call without a trace keeps the one given earlier, so a job picked later in the window runs
    // with it as well.
    if (trace) trace_ = trace;
    std::string problem;
    const std::optional<Job> job = policy::ReadJobUnder(policy_, who_, path, problem);
    if (!job) {
        Refuse(problem);
        return false;
    }
    StationSetup setup{StationOptions(*job), job->name, Labels(*job), job->serial, LedgerPathOf(*job)};
    setup.options.trace = trace_;
    setup.options.operatorName = operator_;
    // An approved image is one the operator cannot write: read, never opened for writing.
    setup.options.imageReadOnly = policy_.has_value();
    return Open(setup);
}

bool StationWindow::Prepare(std::string& problem) {
    // Order matters: the source lets go of the supervisor and the driver, which holds a reference
    // to it, is destroyed before the assignment below replaces it. On failure supervisor_ is left
    // null, and both callers then go to Refuse.
    source_->SetSupervisor(nullptr);
    driver_.reset();
    supervisor_ = std::make_unique<Supervisor>(setup_->options, setup_->job, setup_->labels);
    if (setup_->serial) supervisor_->SetSerials(*setup_->serial, setup_->ledger);
    if (!program_.empty()) supervisor_->SetProgram(program_);
    if (!supervisor_->Prepare(problem)) {
        supervisor_.reset();
        return false;
    }
    // The view is refreshed at most every kRefreshMs, while the source hears of each change at
    // once.
    supervisor_->OnChange = [this] {
        ScheduleRefresh();
        source_->Changed_();
    };
    supervisor_->SetErrorStream(*errors_);
    supervisor_->OnErrorLine = [this](std::size_t index, const std::string& line) {
        *errors_ << '[' << supervisor_->Model().Fixtures()[index].port << "] " << line << std::endl;
    };
    supervisor_->OnStationLine = [this](const std::string& line) { StationLine(line); };
    return true;
}

bool StationWindow::Open(const StationSetup& setup) {
    shownAny_ = true;
    setup_ = setup;
    setup_->options.station = true;
    // The policy can add the need for an operator but not remove it: a job that asks for one still
    // does under a policy that does not.
    if (policy_ && policy_->operatorRequired) setup_->options.operatorRequired = true;
    started_ = finishAsked_ = interrupted_ = false;
    exitCode_.reset();
    std::string problem;
    // The service is looked at once the supervisor is prepared. If the service is what fails, the
    // prepared supervisor is dropped as well, so a refused station leaves neither behind.
    if (!Prepare(problem) || !FollowService(problem)) {
        supervisor_.reset();
        service_.reset();
        Refuse(problem);
        return false;
    }
    const auto& fixtures = supervisor_->Model().Fixtures();
    grid_->SetCount(fixtures.size());
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        // The label names the fixture; the port and the device it opens follow.
        const Fixture& f = fixtures[i];
        // With label "Left", port "COM3" and device "/dev/ttyUSB0" this gives "COM3
        // /dev/ttyUSB0"; without a label just the device, and without a label and with the device
        // equal to the port an empty text, as the port would be said twice.
        std::string where = f.label.empty() ? std::string() : f.port;
        if (f.device != f.port) where += (where.empty() ? "" : "  ") + f.device;
        grid_->Tiles()[i]->SetName(f.Name(), where);
        connect(grid_->Tiles()[i], &FixtureTile::ReleaseAsked, this, [this, i] { ReleaseFixture(i); });
    }
    body_->setCurrentWidget(grid_);
    ShowHeader();
    start_->setEnabled(true);
    stop_->setEnabled(false);
    status_->setStyleSheet({});
    status_->setText("Press Start to begin.");
    Refresh();
    return true;
}

void StationWindow::Refuse(const std::string& problem) {
    // Besides being the code the window closes with, this makes Running() false, so Stop and the
    // scan bar do nothing after a refusal.
    exitCode_ = records::kExitErrorBox;
    if (listMode_) {
        RefuseOnList(problem);
        if (ShowError) ShowError(problem);
        return;
    }
    start_->setEnabled(false);
    stop_->setEnabled(false);
    status_->setText(Text("Refused: " + problem));
    status_->setStyleSheet("color: #c5221f;");
    // Nothing is open any more: the header goes with the tiles.
    title_->SetFullText("Tavik station");
    image_->SetFullText({});
    totals_->clear();
    // Setting up a station is offered unless the window was opened on a job or the policy forbids
    // it.
    refusal_->Show(Text(problem), !openedOnJob_ && SetupAllowed());
    body_->setCurrentWidget(refusal_);
    if (ShowError) ShowError(problem);
}

void StationWindow::ShowHeader() {
    const StationInfo& info = supervisor_->Model().Info();
    title_->SetFullText(Text(info.job.empty() ? std::string("Tavik station") : info.job));
    char size[48];
    std::snprintf(size, sizeof size, "%lld bytes", static_cast<long long>(info.image.size));
    // The SHA-256 is cut to its first 12 characters here and whole in the tool tip. `head` is a
    // QString, so the size passed on below counts the ellipsis as one character, not as its three
    // UTF-8 bytes.
    const QString head = Text("image " + info.image.Name() + "   " + size + "   checksum " + info.image.checksum +
                              "   sha256 " + info.image.sha256.substr(0, 12) + "\xE2\x80\xA6   verify " +
                              (info.verify ? "on" : "off") + "   record ");
    // A long record path loses its start, as a tile's device does.
    image_->SetFullText(head + Text(info.record ? *info.record : "none"), head.size());
    image_->setToolTip(PlainToolTip(Text("image " + info.image.path + "\nsha256 " + info.image.sha256 + "\nrecord " +
                                         (info.record ? *info.record : "none"))));
}

// A fixture locked out is released by a technician who names themselves
// (a badge scan or typed), whether the station runs or not.
void StationWindow::ReleaseFixture(std::size_t index) {
    if (!supervisor_ || index >= supervisor_->Model().Fixtures().size()) return;
    const std::optional<QString> name = AskTechnician ? AskTechnician(index) : std::nullopt;
    if (!name) return;
    const QByteArray bytes = name->trimmed().toUtf8();
    const CommandAnswer answer =
        supervisor_->Release(index, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // An AskTechnician that is not set counts as cancelled above. The name goes on trimmed but
    // otherwise unchecked, so the supervisor's answer decides: a refusal goes to the error box, a
    // release to the status line.
    if (!answer.taken && ShowError) ShowError(answer.text);
    if (answer.taken) status_->setText(Text(answer.text));
    Refresh();
}

// started_ stays true after the end, so that the totals keep the last run's figures; it is the
// exit code that says the run is over.
bool StationWindow::Running() const { return started_ && supervisor_ && !exitCode_; }

void StationWindow::StartStation() {
    if (Running()) return;
    // From the list or the panel, Start first opens what is chosen there, which brings the tiles
    // to the front; on a failure the reason has been shown already. From another page it runs the
    // station opened before.
    if (list_ && body_->currentWidget() == list_) {
        const std::string picked = list_->Picked();
        if (picked.empty() || !OpenJob(picked)) return;
    } else if (panel_ && body_->currentWidget() == panel_) {
        std::string problem;
        const std::optional<StationSetup> setup = panel_->Setup(problem);
        if (!setup) {
            if (ShowError) ShowError(problem);
            return;
        }
        if (!Open(*setup)) return;
    }
    if (!setup_) return;
    // A job run by a named operator: asked once, at the first Start.
    if (setup_->options.operatorRequired && !setup_->options.operatorName) {
        const std::optional<QString> name = AskOperator ? AskOperator() : std::nullopt;
        if (!name) return;
        const QByteArray bytes = name->trimmed().toUtf8();
        const std::string who(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        if (const auto wrong = IdentityProblem("the operator's name", who)) {
            if (ShowError) ShowError(*wrong);
            return;
        }
        // Kept in the setup, so running the same station again does not ask; opening another
        // station replaces the setup and with it this name.
        setup_->options.operatorName = who;
    }
    // The station's figures count from the press of Start, not from when it
    // was opened; and the image is read and checked again as it is now: the
    // header shows what every unit of this run gets.
    std::string problem;
    if (!Prepare(problem)) {
        Refuse(problem);
        return;
    }
    ShowHeader();
    scans_->setVisible(setup_->options.unitId == records::UnitIdSource::Scan);
    scans_->ShowKept(std::nullopt);
    scans_->ShowAnswer({}, false);
    // isVisible() is also false while the window itself is not shown, so the focus moves only when
    // the operator can see the field.
    if (scans_->isVisible()) scans_->Field()->setFocus();
    started_ = true;
    finishAsked_ = interrupted_ = false;
    exitCode_.reset();
    status_->setStyleSheet({});
    status_->setText("Running.");
    start_->setEnabled(false);
    stop_->setEnabled(true);
    driver_ = std::make_unique<SupervisorDriver>(*supervisor_);
    connect(driver_.get(), &SupervisorDriver::Done, this, [this] { Ended(); });
    // Prepare left the source without a supervisor; it gets the new one before the driver starts,
    // so that it has a model to read from the run's first change.
    source_->SetSupervisor(supervisor_.get());
    clock_->start();
    driver_->Start();
    Refresh();
}

void StationWindow::StopStation() {
    if (!Running()) return;
    // The first press sends Finish, the second SIGINT, and further ones change nothing. closeEvent
    // sets the same flags: after a close with nothing in flight has sent Finish, the next press of
    // Stop interrupts.
    if (!finishAsked_) {
        finishAsked_ = true;
        supervisor_->Send(wire::Finish{});
        status_->setText("Stopping: no new units; the downloads in flight finish. Stop again interrupts them.");
    } else if (!interrupted_) {
        interrupted_ = true;
        driver_->Signal(SIGINT);
        status_->setText("Interrupting the downloads in flight.");
    }
    Refresh();
}

void StationWindow::Interrupt(int signal) {
    if (!Running()) {
        // A station that ended keeps its code; one never started was stopped.
        emit Closed(exitCode_.value_or(128 + signal));
        return;
    }
    interrupted_ = true;
    // Ended sees this flag and closes the window, and closeEvent then emits Closed with the run's
    // own exit code.
    closeWhenDone_ = true;
    driver_->Signal(signal);
}

void StationWindow::Ended() {
    clock_->stop();
    // Finish gives the exit code that makes Running() false. That has to come before the source is
    // told, as StartAgain turns down a station without an exit code, and before close(), which
    // closeEvent would otherwise ignore.
    exitCode_ = supervisor_->Finish(*summary_);
    source_->Ended();
    Refresh();
    // The exit code is for the terminal the window was started from.
    const auto& order = supervisor_->Model().Order();
    const bool complete = order && order->Complete();
    // A complete order takes no unit more: its job would be refused.
    status_->setText(Text(complete ? "ORDER COMPLETE: " + std::to_string(order->passed) + " of " +
                                         std::to_string(order->limit) + " units passed."
                                   : "Stopped. Start runs it again."));
    start_->setEnabled(!complete);
    stop_->setEnabled(false);
    if (closeWhenDone_) close();
}

void StationWindow::closeEvent(QCloseEvent* event) {
    if (Running()) {
        event->ignore();
        // The close is already under way: a further attempt neither asks again nor sends another
        // signal.
        if (closeWhenDone_) return;
        // Only downloads in flight need a confirmation, and a ConfirmInterrupt that is not set
        // counts as a no. With none in flight, Finish is enough to let the ports stop.
        if (supervisor_->Model().AnyInFlight()) {
            if (!ConfirmInterrupt || !ConfirmInterrupt()) return;
            interrupted_ = true;
            driver_->Signal(SIGINT);
        } else if (!finishAsked_) {
            finishAsked_ = true;
            supervisor_->Send(wire::Finish{});
        }
        closeWhenDone_ = true;
        status_->setText("Closing when the ports have stopped.");
        return;
    }
    event->accept();
    // A station opened but never started closes with 0, a refused one with the code Refuse set,
    // and one that ended with its own.
    emit Closed(exitCode_.value_or(0));
}

void StationWindow::ScheduleRefresh() {
    // A running timer is not restarted, or steady changes would put the refresh off for ever.
    // Changes at 0, 100 and 200 ms share the one refresh at 250 ms.
    if (!refresh_->isActive()) refresh_->start();
}

void StationWindow::Refresh() {
    // Comes before the check for a supervisor, so the button back to the list is kept right after
    // a refusal too.
    FollowWayBack();
    if (!supervisor_) return;
    const StationModel& model = supervisor_->Model();
    const auto now = Clock::now();
    const auto& fixtures = model.Fixtures();
    for (std::size_t i = 0; i < fixtures.size() && i < grid_->Tiles().size(); ++i)
        grid_->Tiles()[i]->Show(FaceOf(fixtures[i], started_));
    const Figures totals = model.Totals(now);
    // The job's figures in its record file and its order, beside those since Start.
    std::string job;
    if (const auto& order = model.Order()) job = OrderText(*order);
    // Each part brings its separator only when something stands before it, so a line that starts
    // with the job's figures or the database has no leading gap.
    if (const auto figures = model.JobFigures(now)) job += (job.empty() ? "" : "    ") + JobFiguresText(*figures);
    if (const auto& database = model.Database(); database && database->away)
        job += (job.empty() ? "" : "    ") + DatabaseText(*database);
    jobLine_->setText(Text(job));
    jobLine_->setVisible(!job.empty());
    jobLine_->setStyleSheet(model.Order() && model.Order()->Complete() ? "color: #1e8e3e;" : "");
    // The dash stays when the model gives no yield; a yield of 0.975 shows as "97.5 %".
    char yield[24] = "-";
    if (const auto y = totals.Yield()) std::snprintf(yield, sizeof yield, "%.1f %%", 100.0 * *y);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", started_ ? totals.UnitsPerHour() : 0.0);
    std::string line = "units " + std::to_string(totals.units) + "    passed " + std::to_string(totals.passed) +
                       "    failed " + std::to_string(totals.failed);
    if (totals.interrupted > 0) line += "    interrupted " + std::to_string(totals.interrupted);
    line += std::string("    yield ") + yield + "    " + rate + " units/h    " +
            (started_ ? Hms(totals.seconds) : Hms(0));
    // The next serial can be missing while the count is still known; it then reads "none" beside
    // the number left.
    if (const auto left = supervisor_->SerialsLeft())
        line += "    serial next " + (left->first ? std::to_string(*left->first) : std::string("none")) + ", " +
                std::to_string(left->second) + " left";
    totals_->setText(Text(line));
}

}  // namespace station::window
