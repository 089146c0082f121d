/*
 * Builds a page with a fixed heading, the reason for a refusal, a line on what to do next and two
 * buttons. The constructor leaves the reason and the next step empty; Show fills both, so it has
 * to be called before the page has anything to say. The buttons do no work here: their clicks go
 * out as OpenJob and SetUp for the owner to act on.
 */
#include "station/window/RefusalPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "station/window/PlainText.h"

namespace station::window {
namespace {

// Made without a parent; the page's layout makes it a child of the page when it is added.
QPushButton* Button(const QString& text) {
    auto* button = new QPushButton(text);
    button->setFont(Points(button->font(), 14, true));
    button->setMinimumSize(200, 40);
    return button;
}

}  // namespace

RefusalPage::RefusalPage(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    auto* heading = PlainLabel(new QLabel("\xE2\x9C\x96 REFUSED"));
    heading->setFont(Points(font(), 28, true));
    heading->setStyleSheet("color: #c5221f;");
    reason_ = PlainLabel(new QLabel);
    reason_->setFont(Points(font(), 14, false));
    reason_->setWordWrap(true);
    // The operator may have to pass the text on: it can be selected and copied.
    reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    next_ = PlainLabel(new QLabel);
    next_->setFont(Points(font(), 12, false));
    next_->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    auto* openJob = Button(QString::fromUtf8("Open job\xE2\x80\xA6"));
    setUp_ = Button(QString::fromUtf8("Set up a station\xE2\x80\xA6"));
    buttons->addWidget(openJob);
    buttons->addWidget(setUp_);
    buttons->addStretch(1);

    column->addWidget(heading);
    column->addWidget(reason_);
    column->addWidget(next_);
    column->addLayout(buttons);
    // Takes the spare height, so the texts and buttons stay together at the top.
    column->addStretch(1);
    connect(openJob, &QPushButton::clicked, this, &RefusalPage::OpenJob);
    connect(setUp_, &QPushButton::clicked, this, &RefusalPage::SetUp);
}

void RefusalPage::Show(const QString& problem, bool offerSetUp) {
    reason_->setText(problem);
    // Text and button follow the same flag, so the text does not offer a set-up whose button is
    // hidden.
    next_->setText(offerSetUp ? "Nothing was sent to any reader. Open a job (this one once it is mended, or "
                                "another), or set up a station."
                              : "Nothing was sent to any reader. Open a job: this one once it is mended, or another.");
    setUp_->setVisible(offerSetUp);
}

}  // namespace station::window
