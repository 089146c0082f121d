#pragma once
// The station window without a job: the engineer picks the image, the
// fixtures (the sixteen COM names with what each reaches now, and the
// serial devices that no COM name reaches), verify and the record file,
// and either starts the station or saves it all as a job for the operators.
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

class SetupPanel : public QWidget {
    Q_OBJECT
public:
    /// The port table's columns.
    enum Column { kUse, kPort, kReaches, kLabel, kColumns };

    explicit SetupPanel(bool verify, QWidget* parent = nullptr);

    /// The job the panel describes (its image's SHA-256 read now), or none
    /// with the problem: no image, no fixture, an image that cannot be read.
    std::optional<Job> CurrentJob(std::string& problem) const;
    /// What Start runs.
    std::optional<StationSetup> Setup(std::string& problem) const;
    /// Writes the job at `path`; false with the problem.
    bool SaveJob(const std::string& path, std::string& problem) const;

    // The controls, for the window's tests.
    QLineEdit* Name() const { return name_; }
    QLineEdit* Image() const { return image_; }
    QTableWidget* Ports() const { return ports_; }
    QCheckBox* Verify() const { return verify_; }
    QLineEdit* Record() const { return record_; }

    /// The error box (a test reads it instead).
    std::function<void(const std::string& text)> ShowError;

signals:
    /// "Open job…" picked a job file.
    void OpenJob(const QString& path);

private:
    void AddPort(const std::string& port, const std::string& reaches);

    QLineEdit* name_;
    QLineEdit* image_;
    QTableWidget* ports_;
    QCheckBox* verify_;
    QLineEdit* record_;
};

}  // namespace station::window
