#pragma once

// Where the older corner popups go: against the task bar, stacked one above the other (below,
// when the task bar is at the top). Pure arithmetic over the screen's rectangles, so that every
// task bar position can be checked without one.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

struct taskbar_band {
    enum edge_kind : int { none = 0, top_edge = 1, left_edge = 2, right_edge = 3, bottom_edge = 4 };
    int edge = none;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The band the task bar takes, from the screen's full and available geometry.
taskbar_band taskbar_band_for(const QRect& screen, const QRect& available);

// The popup's top-left corner on that screen; against the anchor (the last popup shown) when
// there is one. None when a stacked popup finds no room.
std::optional<QPoint> legacy_popup_position(const QRect& screen, const taskbar_band& band, const QSize& size,
                                            const std::optional<QRect>& anchor);
