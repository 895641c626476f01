#pragma once

// One node of the remote folder tree: a platform folder, or the "loading" placeholder that
// stands under a folder while its children are being listed.

#include <QTreeWidgetItem>

#include <cstdint>
#include <string>

class FolderTreeItem : public QTreeWidgetItem {
public:
    // A placeholder showing `text` with the loading picture; without a tree it stands alone
    // until it is added somewhere.
    explicit FolderTreeItem(const std::string& text, QTreeWidget* tree = nullptr);
    FolderTreeItem(const std::string& text, QTreeWidgetItem* parent);
    // A folder; `childrenListed` tells whether its children are known already.
    FolderTreeItem(const std::string& name, std::int64_t folderId, bool childrenListed, QTreeWidget* tree = nullptr);
    FolderTreeItem(const std::string& name, std::int64_t folderId, bool childrenListed, QTreeWidgetItem* parent);

    // The reverse of name order, so that a tree sorted the default (descending) way lists
    // folders from A to Z without letter case, with placeholders after the folders beside them.
    bool operator<(const QTreeWidgetItem& other) const override;

    bool children_listed = false;
    bool is_folder = false;
    std::int64_t folder_id = 0;
    std::string name;
    // Set by the chooser from the folder's write right.
    bool writable = false;
    // Set by the chooser for a folder it has just made, whose name the user may still edit.
    bool created_here = false;

private:
    void showAs(const std::string& text, const char* icon);
};
