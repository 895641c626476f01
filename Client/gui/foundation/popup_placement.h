#pragma once

// Where a popup opened at a screen point goes: centred on the point, then pushed inside the
// work area of the screen that holds the point.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVector>

struct screen_area {
    QRect geometry;   // the whole screen
    QRect available;  // without task bars and docks
};

// The work area for a point: the first screen's, replaced by that of each later screen whose
// full geometry holds the point (the last one wins). Empty without screens.
QRect work_area_for(const QPoint& point, const QVector<screen_area>& screens);

// The top-left corner of a window of that size centred on the point and kept inside the area.
QPoint popup_position(const QPoint& point, const QSize& size, const QRect& area);

// The screens of the running application.
QVector<screen_area> application_screens();
