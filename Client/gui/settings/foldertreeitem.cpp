/*
 * Builds folder and placeholder nodes, which differ in picture and in is_folder, and defines the
 * order in which a sorted tree shows them.
 */
#include "gui/settings/foldertreeitem.h"

#include "gui/settings/legacy_settings_resources.h"

#include <QBrush>
#include <QColor>
#include <QIcon>

FolderTreeItem::FolderTreeItem(const std::string& text, QTreeWidget* tree) : QTreeWidgetItem(tree, Type) {
    showAs(text, ":/load.png");
}

FolderTreeItem::FolderTreeItem(const std::string& text, QTreeWidgetItem* parent) : QTreeWidgetItem(parent, Type) {
    showAs(text, ":/load.png");
}

FolderTreeItem::FolderTreeItem(const std::string& name, std::int64_t folderId, bool childrenListed, QTreeWidget* tree)
    : QTreeWidgetItem(tree, Type), children_listed(childrenListed), is_folder(true), folder_id(folderId), name(name) {
    showAs(name, ":/folder.png");
}

FolderTreeItem::FolderTreeItem(const std::string& name, std::int64_t folderId, bool childrenListed,
                               QTreeWidgetItem* parent)
    : QTreeWidgetItem(parent, Type), children_listed(childrenListed), is_folder(true), folder_id(folderId), name(name) {
    showAs(name, ":/folder.png");
}

void FolderTreeItem::showAs(const std::string& text, const char* icon) {
    register_legacy_settings_resources();
    setText(0, QString::fromStdString(text));
    // FolderTreeDelegate sets its own pen, so this white does not show in rows it paints.
    setForeground(0, QBrush(QColor(QStringLiteral("white"))));
    setIcon(0, QIcon(QString::fromLatin1(icon)));
}

bool FolderTreeItem::operator<(const QTreeWidgetItem& other_item) const {
    const auto* other = dynamic_cast<const FolderTreeItem*>(&other_item);
    if (!other) return QTreeWidgetItem::operator<(other_item);
    // A placeholder is less than a folder, and two placeholders are equal, since neither is less
    // than the other.
    if (!is_folder) return other->is_folder;
    if (!other->is_folder) return false;
    // Top-level folders without a name count as less than named ones, so a descending sort puts
    // them last; the comparison below would put them first.
    if (!parent()) {
        if (!name.empty() && other->name.empty()) return false;
        if (name.empty() && !other->name.empty()) return true;
    }
    // "Alpha" against "beta" compares below 0, so Alpha is not less than beta, and a descending
    // sort lists Alpha first.
    return QString::fromStdString(name).compare(QString::fromStdString(other->name), Qt::CaseInsensitive) > 0;
}
