/*
 * Keeps one entry per locked path and, for a file locked by another user, an open handle that
 * holds the file. Locks come in singly through add_lock, or in bulk from the two generate
 * functions, which pass each one through add_generated to add_lock. The mutex is not recursive:
 * find_locked, hold and close_hold expect the caller to have taken it, while add_generated must be
 * called without it because add_lock takes it. Folder operations scan the whole list, and a change
 * of path or the removal of an entry goes through close_hold first.
 */
#include "engine/lock_manager.h"

#include "api/apifunctions.h"
#include "api/foldersmanip.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/model/remote_event_types.h"
#include "core/lazy_instance.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/text_utils.h"
#include "engine/eventmanager.h"
#include "engine/path_state_store.h"
#include "engine/sync_state_flags.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"

#include <algorithm>

namespace {
lazy_instance<lock_manager> current;

// The key of a path: its generic form without a closing "/".
std::string generic(const std::string& path) {
    // Entries are found by plain string equality, so a folder given with and without a closing
    // slash must yield one key. The size test keeps a lone "/" from being trimmed to an empty
    // string.
    std::string key = genericfilesystem::generic_path_utf8(path);
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

bool at_or_below(const std::string& folder, const std::string& path) {
    return genericfilesystem::is_sub_path(folder, path, true);
}
}  // namespace

lock_manager* lock_manager::instance() { return current.get(); }

void lock_manager::destroy_instance() {
    // The holds are closed through the normal path before the object goes. An instance that does
    // not exist has nothing to release.
    if (lock_manager* manager = current.existing()) manager->release_all();
    current.reset();
}

lock_manager::lock_entry* lock_manager::find_locked(const std::string& generic_path) {
    for (const auto& entry : entries_)
        if (entry->path == generic_path) return entry.get();
    return nullptr;
}

bool lock_manager::hold(lock_entry& entry) {
    // The entry's own earlier handle goes first: where sharing is enforced, a handle opened with
    // share_none would make the second open of the same file fail.
    if (entry.handle && entry.handle->close()) entry.handle.reset();
    auto handle = std::make_unique<win32file>();
    const int share = exclusive_share_ ? win32file::share_none : win32file::share_read;
    // With open_existing a file that is not on disk makes the hold fail instead of being created.
    // The entry's handle is replaced only once the new open has succeeded.
    if (!handle->open(entry.path, win32file::access_read_write, share, win32file::open_existing)) return false;
    entry.handle = std::move(handle);
    return true;
}

bool lock_manager::close_hold(lock_entry& entry) {
    // Nothing to close counts as success, so callers can use this for both kinds and for an entry
    // whose hold failed or was released earlier.
    if (entry.kind == own_lock || !entry.handle) return true;
    // On failure the handle stays in the entry, which lets remove_lock keep the entry and a later
    // call try the close again.
    if (!entry.handle->close()) return false;
    entry.handle.reset();
    return true;
}

bool lock_manager::add_lock(const std::string& path, int kind, const std::string& owner, bool must_hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = generic(path);
    // Paths are unique in the list, which is why find_locked and remove_lock can stop at the first
    // match. A second lock on a path is refused even when its kind or owner differs.
    if (find_locked(key)) return false;
    auto entry = std::make_unique<lock_entry>();
    entry->path = key;
    entry->kind = kind;
    entry->owner = owner;
    // The file is opened before the entry joins the list, so a refusal under must_hold leaves no
    // trace. Without must_hold the entry is kept with no handle: lock_state then reports
    // LockedByOther while is_held says false.
    const bool held = kind == own_lock || hold(*entry);
    if (!held && must_hold) return false;
    entries_.push_back(std::move(entry));
    return true;
}

LockState lock_manager::lock_state(const std::string& path) {
    std::string owner;
    return lock_state_with_owner(path, owner);
}

LockState lock_manager::lock_state_with_owner(const std::string& path, std::string& owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    const lock_entry* entry = find_locked(generic(path));
    if (!entry) return NotLocked;
    // The owner argument is left as the caller passed it for NotLocked and LockedByMe, so it means
    // something only together with LockedByOther.
    if (entry->kind == own_lock) return LockedByMe;
    owner = entry->owner;
    return LockedByOther;
}

bool lock_manager::remove_lock(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = generic(path);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->path != key) continue;
        if (!close_hold(**it)) return false;
        entries_.erase(it);
        return true;
    }
    return false;
}

bool lock_manager::release_or_reacquire(const std::string& path, bool release) {
    std::lock_guard<std::mutex> lock(mutex_);
    lock_entry* entry = find_locked(generic(path));
    if (!entry || entry->kind != other_user_lock) return false;
    // The entry stays in the list either way, so the path is still reported as locked by another
    // user while its file is closed. A repeated release succeeds, since close_hold accepts a
    // missing handle.
    return release ? close_hold(*entry) : hold(*entry);
}

void lock_manager::release_or_hold_under(const std::string& folder, bool release) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : entries_) {
        if (entry->kind != other_user_lock || !at_or_below(folder, entry->path)) continue;
        if (release)
            close_hold(*entry);
        else
            hold(*entry);
    }
}

void lock_manager::rename_locks(const std::string& old_path, const std::string& new_path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string old_key = generic(old_path);
    const std::string new_key = generic(new_path);
    for (const auto& entry : entries_) {
        if (!at_or_below(old_key, entry->path)) continue;
        const bool was_held = entry->kind == other_user_lock;
        // The handle belongs to the old path, and hold opens whatever entry.path names. The order
        // is therefore close, change the path, open.
        if (was_held) close_hold(*entry);
        // Renaming "/t/a" to "/t/b" turns "/t/a/x.txt" into "/t/b" plus "/x.txt"; the entry "/t/a"
        // itself gets an empty rest and becomes "/t/b". The min keeps substr from throwing if the
        // old key were longer than the entry's path.
        entry->path = new_key + entry->path.substr(std::min(old_key.size(), entry->path.size()));
        if (was_held) hold(*entry);
    }
}

void lock_manager::remove_locks_under(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const std::unique_ptr<lock_entry>& entry) {
                                      if (!at_or_below(folder, entry->path)) return false;
                                      // Closing inside the predicate works because remove_if calls
                                      // it exactly once per element, before the matching entries
                                      // are erased.
                                      close_hold(*entry);
                                      return true;
                                  }),
                   entries_.end());
}

void lock_manager::release_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The result of each close is ignored: the list is emptied whatever happens.
    for (const auto& entry : entries_) close_hold(*entry);
    entries_.clear();
}

void lock_manager::set_exclusive_share(bool exclusive) {
    std::lock_guard<std::mutex> lock(mutex_);
    exclusive_share_ = exclusive;
}

bool lock_manager::is_held(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const lock_entry* entry = find_locked(generic(path));
    return entry && entry->handle != nullptr;
}

bool lock_manager::add_generated(int task_id, const std::string& path, int kind, const std::string& owner,
                                 bool notify) {
    // must_hold is false here, so a locked file that cannot be opened is still recorded, and a
    // false result means the path already had an entry. The mutex is free again when the state
    // store is called below.
    if (!add_lock(path, kind, owner, false)) return false;
    if (notify)
        if (const auto states = seam<path_state_store>::get())
            states->set_path_lockstate(task_id, path, kind == own_lock ? LockedByMe : LockedByOther, true);
    return true;
}

void lock_manager::generate_locks(int task_id, FolderInfo* local_folder, FolderInfo* remote_folder, int direction,
                                  const std::string& root_path, const std::string& account_id, bool notify) {
    if (!local_folder || !remote_folder) return;
    const std::string folder_path = tree_walk::join(root_path, foldersmanip::get_path(local_folder, 1));
    for (FileInfo* remote_file : remote_folder->files) {
        if (!remote_file || !remote_file->lock) continue;
        if (direction == 2) {
            // The name is compared in normalised form because an accented letter may be one
            // character on one side and a letter plus a combining accent on the other. The lock
            // path is then built from the local file's own spelling, the one that exists on disk.
            if (const FileInfo* local_file = foldersmanip::get_file_by_name(local_folder, normalize_nfc(remote_file->name), false, true)) {
                const bool mine = remote_file->lock->owner_id == account_id;
                add_generated(task_id, tree_walk::join(folder_path, local_file->name), mine ? own_lock : other_user_lock,
                              mine ? std::string() : remote_file->lock->owner, notify);
            }
        }
        // The record is freed whether or not a lock was taken from it, also for other directions.
        // Clearing the pointer keeps the node from referring to freed memory and makes a second
        // pass skip the file.
        delete remote_file->lock;
        remote_file->lock = nullptr;
    }
    for (FolderInfo* remote_sub : remote_folder->folders) {
        if (!remote_sub) continue;
        // Only subfolders present on both sides are entered, so folder_path always names a folder
        // of the local tree.
        if (FolderInfo* local_sub = foldersmanip::get_folder_by_name(local_folder, normalize_nfc(remote_sub->name), false, true))
            generate_locks(task_id, local_sub, remote_sub, direction, root_path, account_id, notify);
    }
}

void lock_manager::generate_lock2(apifunctions& api, int task_id, FolderInfo* folder, int direction,
                                  const std::string& root_path, const std::string& account_id, bool notify) {
    log_debug("[API] Generation des locks depuis le listing de fichier local et le cache distant");
    if (!folder) {
        log_debug("[API] generate_lock2 : folder_to_lock is null");
        return;
    }
    // Other bits of sync_type are masked out so that they cannot upset the two equality tests. S
    // and D without F means looking further down; all three mean asking the platform for this
    // folder's locks; any other combination ends the branch.
    const int bits = folder->sync_type & (SyncS | SyncD | SyncF);
    if (bits == (SyncS | SyncD)) {
        for (FolderInfo* sub : folder->folders)
            if (sub) generate_lock2(api, task_id, sub, direction, root_path, account_id, notify);
        return;
    }
    if (bits != (SyncS | SyncD | SyncF) || direction != 2) return;

    for (const std::unique_ptr<FileInfo>& listed : api.get_lock_files(folder->id)) {
        if (!listed || !listed->lock) continue;
        // The file is looked up by id, not by name, and its path comes from the tree node found,
        // not from the listing entry.
        if (const FileInfo* known = foldersmanip::get_file_by_id(folder, listed->id, true)) {
            const std::string path = generic(tree_walk::join(root_path, foldersmanip::get_path(known, 1)));
            const bool mine = listed->lock->owner_id == account_id;
            if (!add_generated(task_id, path, mine ? own_lock : other_user_lock,
                               mine ? std::string() : listed->lock->owner, notify))
                log_debug_string("[DBG] Cannot lock file : " + path);
            continue;
        }
        log_debug_string("[DBG] Generation d'un lock d'un fichier a telecharger fiid=" + std::to_string(listed->id));
        RemoteEventEntity lock_set;
        lock_set.setType(remote_event_type::lock_set);
        lock_set.taskId = task_id;
        lock_set.targetId = listed->id;
        // The listing names no parent, and the remote pre-check refuses a lock event whose
        // parent folder is not fully synchronised: the platform is asked.
        lock_set.parentId = listed->parent_id != 0 ? listed->parent_id : api.get_file_parent_id(listed->id).first;
        EventManager::instance()->addRemoteEvent(lock_set, false);
    }
}
