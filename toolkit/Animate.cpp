/*
 * Shows a busy animation by stepping a frame number on a timer and repainting. TAnimate keeps the
 * requested state and passes changes to its widget, which owns the frame and the timer. Switching,
 * showing and hiding all go through Arm, so the timer follows both the state and the visibility.
 */
#include <QBasicTimer>
#include <QPainter>
#include <QTimerEvent>

#include "toolkit/Controls.h"
#include "toolkit/Glyphs.h"

namespace toolkit {
namespace {

constexpr int kFrameMilliseconds = 120;

class AnimateWidget : public QWidget {
public:
    using QWidget::QWidget;

    int frame = 1;

    void SetActive(bool active) {
        active_ = active;
        if (active) frame = 1;
        Arm();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        PaintBusyFrame(painter, rect(), frame);
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        Arm();
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        Arm();
    }
    void timerEvent(QTimerEvent* event) override {
        if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
        // Frames count from 1: the last one leaves remainder 0 and wraps to 1.
        frame = frame % kBusyFrames + 1;
        update();
    }

private:
    // The timer runs only while there is something to see.
    void Arm() {
        const bool run = active_ && isVisible();
        if (run && !timer_.isActive())
            timer_.start(kFrameMilliseconds, Qt::CoarseTimer, this);
        else if (!run)
            timer_.stop();
    }

    bool active_ = false;
    QBasicTimer timer_;
};

}  // namespace

TAnimate::TAnimate(std::string name, TControl* parent)
    : TControl(std::move(name), new AnimateWidget(ClientOf(parent))) {
    Widget()->resize(kBusySize, kBusySize);
}

void TAnimate::SetActive(bool active) {
    // A repeated true must not send a running animation back to frame 1.
    if (active == active_) return;
    active_ = active;
    if (auto* animate = As<AnimateWidget>()) animate->SetActive(active);
}

int TAnimate::Frame() const {
    const auto* animate = As<AnimateWidget>();
    return animate ? animate->frame : 1;
}

// Only the requested position counts; the size stays fixed whatever is asked for.
QRect TAnimate::AdjustBounds(const QRect& requested) const {
    return QRect(requested.topLeft(), QSize(kBusySize, kBusySize));
}

}  // namespace toolkit
