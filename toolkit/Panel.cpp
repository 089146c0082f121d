/*
 * Draws a panel as a one-line caption inside up to two bevels, and can keep it stretched along the
 * top of its parent. TPanel holds the properties and ignores unchanged values; each change is
 * copied into the PanelWidget, which repaints from its own copies. Top alignment works from two
 * sides: the widget watches its parent for resizing, and AdjustBounds overrides the position and
 * width that a caller asks for.
 */
#include <QEvent>
#include <QPainter>

#include "toolkit/Controls.h"

namespace toolkit {
namespace {

// Bevel shades of a classic desktop: button highlight and button shadow.
const QColor kBevelLight(0xFF, 0xFF, 0xFF);
const QColor kBevelDark(0xA0, 0xA0, 0xA0);

class PanelWidget : public QWidget {
public:
    using QWidget::QWidget;

    // What paintEvent draws. Setting one of these repaints nothing by itself, so the setter has to
    // call update() afterwards.
    QString caption;
    Qt::Alignment alignment = Qt::AlignHCenter;
    TBevelCut inner = TBevelCut::None;
    TBevelCut outer = TBevelCut::Raised;

    void SetAlignTop(bool top) {
        if (!parentWidget() || top == alignTop_) return;
        alignTop_ = top;
        if (top) {
            // A widget is not told when its parent is resized, hence the filter on the parent.
            // FollowParent then runs once at once, as no resize may be due.
            parentWidget()->installEventFilter(this);
            FollowParent();
        } else {
            parentWidget()->removeEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) FollowParent();
        // The event is only observed, and the parent still gets it.
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QRect frame = rect();
        // The order matters, since each bevel drawn shrinks frame by a pixel on every side. On a
        // 100 x 40 panel the outer bevel takes the edge, the inner one the 98 x 38 inside it, and
        // the caption is left with 96 x 36.
        DrawBevel(painter, frame, outer);
        DrawBevel(painter, frame, inner);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(frame, static_cast<int>(alignment | Qt::AlignVCenter | Qt::TextSingleLine),
                         caption);
    }

private:
    void FollowParent() {
        const QRect wanted(0, 0, parentWidget()->width(), height());
        if (geometry() != wanted) setGeometry(wanted);
    }

    // Draws a one-pixel bevel on the edge of frame and moves frame inside it.
    static void DrawBevel(QPainter& painter, QRect& frame, TBevelCut cut) {
        // No bevel takes no room either: frame stays as it was for whatever is drawn next.
        if (cut == TBevelCut::None || frame.width() < 2 || frame.height() < 2) return;
        const QColor& topLeft = cut == TBevelCut::Raised ? kBevelLight : kBevelDark;
        const QColor& bottomRight = cut == TBevelCut::Raised ? kBevelDark : kBevelLight;
        painter.setPen(topLeft);
        painter.drawLine(frame.topLeft(), frame.topRight());
        painter.drawLine(frame.topLeft(), frame.bottomLeft());
        painter.setPen(bottomRight);
        // Drawn after the other two lines, so the corners where they meet take the bottom and
        // right shade.
        painter.drawLine(frame.bottomLeft(), frame.bottomRight());
        painter.drawLine(frame.topRight(), frame.bottomRight());
        frame.adjust(1, 1, -1, -1);
    }

    bool alignTop_ = false;
};

}  // namespace

TPanel::TPanel(std::string name, TControl* parent)
    : TControl(std::move(name), new PanelWidget(ClientOf(parent))) {
    InitColor(clBtnFace, true);  // panels are opaque, unlike labels
}

void TPanel::SetCaption(std::string caption) {
    if (caption == caption_) return;
    caption_ = std::move(caption);
    if (auto* panel = As<PanelWidget>()) {
        panel->caption = QText(caption_);
        panel->update();
    }
    if (OnCaptionChanged) OnCaptionChanged();
}

void TPanel::SetAlignment(TAlignment alignment) {
    if (alignment == alignment_) return;
    alignment_ = alignment;
    if (auto* panel = As<PanelWidget>()) {
        panel->alignment = alignment == TAlignment::LeftJustify    ? Qt::AlignLeft
                           : alignment == TAlignment::RightJustify ? Qt::AlignRight
                                                                   : Qt::AlignHCenter;
        panel->update();
    }
}

void TPanel::SetBevelInner(TBevelCut cut) {
    if (cut == bevelInner_) return;
    bevelInner_ = cut;
    if (auto* panel = As<PanelWidget>()) {
        panel->inner = cut;
        panel->update();
    }
}

void TPanel::SetBevelOuter(TBevelCut cut) {
    if (cut == bevelOuter_) return;
    bevelOuter_ = cut;
    if (auto* panel = As<PanelWidget>()) {
        panel->outer = cut;
        panel->update();
    }
}

void TPanel::SetAlign(TAlign align) {
    if (align == align_) return;
    align_ = align;
    if (auto* panel = As<PanelWidget>()) panel->SetAlignTop(align == TAlign::Top);
}

// A panel aligned to the top gives way only in its height; the requested position and width are
// replaced by the parent's left top corner and full width.
QRect TPanel::AdjustBounds(const QRect& requested) const {
    QWidget* parent = Widget() ? Widget()->parentWidget() : nullptr;
    if (align_ != TAlign::Top || !parent) return requested;
    return QRect(0, 0, parent->width(), requested.height());
}

}  // namespace toolkit
