/*
 * Fills a table from the .json files of a folder and tells the window which job the operator has
 * picked. Load gets the sorted names, has Read turn each into a Row by reading the job and then
 * its image, and makes cells of it. Beside the table it keeps paths_, where entry i belongs to
 * table row i and an empty string marks a row that cannot be picked. Picked, Pick and the
 * double-click handler all go by paths_, so table and paths_ have to be rebuilt together.
 */
#include "station/window/JobList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "station/Job.h"
#include "station/window/PlainText.h"
#include "station/window/SetupChecks.h"

namespace station::window {
namespace {

struct Row {
    std::string file;  // its name in the folder
    std::string path;
    std::string name, image, size, checksum, date;
    std::string problem;  // why it cannot be picked; "" when it can
};

// The job file names of `folder` that end in ".json", sorted; none with the
// reason when the folder cannot be listed.
std::vector<std::string> JobFiles(const std::string& folder, std::string& problem) {
    std::vector<std::string> names;
    // Closes the folder on every way out; the deleter is not called when opendir gave null.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        problem = "cannot list the approved jobs in " + folder + ": " + std::strerror(errno);
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // The name must be longer than the ending: "a.json" (6 characters) is taken, a file called
        // just ".json" (5) is not.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
    }
    // readdir promises no order. Load cuts the list after sorting, so the jobs kept are the first
    // by name.
    std::sort(names.begin(), names.end());
    return names;
}

// Fills the row from top to bottom and stops at the first failure. What is still empty then tells
// Load how far it came: `image` is set only once the image was read.
Row Read(const std::string& folder, const std::string& file) {
    Row row;
    row.file = file;
    row.path = folder + "/" + file;
    struct stat info {};
    // lstat looks at the link itself; stat would follow it, and the link test below could not be
    // true.
    if (::lstat(row.path.c_str(), &info) != 0) {
        row.problem = "cannot be looked at: " + std::string(std::strerror(errno));
        return row;
    }
    // Set before the checks that may refuse the job, so that a refused row still shows its date.
    row.date = QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec).toString("yyyy-MM-dd HH:mm").toStdString();
    if (S_ISLNK(info.st_mode)) {
        row.problem = "a symbolic link: an approved job is a file of its own";
        return row;
    }
    std::string problem;
    const std::optional<Job> job = ReadJob(row.path, problem);
    // The path is cut from the reason: "job /j/a.json: no name" becomes "no name", and "cannot
    // read the job /j/a.json: no access" becomes "cannot be read: no access". A reason with
    // neither opening is kept whole.
    if (!job) {
        // The row names the file already.
        for (const std::string& prefix : {"cannot read the job " + row.path + ": ", "job " + row.path + ": "})
            if (problem.rfind(prefix, 0) == 0) problem = (prefix[0] == 'c' ? "cannot be read: " : "") + problem.substr(prefix.size());
        row.problem = problem;
        return row;
    }
    row.name = job->name;
    const std::optional<image::ImageIdentity> identity = CheckImage(job->image, problem, image::ImageAccess::ReadOnly);
    if (!identity) {
        row.problem = problem;
        return row;
    }
    row.image = identity->Name();
    row.size = std::to_string(identity->size) + " bytes";
    row.checksum = identity->checksum;
    // Image, size and checksum stay filled here, so the row shows which image was found as well as
    // why it is refused.
    if (identity->sha256 != job->sha256) row.problem = "the image " + job->image + " is not the job's (its SHA-256 differs)";
    return row;
}

// A cell that cannot be picked stays enabled but is not selectable, so a click on it selects
// nothing. The caller hands the item to the table, which then owns it.
QTableWidgetItem* Cell(const std::string& text, bool pickable) {
    auto* item = new QTableWidgetItem(Text(text));
    item->setFlags(pickable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled);
    item->setToolTip(PlainToolTip(Text(text)));
    if (!pickable) item->setForeground(QColor(0xc5, 0x22, 0x1f));
    return item;
}

}  // namespace

JobList::JobList(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    folder_ = PlainLabel(new QLabel);
    folder_->setFont(Points(font(), 12, false));
    folder_->setWordWrap(true);
    reason_ = PlainLabel(new QLabel);
    reason_->setFont(Points(font(), 14, true));
    reason_->setStyleSheet("color: #c5221f;");
    reason_->setWordWrap(true);
    // The operator may have to pass the text on.
    reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reason_->hide();

    table_ = new QTableWidget(0, kColumns);
    table_->setHorizontalHeaderLabels({"Job", "Image", "Size", "Checksum", "Date"});
    table_->setFont(Points(font(), 13, false));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    // The image column takes what is left: the problem of a job that cannot
    // be read spans it and is cut there (the whole text is its tool tip).
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(kImage, QHeaderView::Stretch);
    table_->setWordWrap(false);

    auto* buttons = new QHBoxLayout;
    setUp_ = new QPushButton(QString::fromUtf8("Set up a station\xE2\x80\xA6"));
    setUp_->setMinimumHeight(32);
    buttons->addWidget(setUp_);
    buttons->addStretch(1);

    column->addWidget(folder_);
    column->addWidget(reason_);
    column->addWidget(table_, 1);
    column->addLayout(buttons);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &JobList::PickChanged);
    // An enabled row reports a double click even when it cannot be selected, so the entry in
    // paths_ decides, not the click.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (row >= 0 && static_cast<std::size_t>(row) < paths_.size() && !paths_[static_cast<std::size_t>(row)].empty())
            emit StartPicked();
    });
    connect(setUp_, &QPushButton::clicked, this, &JobList::SetUp);
}

void JobList::Load(const std::string& folder, bool offerSetUp) {
    std::string problem;
    std::vector<std::string> files = JobFiles(folder, problem);
    // Counted before the cut, for the heading: 620 files give "(the first 500 of 620)".
    const std::size_t found = files.size();
    if (files.size() > kMaxJobs) files.resize(kMaxJobs);
    std::string heading = "Approved jobs in " + folder + ".";
    if (!problem.empty()) heading = problem;
    else if (files.empty()) heading = "There are no approved jobs in " + folder + " (an engineer puts them there).";
    else if (found > files.size()) heading += " (the first " + std::to_string(kMaxJobs) + " of " + std::to_string(found) + ")";
    folder_->setText(Text(heading));
    ShowReason({});
    table_->clearSelection();
    table_->clearContents();
    // clearContents leaves spans alone; one from the last load would cover the size and checksum
    // of a job that can be read now.
    table_->clearSpans();
    table_->setRowCount(static_cast<int>(files.size()));
    paths_.clear();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Row row = Read(folder, files[i]);
        const int r = static_cast<int>(i);
        const bool pickable = row.problem.empty();
        // Pushed before the `continue` below, so that every row has its entry and the indexes stay
        // in step.
        paths_.push_back(pickable ? row.path : std::string());
        table_->setItem(r, kJob, Cell(row.name.empty() ? row.file : row.name, pickable));
        // Holds for a job that was refused and for one whose image could not be read. The span is
        // kDate - kImage = 4 - 1 = 3 columns (image, size, checksum), which leaves the date its
        // own cell.
        if (!pickable && row.image.empty()) {
            // A job that cannot be read says why across the rest of its row.
            table_->setSpan(r, kImage, 1, kDate - kImage);
            table_->setItem(r, kImage, Cell(row.problem, false));
            table_->setItem(r, kDate, Cell(row.date, false));
            continue;
        }
        table_->setItem(r, kImage, Cell(pickable ? row.image : row.image + ": " + row.problem, pickable));
        table_->setItem(r, kSize, Cell(row.size, pickable));
        table_->setItem(r, kChecksum, Cell(row.checksum, pickable));
        table_->setItem(r, kDate, Cell(row.date, pickable));
    }
    setUp_->setVisible(offerSetUp);
    // The table reports no change when nothing was selected before, so the signal is sent by hand,
    // once rows and paths_ agree again.
    emit PickChanged();
}

void JobList::ShowReason(const QString& problem) {
    reason_->setText(problem.isEmpty() ? QString() : "Refused: " + problem);
    reason_->setVisible(!problem.isEmpty());
}

// Whole rows are selected and only one at a time, so the first selected item is enough to find the
// row.
std::string JobList::Picked() const {
    const QList<QTableWidgetItem*> picked = table_->selectedItems();
    if (picked.isEmpty()) return {};
    const int row = picked.front()->row();
    return row >= 0 && static_cast<std::size_t>(row) < paths_.size() ? paths_[static_cast<std::size_t>(row)] : std::string();
}

bool JobList::Pick(const std::string& file) {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        // The size is compared first because the subtraction after it would wrap round for a path
        // shorter than "/" + file. The slash makes the whole name count: "a.json" matches
        // "/jobs/a.json" but not "/jobs/ba.json".
        if (paths_[i].empty() || paths_[i].size() < file.size() + 1 ||
            paths_[i].compare(paths_[i].size() - file.size() - 1, std::string::npos, "/" + file) != 0)
            continue;
        // A change of selection made here reaches PickChanged through the table's signal, as a
        // click does.
        table_->selectRow(static_cast<int>(i));
        return true;
    }
    return false;
}

}  // namespace station::window
