/*
 * Compares the platform's tree with the local one and with the disk, and turns differences into
 * queued local or platform events, or into removals from the disk. `run` starts `walk` at the
 * root; `walk` hands the platform's subfolders and files to `visit_subfolder` and `visit_file`,
 * and the former calls `walk` again for a folder that has content. The lists of disk names are
 * passed by reference: a visit takes out the names it has settled, and `walk` then treats what is
 * left as present on the local side only. The task's priority decides which side prevails.
 */
#include "engine/local_tree_scan.h"

#include "api/local_tree.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/model/remote_event_types.h"
#include "api/model/remoteevententity.h"
#include "api/platform_configuration.h"
#include "core/digests.h"
#include "core/logger.h"
#include "core/system_helpers.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "engine/folder_markers.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/name_filters.h"
#include "platform/hidden_attribute.h"
#include "transfers/connectionspeedmanager.h"

#include <QDir>

#include <algorithm>

namespace {


// "/a/b//" becomes "/a/b", while "/" alone is kept; `child` adds its own separator.
std::string without_trailing_separator(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string child(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// The entries of one folder that the scan looks at: hidden entries and links left out.
QFileInfoList visible_entries(const std::string& folder) {
    QFileInfoList visible;
    const QDir dir(QString::fromStdString(folder));
    // Hidden and System are asked for because QDir leaves such entries out by default; here
    // `plat::hidden_mark` is to decide.
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (!entry.isSymLink() && !plat::hidden_mark(entry.filePath().toStdString())) visible.append(entry);
    return visible;
}

// The subfolder names and the file names of one folder.
void list_names(const std::string& folder, std::vector<std::string>& folders, std::vector<std::string>& files) {
    for (const QFileInfo& entry : visible_entries(folder))
        (entry.isDir() ? folders : files).push_back(entry.fileName().toStdString());
}

struct disk_entry {
    std::string path;
    bool is_dir;
};

// Every visible entry below the folder at any depth, parents before their contents.
std::vector<disk_entry> entries_below(const std::string& folder) {
    std::vector<disk_entry> entries;
    std::vector<std::string> folders{folder};
    // Breadth first keeps a folder before what it holds.
    for (std::size_t next = 0; next < folders.size(); ++next) {
        // The vector is indexed because it grows during the loop; a reallocation does no harm
        // here, as the call has already returned its own list. A folder holding `a` and `b.txt`,
        // with `c` inside `a`, gives `a`, `b.txt`, `a/c`.
        for (const QFileInfo& entry : visible_entries(folders[next])) {
            entries.push_back({entry.filePath().toStdString(), entry.isDir()});
            if (entry.isDir()) folders.push_back(entries.back().path);
        }
    }
    return entries;
}

// Removes every equal name and does nothing when there is none, so callers may pass two spellings
// of one name, or the same one twice.
void erase_name(std::vector<std::string>& names, const std::string& name) {
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

// Counts the folders below this one at any depth, itself left out: two subfolders, one of them
// holding a third, give 3.
std::int64_t count_folders(const FolderInfo* folder) {
    std::int64_t count = 0;
    for (const FolderInfo* sub : folder->folders)
        if (sub) count += 1 + count_folders(sub);
    return count;
}

FileInfo* local_file_named(FolderInfo* folder, const std::string& name) {
    return tree_walk::file_named_nfc(folder, tree_walk::remote_form(name));
}

// A separate object for the local tree, whose entries delete their lock before taking another;
// sharing the pointer would free the platform tree's lock.
lockinfo* copy_lock(const lockinfo* lock) { return lock ? new lockinfo(*lock) : nullptr; }

}  // namespace

// Descends both trees by name. A local folder without a namesake ends the descent there, because
// the null remote returns at once, and its ids stay as they were, like those of an unmatched file.
void copy_remote_ids(FolderInfo* local, const FolderInfo* remote) {
    if (!local || !remote) return;
    local->id = remote->id;
    local->parent_id = remote->parent_id;
    local->sync_type = remote->sync_type;
    for (FolderInfo* sub : local->folders)
        if (sub) copy_remote_ids(sub, tree_walk::subfolder_named(remote, sub->name));
    for (FileInfo* file : local->files) {
        if (!file) continue;
        if (const FileInfo* same = tree_walk::file_named(remote, file->name)) {
            file->id = same->id;
            file->parent_id = same->parent_id;
        }
    }
}

// The priority is looked up with the stripped `root_path_`, so that member must be declared before
// `priority_`: members are initialised in the order of their declaration, not of this list.
local_tree_scan::local_tree_scan(apifunctions api, int task_id, std::string root_path)
    : api_(std::move(api)),
      task_id_(task_id),
      root_path_(without_trailing_separator(std::move(root_path))),
      priority_(TaskManager::instance()->getInitSyncPriority(root_path_)),
      log_("Fichiers_supprimes_par_Kestrova_Rozur_", "hh_mm_ss__ddMMyyyy") {}

void local_tree_scan::discard_log() { log_.discard(); }

// Without both trees nothing is scanned and the answer is true. Otherwise it is `events_queued_`,
// which uploads and platform creations raise, but the deletions queued under Import and the rights
// events do not.
bool local_tree_scan::run(FolderInfo* local, FolderInfo* remote) {
    if (!local || !remote) return true;
    walk(local, remote, root_path_);
    return events_queued_;
}

void local_tree_scan::walk(FolderInfo* local, FolderInfo* remote, const std::string& folder) {
    copy_remote_ids(local, remote);
    // Under Import the disk prevails, so a folder missing there goes out as a local deletion,
    // unless its path is too long.
    if (priority_ == Import && !genericfilesystem::exists_utf8(folder) && !is_path_too_long(folder)) {
        queue_local(folder, LocalElementDeleted, false);
        log_path(folder);
    }

    std::vector<std::string> local_folders;
    std::vector<std::string> local_files;
    list_names(folder, local_folders, local_files);

    // Runs once, at the root, after the ids were copied, so that the stored tree carries them, and
    // before the first subfolder visit, whose progress report divides by `folder_count_`.
    if (first_call_) {
        TaskManager::instance()->setTaskId(folder, task_id_);
        databasemanager::instance()->addFolder(local, task_id_, true, true, false);
        folder_count_ = count_folders(remote);
        first_call_ = false;
    }

    for (FolderInfo* sub : remote->folders)
        if (sub) visit_subfolder(local, remote, sub, folder, local_folders);
    for (FileInfo* file : remote->files)
        if (file && !is_ignored_name_local(file->name)) visit_file(local, remote, file, folder, local_files);

    // With `a.txt` and `b.txt` on disk and an identical, matched `a.txt` on the platform, only
    // `b.txt` is still listed here and is uploaded or recycled.
    for (const std::string& name : local_files) {
        const std::string path = child(folder, name);
        // A name the client never synchronises says nothing about what the platform lacks.
        if (is_ignored_path_local_self(path, true)) continue;
        if (uploads_local_only()) {
            queue_local(path, LocalElementCreated, true);
            events_queued_ = true;
        } else {
            recycle(path, true);
        }
    }
    for (const std::string& name : local_folders) {
        const std::string path = child(folder, name);
        if (uploads_local_only()) {
            queue_local(path, LocalElementCreated, false);
            events_queued_ = true;
            // The folder itself is queued first and `entries_below` gives parents before contents,
            // so no creation is queued ahead of its folder's.
            for (const disk_entry& entry : entries_below(path)) queue_local(entry.path, LocalElementCreated, !entry.is_dir);
        } else {
            // Listed before the removal, since afterwards there is nothing left to read; `recycle`
            // logs the folder's own path, so only the inner ones are logged here.
            const std::vector<disk_entry> below = entries_below(path);
            if (recycle(path, true)) {
                log_debug_string("[DBG] Folder deleted=\"" + path + "\"");
                for (const disk_entry& entry : below) log_path(entry.path);
            }
        }
    }
}

void local_tree_scan::visit_subfolder(FolderInfo* local, FolderInfo* remote, FolderInfo* sub,
                                      const std::string& folder, std::vector<std::string>& local_folders) {
    report_progress();
    if (!local_tree::is_valid_remote_name(sub->name)) {
        logger::instance()->log("[DBG] Nom de dossier distant invalide ignore fona=\"" + sub->name + "\"",
                                loglevel::warn);
        return;
    }
    FolderInfo* match = tree_walk::subfolder_named_nfc(local, tree_walk::remote_form(sub->name));
    std::unique_ptr<FolderInfo> stand_in;
    // `walk` needs a folder on the local side too, so an empty one takes the place of a missing
    // match. It lives until this method returns, which covers the recursion, and nobody may keep a
    // pointer to it longer.
    if (!match || !sub->parent) {
        stand_in = std::make_unique<FolderInfo>();
        stand_in->id = sub->id;
        stand_in->parent_id = sub->parent_id;
        stand_in->name = sub->name;
        stand_in->parent = sub->parent;
        match = stand_in.get();
    }
    if (match->id == 0) match->id = sub->id;

    const std::string path = child(folder, sub->name);
    const bool exists = genericfilesystem::exists_utf8(path);
    if (exists) {
        // The disk and the local tree may spell the name differently, so both spellings go; a name
        // left in the list would make `walk` treat the folder as local only.
        erase_name(local_folders, sub->name);
        erase_name(local_folders, match->name);
        if (!sub->can_write || !sub->can_edit) {
            // A null configuration counts as rights being off, and then no event is queued.
            const auto config = published_public_config();
            if (config && config->rights) queue_remote(remote_event_type::rights_changed, sub->id, sub->id);
        }
        keep_marker(path, sub->id);
    } else if (priority_ == Import) {
        // The method returns without descending, so a missing folder gives one deletion instead of
        // one for each entry. A path that is too long gives none.
        if (!is_path_too_long(path)) {
            queue_local(path, LocalElementDeleted, false);
            log_path(path);
        }
        return;
    } else {
        // Queued before the descent, so that the folder's creation is asked for ahead of its
        // contents'.
        queue_remote(remote_event_type::folder_created, sub->id, remote->id);
        events_queued_ = true;
    }

    if (!sub->folders.empty() || !sub->files.empty()) {
        walk(match, sub, path);
        return;
    }
    if (exists) {
        handle_empty_remote_folder(sub, path);
    } else {
        queue_remote(remote_event_type::folder_created, sub->id, remote->id);
        events_queued_ = true;
    }
}

// The platform's folder has no content, so whatever is visible on disk is local only: it is
// uploaded at every depth, or recycled entry by entry at the top level, each folder taking its
// contents along.
void local_tree_scan::handle_empty_remote_folder(FolderInfo* remote_folder, const std::string& path) {
    if (uploads_local_only()) {
        for (const disk_entry& entry : entries_below(path)) {
            queue_local(entry.path, LocalElementCreated, !entry.is_dir);
            events_queued_ = true;
        }
    } else {
        for (const QFileInfo& entry : visible_entries(path)) {
            const std::string entry_path = entry.filePath().toStdString();
            const std::vector<disk_entry> below = entry.isDir() ? entries_below(entry_path) : std::vector<disk_entry>();
            // An entry that cannot be removed is passed over with its contents unlogged, and the
            // others still get their turn.
            if (!recycle(entry_path, false)) continue;
            for (const disk_entry& inner : below) log_path(inner.path);
        }
    }
    databasemanager::instance()->addFolder(remote_folder, task_id_, true, true, false);
}

void local_tree_scan::visit_file(FolderInfo* local, FolderInfo* remote, FileInfo* file, const std::string& folder,
                                 std::vector<std::string>& local_files) {
    if (!local_tree::is_valid_remote_name(file->name)) return;
    const std::string path = child(folder, file->name);
    if (!genericfilesystem::exists_utf8(path)) {
        // A file that may not be downloaded is left alone under every priority, so its absence is
        // not sent as a deletion under Import either.
        if (!file->can_download) return;
        if (priority_ == Import) {
            if (!is_path_too_long(path)) {
                queue_local(path, LocalElementDeleted, true);
                log_path(path);
            }
            return;
        }
        queue_remote(remote_event_type::file_created, file->id, remote->id);
        events_queued_ = true;
        return;
    }

    const std::string local_md5 = md5_of_file(path);
    FileInfo* same = local_file_named(local, file->name);
    const bool matched = same && file->parent;
    // Different content: under Local or Import the disk's version is sent as a creation; otherwise
    // the platform's version is asked for, provided the local tree knows the file.
    if (local_md5 != file->hash) {
        if (priority_ == Local || priority_ == Import) {
            queue_local(path, LocalElementCreated, true);
            events_queued_ = true;
            // Taken off the list, or the last loops of `walk` would handle the same file a second
            // time.
            erase_name(local_files, file->name);
            if (same) erase_name(local_files, same->name);
            return;
        }
        if (!matched) return;
        // The entry takes the platform's ids and lock but the disk's hash, time and size, so it
        // describes the file as it stands before the platform's version arrives.
        same->hash = local_md5;
        same->id = file->id;
        same->parent_id = file->parent_id;
        delete same->lock;
        same->lock = copy_lock(file->lock);
        same->modification = genericfilesystem::last_write_time_utf8(path);
        same->size = genericfilesystem::file_size_utf8(path);
        queue_remote(remote_event_type::file_created, file->id, remote->id, true);
        events_queued_ = true;
        erase_name(local_files, file->name);
        erase_name(local_files, same->name);
        // Comes last because the time and size above are read from the very file this removes.
        if (priority_ == Export) recycle(path, true);
        return;
    }
    if (!matched) return;
    erase_name(local_files, same->name);
    erase_name(local_files, file->name);
    same->hash = file->hash;
    same->id = file->id;
    // Must follow the erasures above: it overwrites the local spelling, which may be the one in
    // the list.
    same->name = file->name;
    same->parent_id = file->parent_id;
    same->size = file->size;
    delete same->lock;
    same->lock = copy_lock(file->lock);
    same->modification = genericfilesystem::last_write_time_utf8(path);
}

void local_tree_scan::keep_marker(const std::string& folder, std::int64_t folder_id) {
    // The start's scan carried an older version's marker files over already.
    mark_folder(folder, folder_id);
}

void local_tree_scan::report_progress() {
    // A platform tree without subfolders has no progress to show, and the division below would be
    // by zero.
    if (folder_count_ == 0) return;
    ++folders_done_;
    const int percent = static_cast<int>(folders_done_ * 100 / folder_count_);
    // Reports only when the whole percentage rises: of 1000 folders, the 10th gives 1, and the
    // 11th to the 19th give 1 again and stop here.
    if (percent <= last_percent_) return;
    last_percent_ = percent;
    logger::instance()->log(translations::instance()->tr("TL_GUI_NEW_SYNC_STAGE_1") + " " + std::to_string(percent) + "%",
                            loglevel::info, guilogging::state);
    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    // Set before the signal, so that a slot called directly by it reads the new value.
    speed->stage1_count = static_cast<std::uint32_t>(percent);
    emit speed->initProgressed();
}

void local_tree_scan::queue_local(const std::string& path, int type, bool is_file) {
    LocalEventEntity event;
    event.setPath(path);
    event.setType(type);
    event.setTaskId(task_id_);
    event.isFile = is_file;
    event.fromStartupScan = true;
    EventManager::instance()->addHeldLocalEvent(event);
}

void local_tree_scan::queue_remote(int type, std::int64_t target_id, std::int64_t parent_id, bool partial_sync) {
    RemoteEventEntity event;
    event.setType(type);
    event.setTargetId(target_id);
    event.setParentId(parent_id);
    event.setTaskId(task_id_);
    event.engineFlag1 = partial_sync;  // raised by a partial synchronisation: versions are compared
    event.setStartupEvent(true);
    EventManager::instance()->addRemoteEventUnlessQueued(event);
}

bool local_tree_scan::recycle(const std::string& path, bool announce) {
    if (announce) {
        LocalEventEntity own;
        own.setType(LocalElementDeleted);
        own.setTaskId(task_id_);
        own.setPath(path);
        // Registered before the removal, because the watcher may report the deletion as soon as it
        // happens, and it must be known by then as the client's own.
        EventManager::instance()->addIgnoredLocalChange(own);
        if (!genericfilesystem::delete_fle_or_folder_utf8(path, true, true)) {
            // Nothing was deleted, so the registration is withdrawn; left behind, it could hide a
            // later deletion by the user.
            EventManager::instance()->removeIgnoredLocalChange(own);
            return false;
        }
    } else if (!genericfilesystem::delete_fle_or_folder_utf8(path, true, true)) {
        return false;
    }
    log_path(path);
    return true;
}

void local_tree_scan::log_path(const std::string& path) {
    // The flag goes up after the first call whether or not the line was written, so only a failure
    // on the first path is reported.
    if (!log_.write_line(path) && !log_written_)
        log_debug_string("[DBG] Cannot write the backup file : " + log_.error_text().toStdString());
    log_written_ = true;
}
