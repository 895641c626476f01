/*
 * Paints a half-transparent triangle pointing in the direction given at construction. It stays in
 * the widget's top left corner, within about 40 pixels, whatever size the widget has.
 */
#include "gui/foundation/trayarrow.h"

#include <QPainter>
#include <QPolygon>

TrayArrow::TrayArrow(int direction, QWidget* window) : QLabel(window), direction_(direction) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("TrayArrow"));
    resize(400, 300);
    setWindowTitle(QStringLiteral("TrayArrow"));
}

// QLabel's own painting is not called, so a text or pixmap set on the label would not appear.
void TrayArrow::paintEvent(QPaintEvent*) {
    QPolygon triangle;
    switch (direction_) {
    case up:
        triangle << QPoint(0, 9) << QPoint(19, 0) << QPoint(38, 9);
        break;
    case down:
        triangle << QPoint(0, 0) << QPoint(39, 0) << QPoint(19, 10);
        break;
    case left:
        triangle << QPoint(9, 0) << QPoint(0, 19) << QPoint(9, 38);
        break;
    case right:
        triangle << QPoint(0, 0) << QPoint(9, 19) << QPoint(0, 38);
        break;
    // Any other number draws nothing.
    default:
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(35, 31, 32, 140));
    painter.drawPolygon(triangle, Qt::WindingFill);
}
