#pragma once
// One fixture's tile: its label and device, the state word large with its
// symbol and colour, what to do, the CHECK FIXTURE banner, the gauge of the
// step in flight, the reason or the hint (wrapped, the whole text as its
// tool tip), and its counts with the time of its last unit.
#include <QFrame>

#include "station/FixtureFace.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace station::window {

class ElidedLabel;

/// The state word's size, and that of the reason and hint.
inline constexpr int kStateWordPoints = 20;
inline constexpr int kDetailPoints = 11;

class FixtureTile : public QFrame {
    Q_OBJECT
public:
    explicit FixtureTile(QWidget* parent = nullptr);

    /// The fixture's name (its label, or its port) and where it is (its
    /// port and device, the end of a long path kept).
    void SetName(const std::string& name, const std::string& where);
    void Show(const FixtureFace& face);

    // What the tile shows, for the window's tests.
    QLabel* StateWord() const { return word_; }
    QLabel* Symbol() const { return symbol_; }
    QLabel* Instruction() const { return instruction_; }
    QLabel* Detail() const { return detail_; }
    QLabel* Banner() const { return banner_; }
    QLabel* Counts() const { return counts_; }
    ElidedLabel* Name() const { return name_; }
    ElidedLabel* Device() const { return device_; }
    QProgressBar* Gauge() const { return gauge_; }
    /// "Release…": shown while the fixture is locked out.
    QPushButton* ReleaseButton() const { return release_; }
    Tone CurrentTone() const { return tone_; }

signals:
    /// The operator pressed "Release…" (a technician is to name themselves).
    void ReleaseAsked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    /// The state word grows with the tile (four tiles read from further
    /// away than sixteen), never below kStateWordPoints.
    void ScaleFonts();

    ElidedLabel* name_;
    ElidedLabel* device_;
    QLabel* banner_;
    QLabel* symbol_;
    QLabel* word_;
    QLabel* instruction_;
    QProgressBar* gauge_;
    QLabel* detail_;
    QLabel* counts_;
    QPushButton* release_;
    Tone tone_ = Tone::Idle;
    QString shown_;  // the face last shown, to repaint only what changed
    int wordPoints_ = 0;
};

}  // namespace station::window
