/*
 * Renders an SVG file and replaces its colours by one, using the rendered alpha channel as a
 * stencil. Data that cannot be parsed gives a fully transparent picture, not a null one.
 */
#include "gui/sharing/sharelinkemailwidget.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

QPixmap ShareLinkEmailWidget::colorizeSvg(const QString& path, const QColor& colour, int width, int height) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QSvgRenderer renderer(file.readAll());
    QImage rendered(width, height, QImage::Format_ARGB32);
    rendered.fill(Qt::transparent);
    {
        QPainter painter(&rendered);
        renderer.render(&painter);
    }
    QImage tinted(width, height, QImage::Format_ARGB32);
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, rendered);
    // SourceIn multiplies the new colour by the alpha already there: with an opaque colour, a
    // pixel of alpha 0 stays clear and one of alpha 128 takes the colour at alpha 128.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), colour);
    painter.end();
    return QPixmap::fromImage(tinted);
}
