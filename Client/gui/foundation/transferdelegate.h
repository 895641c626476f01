#pragma once

// Paints a row of the tray popup's transfer list: file icon, name, status, "Folder" link and
// a thin progress bar. Hidden rows take no height.

#include <QRect>
#include <QStyledItemDelegate>

class TransferItem;

struct transfer_row_layout {
    QRect content;
    QRect icon;
    QRect text;
    QRect name;
    QRect link;  // empty while the row has only started
    QRect status;
    QRect progress;
};

class TransferDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static transfer_row_layout computeLayout(const QRect& row, int state);
    // The status text of a row, as the table of directions and states gives it.
    static QString statusText(const TransferItem& item);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    static void drawStatus(QPainter* painter, const transfer_row_layout& layout, const TransferItem& item);
    static void drawProgress(QPainter* painter, const QRect& bar, const TransferItem& item);
};

// The row item behind an index of the popup's model; null for another kind of item.
TransferItem* transfer_item_at(const QModelIndex& index);
