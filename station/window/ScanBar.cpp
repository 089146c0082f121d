/*
 * Hands on the text of the field as Scanned when Enter is pressed, and empties the field for the
 * next scan. The bar stores no scan itself: its owner hears Scanned or Cleared and answers with
 * ShowAnswer and ShowKept, which set what is displayed. The Clear button and Escape both send
 * Cleared, but only Escape also drops what is half typed.
 */
#include "station/window/ScanBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "station/UnitNames.h"
#include "station/window/PlainText.h"

namespace station::window {

ScanBar::ScanBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel("Scan");
    title->setFont(Points(font(), 13, true));
    field_ = new QLineEdit;
    field_->setFont(Points(font(), 13, false));
    field_->setMaxLength(static_cast<int>(kMaxUnitIdLength) + 1);  // one more: too long is said, not cut
    field_->setPlaceholderText("scan the unit's label (or type it and press Enter)");
    field_->installEventFilter(this);
    clear_ = new QPushButton("Clear");
    kept_ = PlainLabel(new QLabel);
    kept_->setFont(Points(font(), 12, true));
    answer_ = PlainLabel(new QLabel);
    answer_->setFont(Points(font(), 12, false));
    // A long answer is cut, never widening the window past its screen.
    answer_->setMinimumWidth(1);
    answer_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title);
    row->addWidget(field_, 2);
    row->addWidget(clear_);
    row->addWidget(kept_);
    row->addWidget(answer_, 3);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        // Copied before the field is emptied, and emptied before the signal, so whoever handles
        // the scan finds the field ready. Enter in an empty field sends nothing.
        const QString text = field_->text();
        field_->clear();
        if (!text.isEmpty()) emit Scanned(text);
    });
    connect(clear_, &QPushButton::clicked, this, [this] { emit Cleared(); });
    ShowKept(std::nullopt);
}

// Sees the key before the field does. Returning true ends the Escape press here, so neither the
// field nor its parents act on it.
bool ScanBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        field_->clear();
        emit Cleared();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ScanBar::ShowAnswer(const std::string& text, bool refused) {
    answer_->setStyleSheet(refused ? "color: #b00020;" : "");
    answer_->setText(Text(text));
}

void ScanBar::ShowKept(const std::optional<std::string>& scan) {
    kept_->setText(scan ? Text("next unit: " + *scan) : QString());
    // With no scan kept the button is off, but Escape still sends Cleared, so the receiver must
    // accept it with nothing to clear.
    clear_->setEnabled(scan.has_value());
}

}  // namespace station::window
