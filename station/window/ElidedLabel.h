#pragma once
// A one-line label that gives way to its neighbours: it asks for its whole
// text's width but takes less, and then shows the text cut with an ellipsis
// (at its start for a device path, whose end tells adapters apart); the
// whole text is its tool tip. Its text is shown as it is, never as markup.
#include <QLabel>

namespace station::window {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    /// The text, and its tool tip. The first `keep` characters are never
    /// cut while they fit: only what follows them is (a header's line that
    /// ends in a path loses the path's start, not the line's).
    void SetFullText(const QString& text, qsizetype keep = 0);
    const QString& FullText() const { return full_; }
    /// The text as it fits the label's width now.
    QString Shown() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
    QString full_;
    qsizetype keep_ = 0;
};

}  // namespace station::window
