#pragma once
// A one-line label that gives way to its neighbours: it asks for its whole
// text's width but takes less, and then shows the text cut with an ellipsis
// (at its start for a device path, whose end tells adapters apart); the
// whole text is its tool tip.
#include <QLabel>

namespace station::window {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    void SetFullText(const QString& text);
    const QString& FullText() const { return full_; }
    /// The text as it fits the label's width now.
    QString Shown() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
    QString full_;
};

}  // namespace station::window
