#pragma once
// The station window under a station policy, without a job: the approved
// jobs of the policy's folder (each *.json file directly in it), one row
// each with the job's name, its image's file name, size and checksum (as
// the window's header shows them) and the job file's date. A job that
// cannot be read, or whose image cannot be read or is not the job's, is
// listed with its problem and cannot be picked. The operator picks one and
// presses Start; a job refused at Start is said above the list, which
// stays.
#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace station::window {

class JobList : public QWidget {
    Q_OBJECT
public:
    /// The table's columns.
    enum Column { kJob, kImage, kSize, kChecksum, kDate, kColumns };
    /// At most this many job files are listed (the first by name).
    static constexpr std::size_t kMaxJobs = 500;

    explicit JobList(QWidget* parent = nullptr);

    /// Lists the jobs of `folder` (again), nothing picked, no reason shown;
    /// "Set up a station…" only with `offerSetUp`.
    void Load(const std::string& folder, bool offerSetUp);
    /// Says why the job picked was refused ("" says nothing).
    void ShowReason(const QString& problem);
    /// The job file of the row picked, "" when none is.
    std::string Picked() const;
    /// Picks the row of the job file named `file` (its name in the folder);
    /// false when it is not listed or cannot be picked.
    bool Pick(const std::string& file);

    QTableWidget* Table() const { return table_; }
    QLabel* Reason() const { return reason_; }
    QLabel* Folder() const { return folder_; }

signals:
    /// The row picked changed (Start follows it).
    void PickChanged();
    /// A row was double-clicked: start it.
    void StartPicked();
    /// "Set up a station…" pressed.
    void SetUp();

private:
    QLabel* folder_;
    QLabel* reason_;
    QTableWidget* table_;
    QPushButton* setUp_;
    std::vector<std::string> paths_;  // per row; "" for one that cannot be picked
};

}  // namespace station::window
