// The station window under a station policy: the list of approved jobs as
// the way in, and back to it whenever no station runs.
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include "station/window/JobList.h"
#include "station/window/PlainText.h"
#include "station/window/ScanBar.h"
#include "station/window/StationWindow.h"

namespace station::window {

void StationWindow::SetPolicy(std::optional<policy::Policy> policy, policy::Identity who) {
    policy_ = std::move(policy);
    who_ = std::move(who);
}

void StationWindow::ShowApprovedJobs() {
    if (!policy_ || Running()) return;
    shownAny_ = true;
    listMode_ = true;
    if (!list_) {
        list_ = new JobList;
        body_->addWidget(list_);
        connect(list_, &JobList::PickChanged, this, [this] {
            if (body_->currentWidget() == list_ && !Running()) start_->setEnabled(!list_->Picked().empty());
        });
        connect(list_, &JobList::StartPicked, this, [this] { StartStation(); });
        connect(list_, &JobList::SetUp, this, [this] { ShowSetupPanel(true); });
    }
    // Read again each time: an engineer may have approved, mended or
    // withdrawn a job meanwhile.
    list_->Load(policy_->jobs, SetupAllowed());
    body_->setCurrentWidget(list_);
    title_->SetFullText("Tavik station: approved jobs");
    image_->SetFullText(Text("The jobs an engineer approved (station policy " + policy_->path + ")."));
    totals_->clear();
    scans_->hide();
    status_->setStyleSheet({});
    status_->setText("Pick a job, then press Start.");
    start_->setEnabled(!list_->Picked().empty());
    stop_->setEnabled(false);
    FollowWayBack();
}

void StationWindow::RefuseOnList(const std::string& problem) {
    body_->setCurrentWidget(list_);
    title_->SetFullText("Tavik station: approved jobs");
    image_->SetFullText(Text("The jobs an engineer approved (station policy " + policy_->path + ")."));
    totals_->clear();
    scans_->hide();
    list_->ShowReason(Text(problem));
    // The reason is above the list; the operator may pick another job, or
    // this one again once an engineer has mended it.
    status_->setText("Refused. Pick another job, or this one once an engineer has mended it.");
    status_->setStyleSheet("color: #c5221f;");
    start_->setEnabled(!list_->Picked().empty());
    stop_->setEnabled(false);
    FollowWayBack();
}

void StationWindow::FollowWayBack() {
    jobs_->setVisible(listMode_ && list_ && !Running() && body_->currentWidget() != list_);
}

}  // namespace station::window
