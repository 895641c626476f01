/*
 * Picks the work area for a screen point and computes where a popup centred on that point must go
 * to stay within it.
 */
#include "gui/foundation/popup_placement.h"

#include <QGuiApplication>
#include <QScreen>

QRect work_area_for(const QPoint& point, const QVector<screen_area>& screens) {
    if (screens.isEmpty()) return QRect();
    QRect area = screens.front().available;
    for (int i = 1; i < screens.size(); ++i)
        if (screens[i].geometry.contains(point)) area = screens[i].available;
    return area;
}

QPoint popup_position(const QPoint& point, const QSize& size, const QRect& area) {
    const QRect placed(point.x() - size.width() / 2, point.y() - size.height() / 2, size.width(), size.height());
    int x = placed.x();
    int y = placed.y();
    // QRect's right() is left + width - 1. For a 360 wide popup at x 1900 in an area 0 to 1919,
    // placed spans 1720 to 2079, so x becomes 1919 - 360 = 1559.
    if (placed.left() < area.left())
        x = area.left();
    else if (placed.right() > area.right())
        x = area.right() - size.width();
    if (placed.top() < area.top())
        y = area.top();
    else if (placed.bottom() > area.bottom())
        y = area.bottom() - size.height();
    return QPoint(x, y);
}

QVector<screen_area> application_screens() {
    QVector<screen_area> screens;
    for (QScreen* screen : QGuiApplication::screens()) screens.push_back({screen->geometry(), screen->availableGeometry()});
    return screens;
}
