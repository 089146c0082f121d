#pragma once
// Where a station window takes its units' scans: a barcode scanner types
// the label and Enter into the field (it keeps the focus), or an operator
// types it. What the station did with the last scan is said beside it; a
// scan kept for the next unit is shown until used, replaced or cleared
// (Escape, or Clear).
#include <QWidget>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace station::window {

class ScanBar : public QWidget {
    Q_OBJECT
public:
    explicit ScanBar(QWidget* parent = nullptr);

    /// What became of the last scan; `refused` shows it in red.
    void ShowAnswer(const std::string& text, bool refused);
    /// The scan kept for the next unit (none: no scan kept).
    void ShowKept(const std::optional<std::string>& scan);
    QLineEdit* Field() const { return field_; }
    QPushButton* ClearButton() const { return clear_; }
    QLabel* Answer() const { return answer_; }

signals:
    void Scanned(const QString& identity);
    void Cleared();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* field_;
    QPushButton* clear_;
    QLabel* kept_;
    QLabel* answer_;
};

}  // namespace station::window
