#pragma once
// What the station window shows where the tiles would be when it refuses a
// job or a station (a job that cannot be read, an image changed since the
// job was prepared, a record file that cannot be opened): why, that nothing
// was sent, and the ways on. Start stays off meanwhile.
#include <QWidget>

class QLabel;
class QPushButton;

namespace station::window {

class RefusalPage : public QWidget {
    Q_OBJECT
public:
    explicit RefusalPage(QWidget* parent = nullptr);

    /// Shows `problem`; "Set up a station…" only with `offerSetUp`.
    void Show(const QString& problem, bool offerSetUp);

    QLabel* Reason() const { return reason_; }

signals:
    /// "Open job…" pressed.
    void OpenJob();
    /// "Set up a station…" pressed.
    void SetUp();

private:
    QLabel* reason_;
    QLabel* next_;
    QPushButton* setUp_;
};

}  // namespace station::window
