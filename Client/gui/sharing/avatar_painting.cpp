/*
 * Draws the 32 x 32 recipient pictures. Both avatar functions start from a transparent square and
 * draw through a circular clip, so the corners stay transparent.
 */
#include "gui/sharing/avatar_painting.h"

#include <QPainter>
#include <QPainterPath>
#include <QStringList>

namespace {

constexpr int avatar_side = 32;

QPixmap transparentSquare() {
    QPixmap pixmap(avatar_side, avatar_side);
    // A new QPixmap has undefined content, so it must be filled before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void clipToCircle(QPainter& painter) {
    QPainterPath circle;
    circle.addEllipse(0, 0, avatar_side, avatar_side);
    painter.setClipPath(circle);
}

}  // namespace

QString initialsOf(const QString& displayName) {
    // Empty parts are kept and count as words: "blue sky day" gives "BS", but "blue  sky" with two
    // blanks gives "B", as its second word is empty. An empty name gives no initials.
    const QStringList words = displayName.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    QString initials;
    for (int i = 0; i < 2 && i < words.size(); ++i)
        if (!words[i].isEmpty()) initials += words[i].at(0).toUpper();
    return initials;
}

QPixmap initialsAvatar(const QString& displayName) {
    QPixmap disc = transparentSquare();
    {
        // The block ends this painter before disc is used as a source below. The second pass
        // through the clip cuts off letters that reach beyond the circle.
        QPainter painter(&disc);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(0, 0, avatar_side, avatar_side);
        QFont font = painter.font();
        font.setBold(true);
        font.setWeight(75);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, avatar_side, avatar_side), Qt::AlignCenter, initialsOf(displayName));
    }
    QPixmap result = transparentSquare();
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    clipToCircle(painter);
    painter.drawPixmap(0, 0, disc);
    return result;
}

QPixmap roundAvatar(const QPixmap& picture) {
    QPixmap result = transparentSquare();
    if (picture.isNull()) return result;
    // Keeping the aspect ratio can leave a side short: a 200 x 100 picture becomes 32 x 16 and is
    // drawn from the top left corner, with the rest left transparent.
    const QPixmap scaled =
        picture.scaled(avatar_side, avatar_side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    clipToCircle(painter);
    painter.drawPixmap(0, 0, scaled);
    return result;
}
