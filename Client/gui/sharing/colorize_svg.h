#pragma once

// An SVG resource drawn at a size in one colour, keeping the icon's own transparency.

#include <QColor>
#include <QPixmap>
#include <QString>

// Null when the resource cannot be opened.
QPixmap colorizeSvg(const QString& path, const QColor& colour, int width, int height);
