/*
 * Draws a progress bar with its percentage as text. The setters change the gauge's own fields, and
 * Redraw then copies percentage, filled fraction and colours into the widget, which paints from
 * those copies alone. Progress is clamped to the range first, so painting never sees a fraction
 * outside 0 to 1. Progress steps paint immediately, while range and colour changes wait for the
 * event loop.
 */
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstdint>

#include "toolkit/Controls.h"

namespace toolkit {
namespace {

class GaugeWidget : public QWidget {
public:
    using QWidget::QWidget;

    int percent = 0;
    double fraction = 0.0;  // of the bar that is filled, 0 ... 1
    QColor fore = Qt::black;
    QColor back = Qt::white;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        // The outline pen reaches one pixel past the rectangle on the right and bottom, hence the
        // smaller size.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));

        const QRect inner = rect().adjusted(1, 1, -1, -1);
        // Adding 0.5 rounds to the nearest pixel: half of 99 gives 50, leaving 49 for the empty
        // part.
        const int filledWidth = static_cast<int>(fraction * inner.width() + 0.5);
        const QRect filled(inner.left(), inner.top(), filledWidth, inner.height());
        const QRect empty(inner.left() + filledWidth, inner.top(), inner.width() - filledWidth,
                          inner.height());
        painter.fillRect(filled, fore);
        painter.fillRect(empty, back);

        // The text takes the opposite colour where the bar lies under it, so
        // it reads at every percentage.
        const QString text = QString::asprintf("%d%%", percent);
        painter.setFont(font());
        painter.setClipRect(filled);
        painter.setPen(back);
        painter.drawText(inner, Qt::AlignCenter, text);
        // This replaces the first clip; both passes use the same text rectangle, so the two halves
        // of a digit meet.
        painter.setClipRect(empty);
        painter.setPen(fore);
        painter.drawText(inner, Qt::AlignCenter, text);
    }
};

}  // namespace

TGauge::TGauge(std::string name, TControl* parent)
    : TControl(std::move(name), new GaugeWidget(ClientOf(parent))) {}

int TGauge::PercentDone() const {
    // Guards the division below; 299 of 0 to 300 gives 99, so 100 appears only at the maximum.
    if (max_ <= min_) return 0;
    // 64 bits: a progress in bytes times 100 may pass what int holds.
    return static_cast<int>((std::int64_t{progress_} - min_) * 100 / (std::int64_t{max_} - min_));
}

void TGauge::SetMinValue(int value) {
    if (value == min_) return;
    min_ = value;
    // The minimum wins if it passes the maximum; the observer is not told of this move.
    progress_ = std::max(min_, std::min(progress_, max_));
    Redraw(false);
}

void TGauge::SetMaxValue(int value) {
    if (value == max_) return;
    max_ = value;
    progress_ = std::max(min_, std::min(progress_, max_));
    Redraw(false);
}

void TGauge::SetProgress(int value) {
    value = std::max(min_, std::min(value, max_));
    if (value == progress_) return;
    const int before = PercentDone();
    progress_ = value;
    // In a range of 0 to 1000, going from 10 to 19 stays at 1% and paints nothing, yet the
    // observer still runs.
    if (PercentDone() != before) Redraw(true);
    if (OnProgressChanged) OnProgressChanged();
}

void TGauge::SetForeColor(TColor color) {
    if (color == foreColor_) return;
    foreColor_ = color;
    Redraw(false);
}

void TGauge::SetBackColor(TColor color) {
    if (color == backColor_) return;
    backColor_ = color;
    Redraw(false);
}

void TGauge::Redraw(bool atOnce) {
    auto* gauge = As<GaugeWidget>();
    if (!gauge) return;
    gauge->percent = PercentDone();
    gauge->fraction =
        max_ > min_ ? static_cast<double>(progress_ - min_) / static_cast<double>(max_ - min_) : 0.0;
    gauge->fore = ToQColor(foreColor_);
    gauge->back = ToQColor(backColor_);
    if (atOnce)
        gauge->repaint();
    else
        gauge->update();
}

}  // namespace toolkit
