#include "toolkit/Colors.h"

#include <QColor>

#include <array>

namespace toolkit {
namespace {

// System colours as a classic desktop (the "Windows 7 Basic" scheme) shows
// them, by system colour index. The window looks the same on every Linux
// desktop theme because none of these follow the Qt style's palette.
constexpr std::array<QRgb, 25> kSystemColors = {
    0xC8C8C8,  //  0 scroll bar
    0x000000,  //  1 desktop background
    0x99B4D1,  //  2 active caption
    0xBFCDDB,  //  3 inactive caption
    0xF0F0F0,  //  4 menu
    0xFFFFFF,  //  5 window
    0x646464,  //  6 window frame
    0x000000,  //  7 menu text
    0x000000,  //  8 window text
    0x000000,  //  9 caption text
    0xB4B4B4,  // 10 active border
    0xF4F7FC,  // 11 inactive border
    0xABABAB,  // 12 application workspace
    0x3399FF,  // 13 highlight
    0xFFFFFF,  // 14 highlight text
    0xF0F0F0,  // 15 button face
    0xA0A0A0,  // 16 button shadow
    0x6D6D6D,  // 17 grey text
    0x000000,  // 18 button text
    0x434E54,  // 19 inactive caption text
    0xFFFFFF,  // 20 button highlight
    0x696969,  // 21 3-D dark shadow
    0xE3E3E3,  // 22 3-D light
    0x000000,  // 23 info text
    0xFFFFE1,  // 24 info background
};

}  // namespace

QColor ToQColor(TColor color) {
    if ((color & 0xFF000000u) == clSystemColor) {
        const std::size_t index = color & 0xFFu;
        // An index no desktop defines paints as window text rather than failing.
        const QRgb rgb = index < kSystemColors.size() ? kSystemColors[index] : 0x000000;
        return QColor::fromRgb(rgb);
    }
    // Red sits in the low byte, blue in the third: the reverse of QRgb.
    return QColor(static_cast<int>(color & 0xFFu), static_cast<int>((color >> 8) & 0xFFu),
                  static_cast<int>((color >> 16) & 0xFFu));
}

}  // namespace toolkit
