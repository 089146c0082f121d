#pragma once
// The station window: the job and the image in a header with the live
// totals, a tile per fixture, Start and Stop. It shows the supervisor's
// model, the one the terminal's table shows, and drives the supervisor
// from its event loop. Stop takes no new units and lets the downloads in
// flight end; a second Stop, or closing the window and confirming,
// interrupts them. It opens on the whole of the screen's available area
// (F11: full screen). A station whose options name a network service has it
// from when it is opened until another is opened or the window closes; a
// start command while the station is stopped starts it again.
#include <QWidget>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/RunOptions.h"
#include "station/policy/Approval.h"
#include "station/serials/SerialPlan.h"
#include "station/window/ElidedLabel.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace station {
class Supervisor;
class SupervisorDriver;
}  // namespace station

namespace station::service {
class StationService;
class SupervisorSource;
}  // namespace station::service

namespace station::window {

class JobList;
class RefusalPage;
class ScanBar;
class SetupPanel;
class TileGrid;

/// What the window runs: the options of a station, the job's name ("" for
/// none) and each fixture's label ("" for none: its port names it).
struct StationSetup {
    records::RunOptions options;
    std::string job;
    std::vector<std::string> labels;
    std::optional<serials::SerialPlan> serial;  // a job's serial numbers, and their ledger
    std::optional<std::string> ledger;
};

class StationWindow : public QWidget {
    Q_OBJECT
public:
    explicit StationWindow(QWidget* parent = nullptr);
    ~StationWindow() override;

    /// Shows the station `setup` would run, ready for Start; false when it
    /// is refused (the image, the record file), with the reason in the
    /// error box and no Start.
    bool Open(const StationSetup& setup);
    /// Opens the job file at `path` (its settings shown, none to change),
    /// or refuses it as Open does: a job that cannot be read, or whose image
    /// is not the one it names. `trace` is what the command line adds (kept
    /// for the jobs opened later in the window).
    bool OpenJob(const std::string& path, const std::optional<std::string>& trace = std::nullopt);
    /// Refuses to run: the error box says `problem`, the window's body says
    /// it with the ways on ("Open job…"; "Set up a station…" unless the
    /// window was opened on a job), and Start stays off.
    void Refuse(const std::string& problem);
    /// Shows the setup panel where the tiles go: Start runs what it says,
    /// and its "Open job…" opens a job instead. Not under a policy whose
    /// "setup" is false: there is no way to the panel then.
    void ShowSetupPanel(bool verify);
    SetupPanel* Panel() const { return panel_; }

    /// The station policy the window runs under (none: none), and who runs
    /// it: every job opened is read as policy::ReadJobUnder reads it for
    /// `who`, and every station asks for its operator when the policy says so.
    void SetPolicy(std::optional<policy::Policy> policy, policy::Identity who = policy::Identity::OfProcess());
    /// Under a policy: the list of the approved jobs where the tiles go
    /// (JobList.h); Start runs the job picked, opened as OpenJob opens it.
    /// From then on a refused job or station leaves the window on the list
    /// with the reason, and "Approved jobs…" leads back to it whenever no
    /// station runs.
    void ShowApprovedJobs();
    JobList* Jobs() const { return list_; }
    QPushButton* JobsButton() const { return jobs_; }

    /// The program each port runs (tests name the built one).
    void SetProgram(std::string program) { program_ = std::move(program); }
    /// Where the summary goes at the end (standard output by default), and
    /// the ports' lines and the records the file does not take (standard
    /// error by default).
    void SetSummaryStream(std::ostream& out) { summary_ = &out; }
    void SetErrorStream(std::ostream& err) { errors_ = &err; }

    /// A signal to the window's process (SIGINT, SIGTERM, SIGHUP): the
    /// ports stop at once, as the terminal's station stops, and the window
    /// closes when they have.
    void Interrupt(int signal);

    /// The station's exit code once it has ended.
    std::optional<int> ExitCode() const { return exitCode_; }
    bool Running() const;
    const Supervisor* Station() const { return supervisor_.get(); }
    /// The station's network service; none when its options name none.
    const service::StationService* Service() const { return service_.get(); }

    // What an operator sees and presses, for the window's tests.
    QPushButton* StartButton() const { return start_; }
    QPushButton* StopButton() const { return stop_; }
    TileGrid* Tiles() const { return grid_; }
    QLabel* Totals() const { return totals_; }
    QLabel* Title() const { return title_; }
    QLabel* ImageLine() const { return image_; }
    QLabel* StatusLine() const { return status_; }

    /// The error box (a test reads it instead).
    std::function<void(const std::string& text)> ShowError;
    /// "Interrupt the downloads in flight?"; true to interrupt.
    std::function<bool()> ConfirmInterrupt;
    /// The job file to open, "" for none: a file dialog (a test answers instead).
    std::function<QString()> PickJob;
    /// The operator's name for a job that needs one, asked at Start (a
    /// badge scan or typed); none when the operator cancels.
    std::function<std::optional<QString>()> AskOperator;
    /// The technician's name to release fixture `index` locked out (a
    /// badge scan or typed); none when cancelled.
    std::function<std::optional<QString>(std::size_t index)> AskTechnician;
    /// The order and the job's figures in its record file, under the totals.
    QLabel* JobLine() const { return jobLine_; }
    /// Who runs the station (the command line's --operator): every job
    /// opened in the window runs with it.
    void SetOperator(std::optional<std::string> name) { operator_ = std::move(name); }
    ScanBar* Scans() const { return scans_; }

signals:
    /// The window closed; the process ends with `code`.
    void Closed(int code);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool Prepare(std::string& problem);
    bool FollowService(std::string& problem);
    void StationLine(const std::string& line);
    void StartStation();
    void StopStation();
    void Ended();
    void ScheduleRefresh();
    void Refresh();
    void ShowHeader();
    void ReleaseFixture(std::size_t index);
    bool SetupAllowed() const { return !policy_ || policy_->setup; }
    void RefuseOnList(const std::string& problem);
    /// "Approved jobs…" is there when the list is the way on.
    void FollowWayBack();

    std::optional<StationSetup> setup_;
    std::unique_ptr<Supervisor> supervisor_;
    std::unique_ptr<SupervisorDriver> driver_;
    // Gone before the supervisor they read.
    std::unique_ptr<service::SupervisorSource> source_;
    std::unique_ptr<service::StationService> service_;
    bool started_ = false, finishAsked_ = false, interrupted_ = false, closeWhenDone_ = false;
    std::optional<int> exitCode_;
    std::string program_;
    std::ostream* summary_;
    std::ostream* errors_;

    ElidedLabel* title_;
    ElidedLabel* image_;  // the image, verify and the record file: cut in the record path
    QLabel* totals_;
    QLabel* jobLine_;
    QLabel* status_;
    QStackedWidget* body_;
    TileGrid* grid_;
    SetupPanel* panel_ = nullptr;
    RefusalPage* refusal_;
    // A window opened on a job offers only jobs, never a station of the
    // operator's own making; the job's trace goes with every job it opens.
    bool shownAny_ = false, openedOnJob_ = false;
    std::optional<std::string> trace_;
    std::optional<std::string> operator_;
    // Under a policy: what it allows, who runs the window, and the list of
    // approved jobs once the window was opened on it.
    std::optional<policy::Policy> policy_;
    policy::Identity who_;
    JobList* list_ = nullptr;
    bool listMode_ = false;
    QPushButton* jobs_;
    ScanBar* scans_;  // shown for a station whose units are named by a scan
    QPushButton* start_;
    QPushButton* stop_;
    QTimer* refresh_;  // the view follows the model a few times a second
    QTimer* clock_;    // the time since the start, once a second
    Qt::WindowStates beforeFullScreen_ = Qt::WindowMaximized;  // what F11 goes back to
};

}  // namespace station::window
