#pragma once

// The tree in which the user browses the platform's folders (the remote folder chooser fills
// it with FolderTreeItem nodes and paints it with FolderTreeDelegate).

#include <QTreeWidget>

class FolderTreeWidget : public QTreeWidget {
    Q_OBJECT

public:
    explicit FolderTreeWidget(QWidget* parent = nullptr);

    // The item of an index, for the delegate (the base class keeps this look-up protected).
    QTreeWidgetItem* itemFromIndex(const QModelIndex& index) const;
};
