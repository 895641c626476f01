#pragma once

// Paints the rows of the recipient completer: a round picture, the address and the name on
// two lines, and a separator line.

#include <QStyledItemDelegate>

class UserItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Item data beside the display text "address;;name".
    static constexpr int PictureRole = Qt::UserRole + 1;
    static constexpr int InformationRole = Qt::UserRole + 2;

    explicit UserItemDelegate(QObject* parent);
    ~UserItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
