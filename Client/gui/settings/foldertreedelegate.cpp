/*
 * Draws a tree row by itself, picture first, then text, then the hover shade, without calling the
 * base class's paint; the tree is used to find out whether the row is a folder.
 */
#include "gui/settings/foldertreedelegate.h"

#include "gui/foundation/appfonts.h"
#include "gui/settings/foldertreeitem.h"
#include "gui/settings/foldertreewidget.h"
#include "gui/settings/legacy_settings_resources.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

FolderTreeDelegate::FolderTreeDelegate(FolderTreeWidget* tree)
    : QStyledItemDelegate(tree), tree_(tree), font_(AppFonts::instance()->semilight9()) {
    register_legacy_settings_resources();
}

void FolderTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const {
    // The given option is const, and initStyleOption has to fill in the icon used below.
    QStyleOptionViewItem option(given);
    initStyleOption(&option, index);
    QStyle* style = QApplication::style();
    const auto* item = dynamic_cast<const FolderTreeItem*>(tree_ ? tree_->itemFromIndex(index) : nullptr);
    const bool highlighted = option.state & (QStyle::State_Selected | QStyle::State_MouseOver);

    QPixmap pixmap;
    // A highlighted row takes its picture from the kind of item and not from the item's icon. An
    // index without a FolderTreeItem gets the loading picture.
    if (highlighted)
        pixmap = QPixmap((item && item->is_folder) ? QStringLiteral(":/folder-selected")
                                                    : QStringLiteral(":/load-selected"));
    else
        pixmap = option.icon.pixmap(option.rect.height());
    style->drawItemPixmap(painter, option.rect, Qt::AlignLeft | Qt::AlignVCenter, pixmap);

    QRect text_rect = option.rect;
    // The text starts 7 pixels after the picture: with the row at 20 and a picture 16 wide, at 43.
    text_rect.setLeft(text_rect.left() + pixmap.width() + 7);
    painter->save();
    painter->setPen(highlighted ? highlightedText() : normalText());
    painter->setFont(font_);
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignTop, index.data(Qt::DisplayRole).toString());
    painter->restore();

    // option.rect begins after the indentation, so the strip left of it is filled separately: with
    // the row at 40, the first fill covers 0 to 39 and the second the rest. Multiply darkens the
    // picture and text already drawn instead of covering them.
    if (index.column() == 0 && (option.state & QStyle::State_MouseOver)) {
        painter->save();
        painter->setCompositionMode(QPainter::CompositionMode_Multiply);
        const QColor shade(88, 89, 91, 25);
        painter->fillRect(QRect(0, option.rect.top(), option.rect.left(), option.rect.height()), shade);
        painter->fillRect(option.rect, shade);
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter->restore();
    }
}

QSize FolderTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QStyledItemDelegate::sizeHint(option, index);
}
