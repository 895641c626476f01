/*
 * Draws a completer row in one of three ways chosen from the item's data: an information row as
 * bare text, a text of exactly two parts as picture and two lines, anything else through the base
 * delegate. Each way out of paint restores the painter it saved, so font and pen changes don't
 * leak into the next row.
 */
#include "gui/sharing/useritemdelegate.h"

#include "gui/sharing/avatar_painting.h"

#include <QPainter>

UserItemDelegate::UserItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

UserItemDelegate::~UserItemDelegate() = default;

QSize UserItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(60);
    return size;
}

void UserItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    if (option.state & QStyle::State_MouseOver) painter->fillRect(option.rect, QColor(240, 240, 240));

    const QString text = index.data(Qt::DisplayRole).toString();
    if (index.data(InformationRole).toBool()) {
        painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignVCenter, text);
        painter->restore();
        return;
    }
    // Empty parts count, so "a@b;;" still has two parts and an empty name, while "a;;b;;c" has
    // three and falls to the base delegate.
    const QStringList parts = text.split(QStringLiteral(";;"), Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        QStyledItemDelegate::paint(painter, option, index);
        painter->restore();
        return;
    }

    const QByteArray bytes = index.data(PictureRole).toByteArray();
    QStyleOptionViewItem itemOption = option;
    initStyleOption(&itemOption, index);
    // In a 60 pixel row the picture starts (60 - 32) / 2 = 14 pixels down.
    const QRect pictureRect(option.rect.left() + 5, option.rect.top() + (option.rect.height() - 32) / 2, 32, 32);
    QPixmap picture;
    if (bytes.isEmpty()) {
        picture = initialsAvatar(parts[1]);
    } else {
        QPixmap loaded;
        loaded.loadFromData(bytes);
        picture = roundAvatar(loaded);  // transparent when the bytes are not a picture
    }
    painter->drawPixmap(pictureRect.topLeft(), picture);

    QRect textRect = option.rect;
    textRect.setLeft(pictureRect.right() + 10);
    QFont font = itemOption.font;
    // A font sized in pixels reports -1 here and keeps its size.
    if (font.pointSizeF() > 1) font.setPointSizeF(font.pointSizeF() - 1);
    painter->setFont(font);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, parts[0] + QLatin1Char('\n') + parts[1]);

    if (index.row() < index.model()->rowCount(index.parent()) - 1) {
        painter->setPen(Qt::lightGray);
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    }
    painter->restore();
}
