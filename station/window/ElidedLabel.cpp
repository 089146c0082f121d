/*
 * Leaves the whole text in the QLabel, so the size hint still asks for all of it, and works out
 * the cut anew at each paint. No cut text is stored, so a resize needs no update.
 */
#include "station/window/ElidedLabel.h"

#include <QPainter>
#include <algorithm>

#include "station/window/PlainText.h"

namespace station::window {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::SetFullText(const QString& text, qsizetype keep) {
    full_ = text;
    keep_ = std::min(keep, text.size());
    setText(text);  // the size it asks for
    setToolTip(PlainToolTip(text));
}

QString ElidedLabel::Shown() const {
    const QFontMetrics metrics = fontMetrics();
    const int width = contentsRect().width();
    if (keep_ == 0 || metrics.horizontalAdvance(full_) <= width) return metrics.elidedText(full_, mode_, width);
    const QString head = full_.left(keep_);
    // With a width of 200, an ellipsis of 12 and a head of 160, room is 40, under 48, so the whole
    // line is cut; a head of 150 leaves 50 and stays whole.
    const int room = width - metrics.horizontalAdvance(head);
    // With no room left for a few characters of the rest, the line itself is cut.
    if (room < metrics.horizontalAdvance(QStringLiteral("\u2026")) * 4) return metrics.elidedText(full_, Qt::ElideRight, width);
    return head + metrics.elidedText(full_.mid(keep_), mode_, room);
}

// Three ellipses' width, where QLabel would insist on the full text and keep a layout from
// shrinking it.
QSize ElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) * 3, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()), Shown());
}

}  // namespace station::window
