/*
 * Places a corner popup in two steps: comparing the full with the available screen rectangle gives
 * the task bar's band, and that band, the popup's size and an optional anchor give the top-left
 * corner. No state is kept between calls. Without a band the popup goes to the bottom right
 * corner.
 */
#include "gui/messages/legacy_popup_placement.h"

taskbar_band taskbar_band_for(const QRect& s, const QRect& a) {
    taskbar_band band;
    if (s.isEmpty() || a.isEmpty() || s.right() == 0 || s.bottom() == 0 || a.right() == 0 || a.bottom() == 0 || a == s)
        return band;
    if (a.left() > 0) {
        band = {taskbar_band::left_edge, 0, 0, a.left(), s.bottom()};
    } else if (a.left() < 0 || a.top() != 0) {
        band = {taskbar_band::top_edge, 0, 0, s.right(), a.top()};
    } else if (a.right() == s.right()) {
        band = {taskbar_band::bottom_edge, 0, a.bottom(), s.right(), s.bottom()};
    } else {
        band = {taskbar_band::right_edge, a.right(), 0, s.right(), s.bottom()};
    }
    return band;
}

std::optional<QPoint> legacy_popup_position(const QRect& screen, const taskbar_band& band, const QSize& size,
                                            const std::optional<QRect>& anchor) {
    // The popup's transparent margin of 10 pixels explains the offsets 7, 6 and 16.
    const int sr = screen.right();
    const int sb = screen.bottom();
    const int w = size.width();
    const int h = size.height();
    // QRect's right and bottom are the last pixels inside: a 1920x1080 screen gives 1919 and 1079,
    // so a 300x100 popup starts at 1626, 986.
    int x = sr - w + 7;
    int y = sb - h + 7;
    switch (band.edge) {
    case taskbar_band::bottom_edge:
        y = band.top - h + 7;
        break;
    case taskbar_band::right_edge:
        x = sr - (band.right - band.left) - w + 7;
        break;
    case taskbar_band::top_edge:
        y = band.bottom - 6;
        break;
    case taskbar_band::left_edge:
        x = band.right - 6;
        break;
    default:
        break;
    }
    if (!anchor) return QPoint(x, y);
    if (band.edge == taskbar_band::top_edge) {
        y = anchor->top() + anchor->height() - 16;
        if (y + h > sb || y < 0) return std::nullopt;
    } else {
        // With the anchor's top at 946 and h at 100, y is 862: the two windows overlap by 16
        // pixels.
        y = anchor->top() + 16 - h;
        if (y < 0) return std::nullopt;
    }
    return QPoint(x, y);
}
