#pragma once
// Shared by the toolkit suites: an event counter, a wait until the widgets
// have settled, and a shown form for controls to sit on.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/core/TestCore.h"
#include "toolkit/Application.h"
#include "toolkit/Colors.h"
#include "toolkit/Controls.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Exception.h"
#include "toolkit/Timer.h"

namespace toolkit::fixture {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testsupport::Dialogs;
using testsupport::RunFor;
using testsupport::RunUntil;

// Counts the events of the given types that reach a widget.
class EventCounter : public QObject {
public:
    EventCounter(QWidget* widget, std::set<QEvent::Type> types) : types_(std::move(types)) {
        widget->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (types_.count(event->type())) ++count;
        return false;
    }

private:
    std::set<QEvent::Type> types_;
};

/// How long a loaded machine may take to deliver what Qt has already
/// scheduled (a repaint waits behind a short timer of its own).
inline constexpr std::chrono::milliseconds kSettleQuiet = 250ms;

// Processes messages until no widget has had a paint, geometry, palette or
// other change event for kSettleQuiet: what showing a form or changing a
// control left pending has then arrived, and a counter started now sees only
// what comes after.
inline bool Settle(std::chrono::milliseconds limit = 5000ms) {
    struct Watch : QObject {
        Clock::time_point last = Clock::now();
        bool eventFilter(QObject* object, QEvent* event) override {
            static const std::set<QEvent::Type> kChanges = {
                QEvent::Paint,         QEvent::UpdateRequest, QEvent::LayoutRequest, QEvent::PaletteChange,
                QEvent::FontChange,    QEvent::EnabledChange, QEvent::Show,          QEvent::Hide,
                QEvent::Move,          QEvent::Resize,        QEvent::ToolTipChange,
            };
            if (object->isWidgetType() && kChanges.count(event->type())) last = Clock::now();
            return false;
        }
    } watch;
    QCoreApplication::instance()->installEventFilter(&watch);
    const bool settled = RunUntil([&] { return Clock::now() - watch.last >= kSettleQuiet; }, limit);
    QCoreApplication::instance()->removeEventFilter(&watch);
    return settled;
}

// Returns once every repaint asked for so far has been painted (false after
// `limit`): what a control's change left pending has then arrived, without
// waiting out a quiet window. A window's repaints are painted together, in
// one pass, so the paint of `witness` (a widget on the same window that the
// test does not watch), asked for now, comes in the pass of every repaint
// asked for before it, or after it. The other change events (palette, font,
// enabled, show, hide, move, resize, tool tip) a setter sends at once.
inline bool PaintedPending(QWidget* witness, std::chrono::milliseconds limit = 5000ms) {
    EventCounter paints(witness, {QEvent::Paint});
    witness->update();
    return RunUntil([&] { return paints.count > 0; }, limit);
}

// A shown form, activated and painted, that the controls of a test sit on.
struct ShownForm {
    ShownForm() {
        form.SetClientSize(530, 394);
        form.Show();
        RunUntil([this] { return form.Widget()->isActiveWindow(); });
        Settle();
    }
    TForm form{"Form"};
};

inline void SendMouseClick(QWidget* widget) {
    const QPointF centre = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

inline void TypeText(QWidget* widget, const std::string& text) {
    for (char c : text) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QLatin1Char(c)));
        QApplication::sendEvent(widget, &key);
    }
}

}  // namespace toolkit::fixture
