#pragma once
// The station window without a job: the engineer picks the image, the
// fixtures (the sixteen COM names with what each reaches now, and the
// serial devices that no COM name reaches), verify and the record file,
// and either starts the station or saves it all as a job for the operators.
// It shows beforehand what a job will hold: the image's size, checksum and
// SHA-256 (or why the image is refused, before any of it is read), and the
// device and label each ticked fixture is saved with.
#include <QWidget>
#include <optional>
#include <string>

#include "station/Job.h"
#include "station/window/StationWindow.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace station::window {

class ElidedLabel;

class SetupPanel : public QWidget {
    Q_OBJECT
public:
    /// The port table's columns.
    enum Column { kUse, kPort, kReaches, kLabel, kSaved, kColumns };

    explicit SetupPanel(bool verify, QWidget* parent = nullptr);

    /// The job the panel describes (its image's SHA-256 read now), or none
    /// with the problem: no image, no fixture, an image that cannot be read.
    std::optional<Job> CurrentJob(std::string& problem) const;
    /// What Start runs.
    std::optional<StationSetup> Setup(std::string& problem) const;
    /// Writes the job at `path`; false with the problem.
    bool SaveJob(const std::string& path, std::string& problem) const;
    /// "Save job…": the job file that PickSavePath names, with ".json"
    /// unless the name ends in it (so that "Open job…" lists it); JobSaved
    /// says where it went, the error box why not.
    void SaveJobAs();

    // The controls, for the window's tests.
    QLineEdit* Name() const { return name_; }
    QLineEdit* Image() const { return image_; }
    QTableWidget* Ports() const { return ports_; }
    QCheckBox* Verify() const { return verify_; }
    QLineEdit* Record() const { return record_; }
    /// The image's size, checksum and SHA-256, or why it is refused.
    ElidedLabel* ImageInfo() const { return imageInfo_; }

    /// The error box (a test reads it instead).
    std::function<void(const std::string& text)> ShowError;
    /// The file "Save job…" writes, "" for none: a file dialog (a test answers instead).
    std::function<QString()> PickSavePath;
    /// Whether to replace the job file at `path`, which is there.
    std::function<bool(const QString& path)> ConfirmReplace;

signals:
    /// "Open job…" picked a job file.
    void OpenJob(const QString& path);
    /// "Save job…" wrote the job at `path`.
    void JobSaved(const QString& path);

private:
    void AddPort(const std::string& port, const std::string& reaches);
    /// The label a row is saved with: its own, or its COM name's.
    std::string Label(int row) const;
    /// What a row will be saved as, in its "Saved as" cell.
    void ShowSaved(int row);
    /// The image's size, checksum and SHA-256, or why it is refused.
    void ShowImage();

    QLineEdit* name_;
    QLineEdit* image_;
    QTableWidget* ports_;
    QCheckBox* verify_;
    QLineEdit* record_;
    ElidedLabel* imageInfo_;
};

}  // namespace station::window
