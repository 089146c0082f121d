#include "toolkit/Glyphs.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QRect>

#include <cmath>
#include <numbers>

namespace toolkit {

QPixmap OpenDoorGlyph() {
    QImage image(kGlyphSize, kGlyphSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);

    // The doorway: a dark opening in a brown frame on the right half.
    painter.setPen(QColor(0x60, 0x30, 0x00));
    painter.setBrush(QColor(0x10, 0x10, 0x10));
    painter.drawRect(7, 1, 7, 13);

    // The leaf swung open towards the viewer, hinged on the doorway's left post.
    const QPolygon leaf({QPoint(7, 1), QPoint(2, 3), QPoint(2, 15), QPoint(7, 14)});
    painter.setBrush(QColor(0xC8, 0x80, 0x38));
    painter.drawPolygon(leaf);
    painter.setPen(QColor(0xFF, 0xE0, 0x40));
    painter.drawPoint(3, 9);

    // A sill under the doorway, so the picture reads as a door and not a box.
    painter.setPen(QColor(0x60, 0x30, 0x00));
    painter.drawLine(7, 15, 15, 15);
    painter.end();
    return QPixmap::fromImage(image);
}

QPixmap DisabledGlyph(const QPixmap& glyph) {
    QImage image = glyph.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Lift every shade into the upper half so the picture looks faded.
            const int grey = 0x80 + qGray(pixel) / 2;
            image.setPixel(x, y, qRgba(grey, grey, grey, qAlpha(pixel)));
        }
    }
    return QPixmap::fromImage(image);
}

void PaintBusyFrame(QPainter& painter, const QRect& area, int frame) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(area.topLeft());
    painter.scale(area.width() / static_cast<double>(kBusySize),
                  area.height() / static_cast<double>(kBusySize));

    // The computer: monitor, screen, stand and keyboard.
    painter.setPen(QColor(0x40, 0x40, 0x40));
    painter.setBrush(QColor(0xC0, 0xC0, 0xC0));
    painter.drawRect(4, 5, 19, 15);
    painter.setBrush(QColor(0x00, 0x80, 0x80));
    painter.drawRect(6, 7, 15, 10);
    painter.setBrush(QColor(0xA0, 0xA0, 0xA0));
    painter.drawRect(11, 20, 5, 2);
    painter.setBrush(QColor(0xC0, 0xC0, 0xC0));
    painter.drawRect(2, 23, 24, 5);

    // The looking-glass circles the screen once per loop of frames.
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(frame - 1) /
                         static_cast<double>(kBusyFrames);
    const QPointF centre(15.0 + 8.0 * std::cos(angle), 13.0 + 5.0 * std::sin(angle));
    const double radius = 5.0;
    painter.setPen(QPen(QColor(0x60, 0x40, 0x20), 2.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre + QPointF(3.5, 3.5), centre + QPointF(8.0, 8.0));
    painter.setPen(QPen(Qt::black, 1.5));
    painter.setBrush(QColor(0xC8, 0xE8, 0xFF, 0xB0));
    painter.drawEllipse(centre, radius, radius);
    painter.restore();
}

}  // namespace toolkit
