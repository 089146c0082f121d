#include <QApplication>
#include <QEvent>
#include <QShowEvent>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"

namespace toolkit {

class TForm::Window : public QWidget {
public:
    TForm* form = nullptr;  // cleared when the form goes first

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
            case QEvent::WindowActivate:
                if (form) form->Activated();
                break;
            case QEvent::Close:
                // Closed by the window system (a shortcut, the taskbar): the
                // same as the form's own Close.
                if (form) {
                    form->Close();
                    event->accept();
                    return true;
                }
                break;
            default:
                break;
        }
        return QWidget::event(event);
    }

    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // Some platforms (the offscreen one among them) activate a window
        // only when asked; the first activation must come on every one.
        if (!event->spontaneous()) activateWindow();
    }
};

TForm::TForm(std::string name) : TControl(std::move(name), new Window) {
    As<Window>()->form = this;
    InitColor(clBtnFace, true);
    if (HasApplication()) Widget()->setWindowTitle(QText(Application().Title()));
}

TForm::~TForm() {
    if (auto* window = As<Window>()) window->form = nullptr;
}

void TForm::SetCaption(std::string caption) { caption_ = std::move(caption); }

void TForm::SetBorderless(bool borderless) {
    if (borderless == borderless_) return;
    borderless_ = borderless;
    QWidget* window = Widget();
    if (!window) return;
    // A frameless window has no caption bar, border, system menu or minimise
    // box, and the window manager offers no way to move it.
    window->setWindowFlags(borderless ? Qt::Window | Qt::FramelessWindowHint : Qt::Window);
    if (Visible()) window->show();  // changing the flags hides a window
}

void TForm::SetClientSize(int width, int height) {
    QWidget* window = Widget();
    const QSize size(width, height);
    if (!window || (window->minimumSize() == size && window->maximumSize() == size)) return;
    window->setFixedSize(size);
}

void TForm::Show() {
    closed_ = false;
    if (QWidget* window = Widget(); window && HasApplication())
        window->setWindowTitle(QText(Application().Title()));
    SetVisible(true);
}

void TForm::Close() {
    closed_ = true;
    SetVisible(false);
    if (HasApplication()) Application().Terminate();
}

void TForm::SetKeptInSight(std::initializer_list<TControl*> controls) {
    keptInSight_.clear();
    for (TControl* control : controls) {
        if (control->Widget()) keptInSight_.emplace_back(control->Widget());
    }
}

QRect TForm::KeptInSight() {
    QRect area;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        const auto* window = dynamic_cast<const Window*>(top);
        if (!window || !window->form || !window->isVisible()) continue;
        for (const QPointer<QWidget>& kept : window->form->keptInSight_) {
            if (kept && kept->isVisible()) area |= QRect(kept->mapToGlobal(QPoint(0, 0)), kept->size());
        }
    }
    return area;
}

void TForm::Activated() {
    if (activated_) return;
    activated_ = true;
    Raise(OnFirstActivate);
}

}  // namespace toolkit
