#include "toolkit/Controls.h"

#include <QAbstractButton>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

#include "toolkit/Application.h"
#include "toolkit/Glyphs.h"
#include "toolkit/Text.h"

namespace toolkit {
namespace {

// The form asks for "MS Sans Serif"; Linux desktops rarely have it, and
// DejaVu Sans is the sans-serif that every one of them ships.
const QStringList kFontFamilies = {QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")};

// A click as the user makes it: only on a button that can be seen and used.
void ClickIfUsable(QAbstractButton* button, bool enabled, bool visible) {
    if (!button || !enabled || !visible || !button->isEnabled()) return;
    if (!button->isVisibleTo(button->window())) return;
    button->click();
}

// Space between the frame and the text of a box that cannot be edited: the
// boxes are narrow, and every pixel is a part of a name shown.
constexpr int kTextInset = 1;

// The edit box's widget: Qt's own painting while it can be edited; otherwise
// the text whole or elided in the middle, where Qt would cut its end off.
class EditBox : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    bool Editable() const { return isEnabled() && (!isReadOnly() || hasFocus()); }

    QString Shown() const {
        if (Editable()) return displayText();
        return fontMetrics().elidedText(text(), Qt::ElideMiddle, TextArea().width());
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (Editable()) {
            QLineEdit::paintEvent(event);
            return;
        }
        QPainter painter(this);
        QStyleOptionFrame frame;
        initStyleOption(&frame);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        painter.drawText(TextArea(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Shown());
    }

private:
    QRect TextArea() const {
        QStyleOptionFrame frame;
        initStyleOption(&frame);
        const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &frame, this);
        return contents.marginsRemoved(textMargins()).adjusted(kTextInset, 0, -kTextInset, 0);
    }
};

}  // namespace

// --- TControl -------------------------------------------------------------

TControl::TControl(std::string name, QWidget* widget) : name_(std::move(name)), widget_(widget) {
    widget->setObjectName(QText(name_));
    ApplyFont();
    ApplyFontColor();
    if (widget->isWindow()) {
        visible_ = false;  // a form shows when it is told to
    } else {
        // Qt leaves a child created after its parent was shown invisible; a
        // control is shown unless its own flag says otherwise.
        widget->show();
    }
}

TControl::~TControl() {
    for (const QMetaObject::Connection& connection : connections_) QObject::disconnect(connection);
    delete widget_.data();
}

QWidget* TControl::ClientOf(TControl* parent) { return parent ? parent->Widget() : nullptr; }

QString TControl::QText(const std::string& text) { return DisplayText(text); }

std::string TControl::StdText(const QString& text) { return TypedText(text); }

void TControl::Raise(const std::function<void()>& handler) {
    if (!handler || !HasApplication()) return;
    const std::function<void()> copy = handler;
    Application().Dispatch(copy);
}

void TControl::SetBounds(int left, int top, int width, int height) {
    const QRect bounds = AdjustBounds(QRect(left, top, width, height));
    if (!widget_ || widget_->geometry() == bounds) return;
    widget_->setGeometry(bounds);
}

int TControl::Left() const { return widget_ ? widget_->geometry().x() : 0; }
int TControl::Top() const { return widget_ ? widget_->geometry().y() : 0; }
int TControl::Width() const { return widget_ ? widget_->width() : 0; }
int TControl::Height() const { return widget_ ? widget_->height() : 0; }

void TControl::SetVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    if (widget_) widget_->setVisible(visible);
}

void TControl::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (widget_) widget_->setEnabled(enabled);
}

void SetTabOrder(std::initializer_list<TControl*> controls) {
    QWidget* previous = nullptr;
    for (TControl* control : controls) {
        if (previous && control->Widget()) QWidget::setTabOrder(previous, control->Widget());
        previous = control->Widget();
    }
}

void TControl::SetFocus() {
    if (widget_) widget_->setFocus(Qt::OtherFocusReason);
}

bool TControl::Focused() const { return widget_ && widget_->hasFocus(); }

void TControl::SetFontColor(TColor color) {
    if (color == fontColor_) return;
    fontColor_ = color;
    ApplyFontColor();
}

void TControl::SetFontHeight(int height) {
    if (height == fontHeight_) return;
    fontHeight_ = height;
    ApplyFont();
}

void TControl::SetFontBold(bool bold) {
    if (bold == fontBold_) return;
    fontBold_ = bold;
    ApplyFont();
}

void TControl::SetColor(TColor color) {
    if (color == color_) return;
    color_ = color;
    ApplyColor();
}

void TControl::SetHint(std::string hint) {
    if (hint == hint_) return;
    hint_ = std::move(hint);
    ApplyHint();
}

void TControl::InitColor(TColor color, bool apply) {
    color_ = color;
    if (apply) ApplyColor();
}

void TControl::ApplyFont() {
    if (!widget_) return;
    QFont font;
    font.setFamilies(kFontFamilies);
    font.setStyleHint(QFont::SansSerif);
    if (fontHeight_ < 0)
        font.setPixelSize(-fontHeight_);
    else if (fontHeight_ > 0)
        font.setPointSize(fontHeight_);
    else
        font.setPixelSize(11);  // 0 asks for the default size
    font.setBold(fontBold_);
    widget_->setFont(font);
}

void TControl::ApplyFontColor() {
    if (!widget_) return;
    const QColor color = ToQColor(fontColor_);
    QPalette palette = widget_->palette();
    // The disabled group keeps the style's grey, so disabled text looks disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, color);
    }
    widget_->setPalette(palette);
}

void TControl::ApplyColor() {
    if (!widget_) return;
    const QColor color = ToQColor(color_);
    // Only the window role: Qt hands palette roles down to child widgets, and
    // a navy title bar must not turn the exit button on it navy too.
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, color);
    widget_->setPalette(palette);
    widget_->setAutoFillBackground(true);
}

void TControl::ApplyHint() {
    if (widget_) widget_->setToolTip(QText(hint_));
}

// --- TLabel ---------------------------------------------------------------

TLabel::TLabel(std::string name, TControl* parent)
    : TControl(std::move(name), new QLabel(ClientOf(parent))) {
    auto* label = As<QLabel>();
    label->setTextFormat(Qt::PlainText);  // "<None file>" and the like are not markup
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TLabel::SetCaption(std::string caption) {
    if (caption == caption_) return;
    caption_ = std::move(caption);
    if (auto* label = As<QLabel>()) label->setText(QText(caption_));
    Fit();
}

QRect TLabel::AdjustBounds(const QRect& requested) const {
    const auto* label = As<QLabel>();
    if (!label) return requested;
    const QSize text = label->sizeHint();
    return QRect(requested.topLeft(), requested.size().expandedTo(text));
}

void TLabel::ApplyFont() {
    TControl::ApplyFont();
    Fit();
}

void TLabel::Fit() {
    QWidget* label = Widget();
    if (!label) return;
    const QRect fitted = AdjustBounds(label->geometry());
    if (fitted != label->geometry()) label->setGeometry(fitted);
}

// --- TEdit ----------------------------------------------------------------

TEdit::TEdit(std::string name, TControl* parent)
    : TControl(std::move(name), new EditBox(ClientOf(parent))) {
    InitColor(clWindow, false);  // Qt's edit boxes are white already
    // Disabled edit boxes still carry what the operator must read (the file
    // name, the checksum): a dark grey, not the style's faint one.
    if (QWidget* edit = Widget()) {
        QPalette palette = edit->palette();
        // Dark enough for 4.5:1 on the grey of the checksum box (clActiveBorder).
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x3C, 0x3C, 0x3C));
        edit->setPalette(palette);
    }
    Connect(As<QLineEdit>(), &QLineEdit::textEdited,
            [this](const QString& text) { text_ = StdText(text); });
}

void TEdit::SetText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    if (auto* edit = As<QLineEdit>()) {
        edit->setText(QText(text_));
        // A name longer than the box shows its start, as a file name should.
        edit->setCursorPosition(0);
    }
}

std::string TEdit::ShownText() const {
    const auto* edit = As<EditBox>();
    return edit ? StdText(edit->Shown()) : text_;
}

void TEdit::SetReadOnly(bool readOnly) {
    if (readOnly == readOnly_) return;
    readOnly_ = readOnly;
    if (auto* edit = As<QLineEdit>()) edit->setReadOnly(readOnly_);
}

void TEdit::ApplyColor() {
    if (!Widget()) return;
    // Only the text area takes the colour; the frame stays the style's.
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::Base, ToQColor(Color()));
    Widget()->setPalette(palette);
}

// --- TButton --------------------------------------------------------------

TButton::TButton(std::string name, TControl* parent)
    : TControl(std::move(name), new QPushButton(ClientOf(parent))) {
    As<QPushButton>()->setAutoDefault(false);
    Connect(As<QPushButton>(), &QPushButton::clicked, [this] { Raise(OnClick); });
}

void TButton::SetCaption(std::string caption) {
    if (caption == caption_) return;
    caption_ = std::move(caption);
    if (auto* button = As<QPushButton>()) button->setText(QText(caption_));
}

void TButton::Click() { ClickIfUsable(As<QPushButton>(), Enabled(), Visible()); }

// --- TSpeedButton ---------------------------------------------------------

TSpeedButton::TSpeedButton(std::string name, TControl* parent)
    : TControl(std::move(name), new QToolButton(ClientOf(parent))) {
    auto* button = As<QToolButton>();
    button->setAutoRaise(false);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const QPixmap glyph = OpenDoorGlyph();
    QIcon icon;
    icon.addPixmap(glyph, QIcon::Normal);
    icon.addPixmap(DisabledGlyph(glyph), QIcon::Disabled);
    button->setIcon(icon);
    button->setIconSize(QSize(kGlyphSize, kGlyphSize));
    Connect(button, &QToolButton::clicked, [this] { Raise(OnClick); });
}

void TSpeedButton::SetShowHint(bool show) {
    if (show == showHint_) return;
    showHint_ = show;
    ApplyHint();
}

void TSpeedButton::Click() { ClickIfUsable(As<QToolButton>(), Enabled(), Visible()); }

void TSpeedButton::ApplyHint() {
    if (Widget()) Widget()->setToolTip(showHint_ ? QText(Hint()) : QString());
}

// --- TGroupBox ------------------------------------------------------------

TGroupBox::TGroupBox(std::string name, TControl* parent)
    : TControl(std::move(name), new QGroupBox(ClientOf(parent))) {}

void TGroupBox::SetCaption(std::string caption) {
    if (caption == caption_) return;
    caption_ = std::move(caption);
    if (auto* box = As<QGroupBox>()) box->setTitle(QText(caption_));
}

}  // namespace toolkit
