#pragma once
// Control kinds of the window, each a thin owner of one Qt widget. Setting a
// property to the value it already has does nothing (no repaint, no event).
// Events (OnClick, OnChange) run through TApplication::Dispatch.
#include <functional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "toolkit/Colors.h"


namespace toolkit {

enum class TAlignment { LeftJustify, Center, RightJustify };
enum class TBevelCut { None, Lowered, Raised };
enum class TAlign { None, Top };

class TControl {
public:
    virtual ~TControl();
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    QWidget* Widget() const { return widget_; }
    const std::string& Name() const { return name_; }

    void SetBounds(int left, int top, int width, int height);
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;

    void SetVisible(bool visible);
    bool Visible() const { return visible_; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

    void SetFontColor(TColor color);
    TColor FontColor() const { return fontColor_; }
    /// Negative heights are character heights in pixels, as the form gives them.
    void SetFontHeight(int height);
    int FontHeight() const { return fontHeight_; }
    void SetFontBold(bool bold);
    bool FontBold() const { return fontBold_; }
    /// Background colour.
    void SetColor(TColor color);
    TColor Color() const { return color_; }
    void SetHint(std::string hint);
    const std::string& Hint() const { return hint_; }

protected:
    TControl(std::string name, QWidget* widget);
    /// The widget that children are placed in.
    static QWidget* ClientOf(TControl* parent);
    virtual void ApplyFont();
    virtual void ApplyColor();

private:
    std::string name_;
    QPointer<QWidget> widget_;
    bool visible_ = true;
    bool enabled_ = true;
    TColor fontColor_ = clWindowText;
    TColor color_ = clBtnFace;
    int fontHeight_ = -11;
    bool fontBold_ = false;
    std::string hint_;
};

/// The main window. Its widget is the parent of the form's controls.
class TForm : public TControl {
public:
    explicit TForm(std::string name);
    ~TForm() override;
    void SetCaption(std::string caption);
    const std::string& Caption() const { return caption_; }
    /// Borderless, not movable, at a fixed screen position.
    void SetBorderless(bool borderless);
    void SetClientSize(int width, int height);
    void Show();
    /// Closes the window; the main form's close ends the application.
    void Close();
    bool Closed() const { return closed_; }
    /// Runs once, the first time the window becomes active.
    std::function<void()> OnFirstActivate;

private:
    class Window;
    std::string caption_;
    bool closed_ = false;
    bool activated_ = false;
};

class TPanel : public TControl {
public:
    TPanel(std::string name, TControl* parent);
    void SetCaption(std::string caption);
    const std::string& Caption() const { return caption_; }
    void SetAlignment(TAlignment alignment);
    void SetBevelInner(TBevelCut cut);
    void SetBevelOuter(TBevelCut cut);
    void SetAlign(TAlign align);

private:
    std::string caption_;
    TAlignment alignment_ = TAlignment::Center;
};

class TLabel : public TControl {
public:
    TLabel(std::string name, TControl* parent);
    void SetCaption(std::string caption);
    const std::string& Caption() const { return caption_; }

private:
    std::string caption_;
};

class TEdit : public TControl {
public:
    TEdit(std::string name, TControl* parent);
    void SetText(std::string text);
    const std::string& Text() const { return text_; }
    void SetReadOnly(bool readOnly);

private:
    std::string text_;
};

/// Push button and bitmap button alike.
class TButton : public TControl {
public:
    TButton(std::string name, TControl* parent);
    void SetCaption(std::string caption);
    const std::string& Caption() const { return caption_; }
    /// A click as the user makes it: nothing happens unless the button is
    /// enabled and shown.
    void Click();
    std::function<void()> OnClick;

private:
    std::string caption_;
};
using TBitBtn = TButton;

/// Speed button with the open-door glyph and its grey disabled variant.
class TSpeedButton : public TControl {
public:
    TSpeedButton(std::string name, TControl* parent);
    void SetShowHint(bool show);
    void Click();
    std::function<void()> OnClick;
};

/// Drop-down list with editable text.
class TComboBox : public TControl {
public:
    TComboBox(std::string name, TControl* parent);
    void SetItems(std::vector<std::string> items);
    const std::vector<std::string>& Items() const { return items_; }
    /// Text in the edit part. Typed text selects the item it equals (ignoring
    /// case), or no item (-1).
    void SetText(std::string text);
    std::string Text() const;
    void SetItemIndex(int index);
    int ItemIndex() const;
    void SetDropDownCount(int rows);
    /// Any change: a pick from the list, typed text, or a completion.
    std::function<void()> OnChange;

private:
    std::vector<std::string> items_;
};

class TGroupBox : public TControl {
public:
    TGroupBox(std::string name, TControl* parent);
    void SetCaption(std::string caption);
    const std::string& Caption() const { return caption_; }

private:
    std::string caption_;
};

class TRadioGroup : public TControl {
public:
    TRadioGroup(std::string name, TControl* parent);
    void SetCaption(std::string caption);
    void SetItems(std::vector<std::string> items);
    /// Selecting an item other than the current one raises OnClick.
    void SetItemIndex(int index);
    int ItemIndex() const { return itemIndex_; }
    /// Values below 1 are raised to 1.
    void SetColumns(int columns);
    int Columns() const { return columns_; }
    std::function<void()> OnClick;

private:
    void Relayout();
    std::vector<std::string> items_;
    int itemIndex_ = -1;
    int columns_ = 1;
};

/// Horizontal progress bar that draws "%d%%" of its whole percentage centred.
class TGauge : public TControl {
public:
    TGauge(std::string name, TControl* parent);
    void SetMinValue(int value);
    void SetMaxValue(int value);
    int MaxValue() const { return max_; }
    /// Repaints at once when the whole percentage changes.
    void SetProgress(int value);
    int Progress() const { return progress_; }
    int PercentDone() const;
    void SetForeColor(TColor color);
    void SetBackColor(TColor color);
    TColor ForeColor() const { return foreColor_; }
    TColor BackColor() const { return backColor_; }

private:
    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
    TColor foreColor_ = clBlack;
    TColor backColor_ = clWhite;
};

/// Busy animation: a looking-glass sweeping over a computer, frames 1 ... 8.
class TAnimate : public TControl {
public:
    TAnimate(std::string name, TControl* parent);
    void SetActive(bool active);
    bool Active() const;
    int Frame() const;
};

}  // namespace toolkit
