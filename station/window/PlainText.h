#pragma once
// Texts from outside the window (a reader's answers, file and device names,
// variables, error texts, job names and labels) are shown as they are. Qt
// guesses: a label in its default format, a tool tip and a message box take
// a text that looks like markup ("<h1>", a file named "<b>x.bin") as rich
// text, and what the reader said is gone from the screen.
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QString>
#include <string>

namespace station::window {

/// The system's UTF-8 text as Qt's.
inline QString Text(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

/// `font` at `points`, bold or not.
inline QFont Points(QFont font, int points, bool bold) {
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

/// `label` shows its text as it is, never as markup.
inline QLabel* PlainLabel(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    return label;
}

/// A tool tip that shows `text` as it is. A tool tip has no format of its
/// own: one that Qt would take as markup is given as markup that shows the
/// text (escaped, its line breaks and spaces kept); any other as it is.
inline QString PlainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

/// The error box, its text shown as it is.
inline void PlainErrorBox(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace station::window
