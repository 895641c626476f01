#pragma once

// Where the older settings window stands beside the tray: its top-left corner and the arrow
// that points from it towards the task bar. A pure rule, so that every task bar edge can be
// checked without a task bar.

#include <QPoint>
#include <QRect>
#include <QSize>

struct window_placement {
    QPoint position;
    int arrow_direction = 2;  // TrayArrow directions: 0 up, 1 down, 2 left, 3 right
    bool arrow_shown = false;
    QRect arrow_geometry;     // in the window's coordinates; empty when not shown
};

// edge: 0 none, 1 top, 2 left, 3 right, 4 bottom. screen: the whole screen; available: the
// screen without the task bar. anchor: the point on the task bar the arrow aims at (the tray
// icon's), in screen coordinates.
window_placement place_beside_tray(int edge, const QRect& screen, const QRect& available, const QSize& window,
                                   const QPoint& anchor);
