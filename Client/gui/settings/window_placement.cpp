/*
 * Computes where the window and its arrow go for each task bar edge, purely from the rectangles
 * and the anchor point it is given.
 */
#include "gui/settings/window_placement.h"

#include <algorithm>

namespace {

// The arrow is 39 pixels long; it stays 15 pixels inside either end of its side.
int arrow_offset(int along, int window_start, int correction, int side_length) {
    // With a start of 1480, a correction of 31 and a side of 450, an anchor at 1800 gives 289; one
    // at 1910 gives 399, cut to 396.
    const int offset = along - window_start - correction;
    return std::max(15, std::min(offset, side_length - 15 - 39));
}

}  // namespace

window_placement place_beside_tray(int edge, const QRect& screen, const QRect& available, const QSize& window,
                                   const QPoint& anchor) {
    // QRect counts inclusively: a screen 1920 pixels wide starting at 0 has its right at 1919.
    const int right = screen.right();
    const int bottom = screen.bottom();
    const int w = window.width();
    const int h = window.height();
    window_placement placement;
    // Across the bar the position comes from the available area, which keeps the window off the
    // bar; along it, from the full screen, where the + 11 lets the window reach 10 pixels past the
    // edge.
    switch (edge) {
        case 1:  // top
            placement.position = QPoint(right - w + 11, available.top() + 1);
            placement.arrow_direction = 0;
            placement.arrow_geometry = QRect(arrow_offset(anchor.x(), placement.position.x(), 31, w), 6, 39, 10);
            break;
        case 2:  // left
            placement.position = QPoint(available.left() + 1, bottom - h + 11);
            placement.arrow_direction = 2;
            placement.arrow_geometry = QRect(6, arrow_offset(anchor.y(), placement.position.y(), 31, h), 10, 39);
            break;
        case 3:  // right
            placement.position = QPoint(available.right() - w + 1, bottom - h + 11);
            placement.arrow_direction = 3;
            placement.arrow_geometry = QRect(425, arrow_offset(anchor.y(), placement.position.y(), 31, h), 10, 39);
            break;
        case 4:  // bottom
            placement.position = QPoint(right - w + 11, available.bottom() - h + 1);
            placement.arrow_direction = 1;
            placement.arrow_geometry = QRect(arrow_offset(anchor.x(), placement.position.x(), 33, w), 445, 39, 10);
            break;
        default:  // no task bar found: the bottom-right corner, without arrow
            // Returns before arrow_shown is set to true below.
            placement.position = QPoint(right - w + 1, bottom - h - 30);
            placement.arrow_direction = 2;
            return placement;
    }
    placement.arrow_shown = true;
    return placement;
}
