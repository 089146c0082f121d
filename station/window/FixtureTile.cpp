/*
 * Builds a tile's widgets once and afterwards only updates them, along two separate paths. Show
 * takes a FixtureFace, returns at once if it equals the last one, and otherwise sets texts,
 * visibility, gauge and colours. A resize goes through ScaleFonts, which changes font sizes alone
 * and needs no face. A press on the release button only emits ReleaseAsked; the button goes away
 * when a later face no longer asks for it.
 */
#include "station/window/FixtureTile.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "station/window/ElidedLabel.h"
#include "station/window/PlainText.h"

namespace station::window {

FixtureTile::FixtureTile(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    // Show's style sheet selects QFrame#tile by this name. Labels are QFrames too, so a plain
    // QFrame rule would give each of them the tile's border.
    setObjectName("tile");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(3);

    auto* top = new QHBoxLayout;
    name_ = new ElidedLabel(Qt::ElideRight);
    name_->setFont(Points(font(), 12, true));
    device_ = new ElidedLabel(Qt::ElideLeft);
    device_->setFont(Points(font(), 10, false));
    device_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The name keeps what it needs first; the device takes what is left.
    device_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(name_, 0);
    top->addWidget(device_, 1);
    column->addLayout(top);

    banner_ = PlainLabel(new QLabel("\xE2\x9A\xA0 CHECK FIXTURE"));
    banner_->setObjectName("banner");
    banner_->setFont(Points(font(), kDetailPoints, true));
    banner_->setAlignment(Qt::AlignCenter);
    banner_->setStyleSheet("background: #fde293; color: #202020; border: 2px solid #202020; padding: 1px;");
    banner_->hide();

    auto* state = new QHBoxLayout;
    symbol_ = PlainLabel(new QLabel);
    symbol_->setFont(Points(font(), kStateWordPoints, true));
    symbol_->setAlignment(Qt::AlignTop);
    word_ = PlainLabel(new QLabel);
    // Condensed, so that "WAITING FOR UNIT" is one line in a sixteenth of a
    // bench screen.
    QFont wordFont = Points(font(), kStateWordPoints, true);
    wordFont.setStretch(QFont::Condensed);
    word_->setFont(wordFont);
    word_->setWordWrap(true);
    word_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The explicit minimum and the Ignored policy set aside the width the text asks for, so a
    // longer state word wraps instead of widening the tile.
    word_->setMinimumWidth(1);
    word_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    state->addWidget(symbol_);
    state->addWidget(word_, 1);
    // Sixteen tiles on 1280 x 1024 leave no room for the banner in the
    // state's row: it heads the state instead.
    column->addWidget(banner_);
    column->addLayout(state);

    instruction_ = PlainLabel(new QLabel);
    instruction_->setFont(Points(font(), 14, true));
    instruction_->setWordWrap(true);
    instruction_->setMinimumWidth(1);
    instruction_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(instruction_);

    gauge_ = new QProgressBar;
    gauge_->setRange(0, 100);
    gauge_->setFont(Points(font(), 9, true));
    gauge_->setFormat("%p%");
    gauge_->setFixedHeight(16);
    column->addWidget(gauge_);

    detail_ = PlainLabel(new QLabel);
    detail_->setFont(Points(font(), kDetailPoints, false));
    detail_->setWordWrap(true);
    detail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    detail_->setMinimumWidth(1);
    // The reason takes the room that is left (its whole text is its tool tip).
    detail_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    column->addWidget(detail_, 1);
    // While the detail is visible its stretch of 1 takes the spare height. When it is hidden this
    // spacer takes it instead and keeps the counts at the bottom.
    column->addStretch(0);

    counts_ = PlainLabel(new QLabel);
    // 10 pt: "passed 9999  failed 9999  last 23:59:59" within a sixteenth of
    // a 1280 x 1024 screen, which a label that asked for more would widen.
    counts_->setFont(Points(font(), 10, false));
    release_ = new QPushButton("Release\xE2\x80\xA6");
    release_->setFont(Points(font(), 12, true));
    release_->setToolTip("A technician who has looked at the fixture releases it with their name");
    release_->hide();
    connect(release_, &QPushButton::clicked, this, &FixtureTile::ReleaseAsked);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(counts_, 1);
    bottom->addWidget(release_, 0);
    column->addLayout(bottom);
    // Comes last because Show writes to the widgets made above. Even an empty face passes its
    // comparison, as the key holds separators while shown_ is still empty.
    Show(FixtureFace{});
}

void FixtureTile::SetName(const std::string& name, const std::string& device) {
    name_->SetFullText(Text(name));
    device_->SetFullText(Text(device));
}

void FixtureTile::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    ScaleFonts();
}

// The tighter side decides: 640 x 400 gives 38 from the height and 41 from the width, so 38, and
// the instruction gets 38 * 7 / 10 = 26.
void FixtureTile::ScaleFonts() {
    // 20 pt in a sixteenth of 1280 x 1024 (about 317 x 214 pixels), up to
    // 48 pt in a tile of its own.
    const int points = std::clamp(std::min(height() * 2 / 21, width() * 2 / 31), kStateWordPoints, 48);
    // wordPoints_ starts at 0, below the smallest result, so the first resize sets the fonts.
    // After that an unchanged size stops here, without a new layout for each pixel of a drag.
    if (points == wordPoints_) return;
    wordPoints_ = points;
    for (QLabel* label : {symbol_, word_}) {
        // Changing a copy of the label's own font keeps its weight and the word's condensed
        // stretch.
        QFont f = label->font();
        f.setPointSize(points);
        label->setFont(f);
    }
    QFont f = instruction_->font();
    f.setPointSize(std::max(14, points * 7 / 10));
    instruction_->setFont(f);
}

void FixtureTile::Show(const FixtureFace& face) {
    // Joins each field of the face into one string to compare. The separator keeps fields apart:
    // word "AB" with no instruction differs from word "A" with instruction "B". A missing percent
    // counts as -1, so it differs from 0.
    const QString key = Text(std::string(face.release ? "R" : "") + '\x1f' + face.symbol + '\x1f' + face.word + '\x1f' + face.instruction + '\x1f' + face.detail +
                             '\x1f' + face.counts + '\x1f' + (face.checkFixture ? "!" : "") + '\x1f' +
                             std::to_string(face.percent.value_or(-1)) + '\x1f' +
                             std::to_string(static_cast<int>(face.tone)));
    if (key == shown_) return;
    shown_ = key;
    // Setting a style sheet restyles the tile and its children, so it is done only for a new tone.
    // The empty test covers the first call, when the face's tone may already equal tone_.
    if (face.tone != tone_ || styleSheet().isEmpty()) {
        tone_ = face.tone;
        const ToneColours colours = ColoursOf(face.tone);
        setStyleSheet(QString("QFrame#tile { background: %1; border: 1px solid #707070; } QLabel { color: %2; } "
                              "QLabel#banner { background: #fde293; color: #202020; }")
                          .arg(colours.background, colours.text));
    }
    symbol_->setText(Text(face.symbol));
    word_->setText(Text(face.word));
    word_->setToolTip(PlainToolTip(Text(face.word)));
    instruction_->setText(Text(face.instruction));
    instruction_->setVisible(!face.instruction.empty());
    banner_->setVisible(face.checkFixture);
    banner_->setToolTip(QString("%1 or more failed units in a row: look at the fixture").arg(kFailuresToCheck));
    gauge_->setVisible(face.percent.has_value());
    // Without a percent the hidden gauge goes back to 0 and does not keep the last step's value.
    gauge_->setValue(face.percent.value_or(0));
    detail_->setText(Text(face.detail));
    detail_->setToolTip(PlainToolTip(Text(face.detail)));
    // An empty detail is hidden, not left blank, so that its room goes to the spacer below it.
    detail_->setVisible(!face.detail.empty());
    counts_->setText(Text(face.counts));
    release_->setVisible(face.release);
}

}  // namespace station::window
