/*
 * Deletes a local folder from the bottom up while sorting its entries by whether they match the
 * synced tree. remove_below walks the disk and the tree's nodes side by side: matching files and
 * marker files are deleted, the rest goes through set_aside. Its result tells the caller whether
 * something was kept, which decides if the folder itself may go. One content_removal is passed
 * through the whole walk and gathers the recycled paths and any failure.
 */
#include "engine/local_content_removal.h"

#include "api/model/fileinfo.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/translations.h"
#include "engine/folder_markers.h"
#include "engine/synced_content.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/ntfs_rights.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool is_synced_copy(const FileInfo* node, const std::string& path) {
    return node && holds_synced_content(*node, path);
}

// Returns true when the entry stays on disk on purpose.
bool set_aside(const std::string& path, unsynced_entries unsynced, content_removal& outcome) {
    if (unsynced == unsynced_entries::keep) return true;
    if (genericfilesystem::delete_fle_or_folder_utf8(path, true, true))
        outcome.recycled.push_back(path);
    else
        outcome.complete = false;
    // Also returned when recycling failed: the entry is then still there, but through a failure,
    // which complete records.
    return false;
}

void remove_for_good(const std::string& path, content_removal& outcome) {
    if (!genericfilesystem::delete_fle_or_folder_utf8(path, false, true)) outcome.complete = false;
}

// Removes the folder only when nothing is left in it.
void remove_emptied_folder(const std::string& folder, content_removal& outcome) {
    const QString path = QString::fromStdString(folder);
    kestro::ntfs::rights_guard guard(genericfilesystem::parent_path_utf8(folder), true, true, true);
    // rmdir refuses a folder that still has entries, so one left by a failed deletion is not lost.
    // A folder already gone is no failure.
    if (!QDir().rmdir(path) && QFileInfo::exists(path)) outcome.complete = false;
}

// Returns true when something below the folder stays on disk on purpose.
bool remove_below(const FolderInfo* synced, const std::string& folder, unsynced_entries unsynced,
                  content_removal& outcome) {
    bool kept = false;
    std::vector<std::string> entries;
    genericfilesystem::list_directory(folder, entries, false);
    for (const std::string& entry : entries) {
        const std::string name = genericfilesystem::file_name_utf8(entry);
        const QFileInfo info(QString::fromStdString(entry));
        // isDir follows links, so the link test keeps the walk from entering a linked folder.
        if (info.isDir() && !info.isSymLink()) {
            const FolderInfo* sub = synced ? tree_walk::subfolder_named(synced, name) : nullptr;
            if (!sub) {
                // set_aside stands first in the expression: after kept it would be skipped once
                // kept is true. A folder the tree does not know is handled whole, without a look
                // inside.
                kept = set_aside(entry, unsynced, outcome) || kept;
                continue;
            }
            if (remove_below(sub, entry, unsynced, outcome))
                kept = true;
            else
                remove_emptied_folder(entry, outcome);
        } else if (!info.isSymLink() && is_marker_path(entry)) {
            remove_for_good(entry, outcome);
        } else if (!info.isSymLink() && is_synced_copy(synced ? tree_walk::file_named(synced, name) : nullptr, entry)) {
            remove_for_good(entry, outcome);
        } else {
            kept = set_aside(entry, unsynced, outcome) || kept;
        }
    }
    return kept;
}

}  // namespace

content_removal remove_folder_keeping_unsynced(const FolderInfo* synced, const std::string& folder,
                                               unsynced_entries unsynced) {
    content_removal outcome;
    const QFileInfo info(QString::fromStdString(folder));
    // exists() is false for a link whose target is missing, so the link is tested separately.
    // Nothing at the path counts as complete.
    if (!info.exists() && !info.isSymLink()) return outcome;
    if (!info.isDir() || info.isSymLink()) {
        set_aside(folder, unsynced, outcome);
        return outcome;
    }
    if (!remove_below(synced, folder, unsynced, outcome)) remove_emptied_folder(folder, outcome);
    return outcome;
}

void report_recycled_content(const std::vector<std::string>& recycled) {
    if (recycled.empty()) return;
    for (const std::string& path : recycled)
        logger::instance()->log(APPLICATION_NAME + " a detecte une potentielle perte de donnee sur le fichier : \"" +
                                    path + "\"",
                                loglevel::error);
    logger::instance()->log(translations::instance()->tr("TL_GUI_NOT_SYNC_DATA_DELETED_WIN"), loglevel::error,
                            guilogging::error);
}
