/*
 * Forwards the index look-up to QTreeWidget; an invalid index gives null.
 */
#include "gui/settings/foldertreewidget.h"

FolderTreeWidget::FolderTreeWidget(QWidget* parent) : QTreeWidget(parent) {}

QTreeWidgetItem* FolderTreeWidget::itemFromIndex(const QModelIndex& index) const {
    return QTreeWidget::itemFromIndex(index);
}
