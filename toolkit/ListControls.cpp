/*
 * Wraps two Qt choosers, an editable combo box and a group of radio buttons, behind setters that
 * ignore an unchanged value. The combo box keeps its text in the Qt widget and works its item
 * index out from that text, so no index is stored. The radio group keeps its index itself and
 * copies it into the widget. Their events differ too: changing the combo box's text or items from
 * code goes through Quietly and raises nothing, while setting the radio index from code raises
 * OnClick just as a user's click does.
 */
#include <QButtonGroup>
#include <QEvent>
#include <QResizeEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>

#include <algorithm>

#include "toolkit/Controls.h"

namespace toolkit {

// --- TComboBox ------------------------------------------------------------

TComboBox::TComboBox(std::string name, TControl* parent)
    : TControl(std::move(name), new QComboBox(ClientOf(parent))) {
    auto* combo = As<QComboBox>();
    combo->setEditable(true);
    // Return in the edit part must not add the typed text to the list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    InitColor(clWindow, false);
    // Every change of the edit text (typed, completed or picked) passes here.
    Connect(combo, &QComboBox::editTextChanged, [this](const QString&) {
        if (!quiet_) Raise(OnChange);
    });
}

// Runs change with OnChange held back. Qt emits editTextChanged while the widget is being changed,
// and the handler connected in the constructor looks at quiet_ at that moment.
template <class F>
void TComboBox::Quietly(F change) {
    auto* combo = As<QComboBox>();
    if (!combo) return;
    // The earlier value is put back instead of plain false, so that a nested call does not end the
    // silence of the outer one.
    const bool wasQuiet = quiet_;
    quiet_ = true;
    change(*combo);
    quiet_ = wasQuiet;
}

void TComboBox::SetItems(std::vector<std::string> items) {
    if (items == items_) return;
    items_ = std::move(items);
    Quietly([this](QComboBox& combo) {
        // Refilling disturbs the edit text: the first item added to an empty list becomes current,
        // and index -1 empties the text. So the text is saved first and put back last. With "B"
        // typed, changing the items from A, B to B, C moves ItemIndex() from 1 to 0.
        const QString text = combo.currentText();
        combo.clear();
        for (const std::string& item : items_) combo.addItem(QText(item));
        combo.setCurrentIndex(-1);
        combo.setEditText(text);
    });
}

void TComboBox::SetText(std::string text) {
    if (text == Text()) return;
    Quietly([&text](QComboBox& combo) { combo.setEditText(QText(text)); });
}

std::string TComboBox::Text() const {
    const auto* combo = As<QComboBox>();
    return combo ? StdText(combo->currentText()) : std::string();
}

void TComboBox::SetItemIndex(int index) {
    if (index == ItemIndex()) return;
    const bool inRange = index >= 0 && static_cast<std::size_t>(index) < items_.size();
    Quietly([index, inRange](QComboBox& combo) {
        combo.setCurrentIndex(inRange ? index : -1);
        // An index outside the list, such as 5 of 3 items, empties the edit text as well, so that
        // ItemIndex() no longer finds the old item.
        if (!inRange) combo.setEditText(QString());
    });
}

// Looks the edit text up in the items, ignoring case, so typing an item's name counts as selecting
// it. Of equal items the first one is reported.
int TComboBox::ItemIndex() const {
    const QString text = QText(Text());
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (QText(items_[i]).compare(text, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    }
    return -1;
}

void TComboBox::SetDropDownCount(int rows) {
    auto* combo = As<QComboBox>();
    if (combo && rows != combo->maxVisibleItems()) combo->setMaxVisibleItems(rows);
}

void TComboBox::ApplyColor() {
    if (!Widget()) return;
    // The edit part takes the colour; the drop-down button stays the style's.
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::Base, ToQColor(Color()));
    Widget()->setPalette(palette);
}

// --- TRadioGroup ----------------------------------------------------------

namespace {

class RadioGroupWidget : public QGroupBox {
public:
    explicit RadioGroupWidget(QWidget* parent) : QGroupBox(parent) { group.setExclusive(true); }

    QButtonGroup group;
    std::vector<QRadioButton*> buttons;
    int columns = 1;

    void SetItems(const std::vector<QString>& items) {
        for (QRadioButton* button : buttons) delete button;
        buttons.clear();
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto* button = new QRadioButton(items[i], this);
            // The button's id is its position in the list, so idClicked delivers the item index
            // directly.
            group.addButton(button, static_cast<int>(i));
            buttons.push_back(button);
            // A child added to a parent that is already visible stays hidden until it is shown.
            button->show();
        }
        Relayout();
    }

    void Check(int index) {
        // An exclusive group cannot clear its last checked button.
        group.setExclusive(false);
        // An index of -1 matches no button and leaves all unchecked. setChecked() does not emit a
        // click, so the group's idClicked handler stays out of this.
        for (std::size_t i = 0; i < buttons.size(); ++i)
            buttons[i]->setChecked(static_cast<int>(i) == index);
        group.setExclusive(true);
    }

    // Items run top to bottom, then on in the next column; the rows share
    // the height below the caption equally.
    void Relayout() {
        // Without buttons rows would be 0, and the row height below divides by it.
        if (buttons.empty()) return;
        const int count = static_cast<int>(buttons.size());
        // Rounded up: 5 items in 2 columns give 3 rows, so items 0 to 2 fill the first column and
        // items 3 and 4 the second. At a width of 216 each column is (216 - 16) / 2 = 100 wide,
        // and item 4 goes to x = 108 in the second row.
        const int rows = (count + columns - 1) / columns;
        const int top = fontMetrics().height() + 2;
        const int left = 8;
        const int columnWidth = std::max(1, (width() - 2 * left) / columns);
        const int rowHeight = std::max(1, (height() - top - 4) / rows);
        for (int i = 0; i < count; ++i) {
            buttons[static_cast<std::size_t>(i)]->setGeometry(
                left + (i / rows) * columnWidth, top + (i % rows) * rowHeight, columnWidth,
                rowHeight);
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QGroupBox::resizeEvent(event);
        Relayout();
    }
    void changeEvent(QEvent* event) override {
        QGroupBox::changeEvent(event);
        if (event->type() == QEvent::FontChange) Relayout();
    }
};

}  // namespace

TRadioGroup::TRadioGroup(std::string name, TControl* parent)
    : TControl(std::move(name), new RadioGroupWidget(ClientOf(parent))) {
    // A click on the selected item changes nothing and raises nothing.
    Connect(&As<RadioGroupWidget>()->group, &QButtonGroup::idClicked, [this](int id) {
        if (id == itemIndex_) return;
        // Stored before the event is raised, so that the handler already sees the new index.
        itemIndex_ = id;
        Raise(OnClick);
    });
}

void TRadioGroup::SetCaption(std::string caption) {
    if (caption == caption_) return;
    caption_ = std::move(caption);
    if (auto* box = As<RadioGroupWidget>()) box->setTitle(QText(caption_));
}

void TRadioGroup::SetItems(std::vector<std::string> items) {
    if (items == items_) return;
    items_ = std::move(items);
    // The selection is kept by position, not by text, and dropping it raises no OnClick. The size
    // is cast to int because itemIndex_ may be -1, which would compare as a huge number if
    // unsigned.
    if (itemIndex_ >= static_cast<int>(items_.size())) itemIndex_ = -1;
    if (auto* box = As<RadioGroupWidget>()) {
        std::vector<QString> texts;
        for (const std::string& item : items_) texts.push_back(QText(item));
        box->SetItems(texts);
        box->Check(itemIndex_);
    }
}

void TRadioGroup::SetItemIndex(int index) {
    // Whatever lies outside the list means no selection, so 7 of 3 items becomes -1 before the
    // comparison with the current index.
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) index = -1;
    if (index == itemIndex_) return;
    itemIndex_ = index;
    if (auto* box = As<RadioGroupWidget>()) box->Check(itemIndex_);
    Raise(OnClick);
}

void TRadioGroup::SetColumns(int columns) {
    // At least one column, since the layout divides by this number.
    columns = std::max(1, columns);
    if (columns == columns_) return;
    columns_ = columns;
    Relayout();
}

void TRadioGroup::Relayout() {
    if (auto* box = As<RadioGroupWidget>()) {
        box->columns = columns_;
        box->Relayout();
    }
}

}  // namespace toolkit
