#pragma once
// Pictures the toolkit draws itself instead of loading them from resources:
// the exit button's door and the busy animation's frames.
#include <QPixmap>

class QPainter;
class QRect;

namespace toolkit {

/// Side of the exit glyph in pixels.
inline constexpr int kGlyphSize = 16;
/// Frames of the busy animation; Frame() runs 1 ... kBusyFrames.
inline constexpr int kBusyFrames = 8;
/// Side of the busy animation's picture in pixels.
inline constexpr int kBusySize = 32;

/// A 16 x 16 open door on a transparent ground.
QPixmap OpenDoorGlyph();

/// The grey variant of a glyph that a disabled button shows: every pixel
/// turned into a light grey of its brightness, transparency kept.
QPixmap DisabledGlyph(const QPixmap& glyph);

/// Draws frame 1 ... kBusyFrames of the busy animation (a looking-glass
/// sweeping over a little computer) scaled into area.
void PaintBusyFrame(QPainter& painter, const QRect& area, int frame);

}  // namespace toolkit
