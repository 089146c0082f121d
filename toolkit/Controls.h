#pragma once
// Control kinds of the window, each a thin owner of one Qt widget. Setting a
// property to the value it already has does nothing (no repaint, no event).
// Events (OnClick, OnChange) run through TApplication::Dispatch.
//
// Lifetimes: a control deletes its widget when it is destroyed; a widget that
// its parent's destruction took first is simply gone (the control keeps its
// stored properties and its widget calls do nothing). So the form and its
// controls may be destroyed in either order.
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include "toolkit/Colors.h"

namespace toolkit {

enum class TAlignment { LeftJustify, Center, RightJustify };
enum class TBevelCut { None, Lowered, Raised };
enum class TAlign { None, Top };

class TControl;

/// Tab moves through the controls in this order.
void SetTabOrder(std::initializer_list<TControl*> controls);

class TControl {
public:
    virtual ~TControl();
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    QWidget* Widget() const { return widget_; }
    const std::string& Name() const { return name_; }

    /// Position and size in the parent's client coordinates (screen
    /// coordinates for a form).
    void SetBounds(int left, int top, int width, int height);
    void SetLeft(int left) { SetBounds(left, Top(), Width(), Height()); }
    void SetTop(int top) { SetBounds(Left(), top, Width(), Height()); }
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;

    /// The control's own flag: a hidden control stays hidden whatever its
    /// parent does; a shown one appears whenever its parent is shown.
    void SetVisible(bool visible);
    bool Visible() const { return visible_; }
    /// The control's own flag; a disabled parent still disables its children.
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    /// Moves the keyboard focus to the control.
    void SetFocus();
    bool Focused() const;

    void SetFontColor(TColor color);
    TColor FontColor() const { return fontColor_; }
    /// Negative heights are character heights in pixels, as the form gives
    /// them; positive ones are points. The family is "MS Sans Serif" where it
    /// is installed and "DejaVu Sans" otherwise.
    void SetFontHeight(int height);
    int FontHeight() const { return fontHeight_; }
    void SetFontBold(bool bold);
    bool FontBold() const { return fontBold_; }
    /// Background colour.
    void SetColor(TColor color);
    TColor Color() const { return color_; }
    /// Tooltip text.
    void SetHint(std::string hint);
    const std::string& Hint() const { return hint_; }

protected:
    TControl(std::string name, QWidget* widget);
    /// The widget that children are placed in.
    static QWidget* ClientOf(TControl* parent);
    /// Texts are byte strings, shown as DisplayText (toolkit/Text.h) gives them.
    static QString QText(const std::string& text);
    static std::string StdText(const QString& text);
    /// Runs a handler through the application's dispatch point. The handler
    /// is copied first, so it may replace itself while it runs.
    static void Raise(const std::function<void()>& handler);

    template <class W>
    W* As() const {
        return static_cast<W*>(widget_.data());
    }
    /// Connects a signal of the widget (or of a widget inside it) to slot.
    /// The connection is cut before the control's widget is deleted, so a
    /// signal emitted while the widget dies never reaches a half-destroyed
    /// control.
    template <class Sender, class Signal, class Slot>
    void Connect(Sender* sender, Signal signal, Slot slot) {
        connections_.push_back(QObject::connect(sender, signal, widget_.data(), std::move(slot)));
    }

    /// The colour this kind starts with; apply says whether it must be
    /// painted or is what the widget shows anyway.
    void InitColor(TColor color, bool apply);
    /// The bounds the control really takes for the ones asked for (an aligned
    /// panel spans its parent, an animation keeps its picture's size).
    virtual QRect AdjustBounds(const QRect& requested) const { return requested; }
    virtual void ApplyFont();
    virtual void ApplyColor();
    virtual void ApplyHint();

private:
    void ApplyFontColor();

    std::string name_;
    QPointer<QWidget> widget_;
    std::vector<QMetaObject::Connection> connections_;
    bool visible_ = true;
    bool enabled_ = true;
    TColor fontColor_ = clWindowText;
    TColor color_ = clBtnFace;
    int fontHeight_ = -11;
    bool fontBold_ = false;
    std::string hint_;
};

/// The main window. Its widget is the parent of the form's controls. The
/// window's title is always the application's title (the taskbar shows it);
/// the form's caption is kept but never shown, as the window has no caption bar.
class TForm : public TControl {
public:
    explicit TForm(std::string name);
    ~TForm() override;
    void SetCaption(std::string caption);
    const std::string& Caption() const { return caption_; }
    /// Borderless, not movable, at a fixed screen position.
    void SetBorderless(bool borderless);
    bool Borderless() const { return borderless_; }
    /// Fixed size of the client area.
    void SetClientSize(int width, int height);
    void Show();
    /// Closes the window; the main form's close ends the application once
    /// control is back in the message loop. Every form is taken as the main one.
    void Close();
    bool Closed() const { return closed_; }
    /// Runs once, through Dispatch, the first time the window becomes active.
    /// The window asks to be activated whenever it is shown, so this also
    /// happens on platforms where nothing else activates windows.
    std::function<void()> OnFirstActivate;
    /// Controls that a message box must leave in sight: what the operator
    /// reads while answering it (the status line a prompt is about).
    void SetKeptInSight(std::initializer_list<TControl*> controls);
    /// Where on the screen the kept controls of the shown forms are (the
    /// rectangle round them all); empty when there are none.
    static QRect KeptInSight();

private:
    class Window;
    void Activated();
    std::vector<QPointer<QWidget>> keptInSight_;
    std::string caption_;
    bool borderless_ = false;
    bool closed_ = false;
    bool activated_ = false;
};

/// Panel with a caption centred vertically, a raised outer bevel by default
/// and an optional inner one.
class TPanel : public TControl {
public:
    TPanel(std::string name, TControl* parent);
    void SetCaption(std::string caption);
    const std::string& Caption() const { return caption_; }
    void SetAlignment(TAlignment alignment);
    void SetBevelInner(TBevelCut cut);
    void SetBevelOuter(TBevelCut cut);
    /// Top: the panel sits at the top of its parent and spans its width,
    /// also when the parent is resized later.
    void SetAlign(TAlign align);
    /// Observer of caption changes (the headless front end prints them).
    std::function<void()> OnCaptionChanged;

protected:
    QRect AdjustBounds(const QRect& requested) const override;

private:
    std::string caption_;
    TAlignment alignment_ = TAlignment::Center;
    TBevelCut bevelInner_ = TBevelCut::None;
    TBevelCut bevelOuter_ = TBevelCut::Raised;
    TAlign align_ = TAlign::None;
};

/// Static text at the top left of its bounds; transparent. Like the
/// original's self-sizing labels it grows to fit its text (never shrinks
/// below the bounds given), as fonts other than "MS Sans Serif" run wider.
class TLabel : public TControl {
public:
    TLabel(std::string name, TControl* parent);
    void SetCaption(std::string caption);
    const std::string& Caption() const { return caption_; }

protected:
    QRect AdjustBounds(const QRect& requested) const override;
    void ApplyFont() override;

private:
    void Fit();
    std::string caption_;
};

/// One-line edit box. A disabled one still shows its text, greyed. A box
/// that cannot be edited now (disabled, or read-only without the focus)
/// shows the whole text when it fits and elides it in the middle when it
/// does not, keeping its start and its end (a file name's extension); Text()
/// stays the whole text. One being edited shows and scrolls it as Qt does.
class TEdit : public TControl {
public:
    TEdit(std::string name, TControl* parent);
    void SetText(std::string text);
    const std::string& Text() const { return text_; }
    /// What the box paints of Text() now.
    std::string ShownText() const;
    void SetReadOnly(bool readOnly);
    bool ReadOnly() const { return readOnly_; }

protected:
    void ApplyColor() override;

private:
    std::string text_;
    bool readOnly_ = false;
};

/// Push button and bitmap button alike.
class TButton : public TControl {
public:
    TButton(std::string name, TControl* parent);
    void SetCaption(std::string caption);
    const std::string& Caption() const { return caption_; }
    /// A click as the user makes it: nothing happens unless the button is
    /// enabled and shown (its parents too).
    void Click();
    std::function<void()> OnClick;

private:
    std::string caption_;
};
using TBitBtn = TButton;

/// Speed button with the open-door glyph and its grey disabled variant. Like
/// the original it never takes the keyboard focus.
class TSpeedButton : public TControl {
public:
    TSpeedButton(std::string name, TControl* parent);
    /// The hint shows as a tooltip only while this is set.
    void SetShowHint(bool show);
    bool ShowHint() const { return showHint_; }
    /// A click as the user makes it (see TButton::Click).
    void Click();
    std::function<void()> OnClick;

protected:
    void ApplyHint() override;

private:
    bool showHint_ = false;
};

/// Drop-down list with editable text.
class TComboBox : public TControl {
public:
    TComboBox(std::string name, TControl* parent);
    /// Replaces the items; the text stays as it is.
    void SetItems(std::vector<std::string> items);
    const std::vector<std::string>& Items() const { return items_; }
    /// Text in the edit part. Typed text selects the item it equals (ignoring
    /// case), or no item (-1). Setting it raises no OnChange.
    void SetText(std::string text);
    std::string Text() const;
    /// Shows item index (-1: empty text); raises no OnChange.
    void SetItemIndex(int index);
    int ItemIndex() const;
    /// Rows the drop-down list shows.
    void SetDropDownCount(int rows);
    /// Any change by the user: a pick from the list, typed text, or a completion.
    std::function<void()> OnChange;

protected:
    void ApplyColor() override;

private:
    /// Changes the widget without raising OnChange.
    template <class F>
    void Quietly(F change);
    std::vector<std::string> items_;
    bool quiet_ = false;
};

class TGroupBox : public TControl {
public:
    TGroupBox(std::string name, TControl* parent);
    /// An empty caption leaves the frame closed.
    void SetCaption(std::string caption);
    const std::string& Caption() const { return caption_; }

private:
    std::string caption_;
};

/// Group of radio buttons, laid out top to bottom in Columns columns.
class TRadioGroup : public TControl {
public:
    TRadioGroup(std::string name, TControl* parent);
    void SetCaption(std::string caption);
    const std::string& Caption() const { return caption_; }
    /// Replaces the items; the selection stays when its index still exists.
    void SetItems(std::vector<std::string> items);
    const std::vector<std::string>& Items() const { return items_; }
    /// Selecting an item other than the current one raises OnClick; so does
    /// a user's click on an item that is not selected. The form sets the
    /// initial index before it assigns OnClick, so that raises nothing.
    /// Indexes outside the items select nothing (-1).
    void SetItemIndex(int index);
    int ItemIndex() const { return itemIndex_; }
    /// Values below 1 are raised to 1.
    void SetColumns(int columns);
    int Columns() const { return columns_; }
    std::function<void()> OnClick;

private:
    void Relayout();
    std::string caption_;
    std::vector<std::string> items_;
    int itemIndex_ = -1;
    int columns_ = 1;
};

/// Horizontal progress bar that draws "%d%%" of its whole percentage centred.
/// The progress always lies within [MinValue, MaxValue].
class TGauge : public TControl {
public:
    TGauge(std::string name, TControl* parent);
    void SetMinValue(int value);
    int MinValue() const { return min_; }
    void SetMaxValue(int value);
    int MaxValue() const { return max_; }
    /// Repaints at once when the whole percentage changes, since the transfer
    /// that drives it processes no messages between blocks.
    void SetProgress(int value);
    int Progress() const { return progress_; }
    /// Observer of progress changes (the headless front end prints them).
    std::function<void()> OnProgressChanged;
    /// (Progress - MinValue) * 100 / (MaxValue - MinValue), rounded down;
    /// 0 for an empty range.
    int PercentDone() const;
    void SetForeColor(TColor color);
    void SetBackColor(TColor color);
    TColor ForeColor() const { return foreColor_; }
    TColor BackColor() const { return backColor_; }

private:
    void Redraw(bool atOnce);
    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
    TColor foreColor_ = clBlack;
    TColor backColor_ = clWhite;
};

/// Busy animation: a looking-glass sweeping over a computer, frames 1 ... 8,
/// about 120 ms each, in an endless loop. Frames advance only while the
/// control is both shown and Active, so a hidden animation costs no wake-ups.
/// Its size is always the picture's, 32 x 32.
class TAnimate : public TControl {
public:
    TAnimate(std::string name, TControl* parent);
    /// Activating starts again at frame 1.
    void SetActive(bool active);
    bool Active() const { return active_; }
    int Frame() const;

protected:
    QRect AdjustBounds(const QRect& requested) const override;

private:
    bool active_ = false;
};

}  // namespace toolkit
