#pragma once

// Paints the nodes of the remote folder tree with the client's colours: orange text and the
// highlighted pictures for a selected or hovered row, grey text otherwise, and a light shade
// over the whole hovered row, indentation included.

#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>

class FolderTreeWidget;

class FolderTreeDelegate : public QStyledItemDelegate {
public:
    explicit FolderTreeDelegate(FolderTreeWidget* tree);

    static QColor highlightedText() { return QColor(240, 81, 51); }
    static QColor normalText() { return QColor(88, 89, 91); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    FolderTreeWidget* tree_;
    QFont font_;
};
