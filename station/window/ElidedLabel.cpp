#include "station/window/ElidedLabel.h"

#include <QPainter>

#include "station/window/PlainText.h"

namespace station::window {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) { setTextFormat(Qt::PlainText); }

void ElidedLabel::SetFullText(const QString& text) {
    full_ = text;
    setText(text);  // the size it asks for
    setToolTip(PlainToolTip(text));
}

QString ElidedLabel::Shown() const { return fontMetrics().elidedText(full_, mode_, contentsRect().width()); }

QSize ElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) * 3, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()), Shown());
}

}  // namespace station::window
