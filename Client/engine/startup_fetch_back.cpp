/*
 * Walks the remote cache and the local cache side by side and queues remote creation events for
 * what only the remote cache still holds. The ids of the whole local cache are gathered first, so
 * an element that merely sits in another folder is not taken for a missing one. The walk goes down
 * only through folders paired by id; a folder missing altogether is handed over to a recursive
 * queueing of its content. Nothing is downloaded or stored here: the events go to EventManager.
 */
#include "engine/startup_fetch_back.h"

#include "api/local_tree.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/model/remote_event_types.h"
#include "core/logger.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "engine/sync_state_flags.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/name_filters.h"

#include <optional>
#include <unordered_set>

namespace {

constexpr int fully_synchronised = SyncS | SyncD | SyncF;

struct known_ids {
    std::unordered_set<std::int64_t> folders;
    std::unordered_set<std::int64_t> files;
};

// The root's own id goes in as well; null entries are skipped.
void collect_ids(const FolderInfo& folder, known_ids& ids) {
    ids.folders.insert(folder.id);
    for (const FileInfo* file : folder.files)
        if (file) ids.files.insert(file->id);
    for (const FolderInfo* sub : folder.folders)
        if (sub) collect_ids(*sub, ids);
}

// The folder first, then its files (downloaded with the version check), then its subfolders.
void queue_creations(int task_id, const FolderInfo& folder, std::int64_t parent_id) {
    EventManager::raiseRemoteEvent(remote_event_type::folder_created, task_id, folder.id, parent_id);
    for (const FileInfo* file : folder.files)
        if (file) EventManager::raiseRemoteEvent(remote_event_type::file_created, task_id, file->id, folder.id, 0, true);
    for (const FolderInfo* sub : folder.folders)
        if (sub) queue_creations(task_id, *sub, folder.id);
}

struct walk_state {
    int task_id;
    // Only a reference: the set belongs to fetch_back_left_halfway and has to outlive the walk.
    const known_ids& local_ids;
};

// All three bits are required: with SyncS and SyncD alone the masked value differs from the full
// mask and the folder is refused.
bool fully_synchronised_folder(int task_id, std::int64_t folder_id) {
    return (databasemanager::instance()->getFolderSyncType(task_id, static_cast<qint64>(folder_id)) &
            fully_synchronised) == fully_synchronised;
}

// Never made here in the first place: nothing of it was fetched back.
bool could_be_made_here(const std::string& name, const std::string& place) {
    // The first test takes the bare name, the ignore filter the whole path.
    return local_tree::is_valid_remote_name(name) && !is_ignored_path_remote(place);
}

bool has_file_named(const FolderInfo& folder, const std::string& name) {
    for (const FileInfo* file : folder.files)
        if (file && file->name == name) return true;
    return false;
}

// The first subfolder matching by id or by name wins, so the caller must still compare ids to know
// which match it got.
const FolderInfo* local_child(const FolderInfo& local, const FolderInfo& remote_child) {
    for (const FolderInfo* sub : local.folders)
        if (sub && (sub->id == remote_child.id || sub->name == remote_child.name)) return sub;
    return nullptr;
}

// Only below folders the local cache holds at the same place: a folder it lacks altogether (by
// id anywhere, by name there) is queued whole.
void walk(walk_state& state, const FolderInfo& remote, const FolderInfo& local, const std::string& path) {
    // Read from the database only for a folder with a file to fetch back, which few have.
    std::optional<bool> takes_files;
    for (const FileInfo* file : remote.files) {
        // A known id means the file lives somewhere in the local cache; a known name means its
        // place here is taken, even by another id.
        if (!file || state.local_ids.files.count(file->id) != 0 || has_file_named(local, file->name)) continue;
        const std::string place = tree_walk::join(path, file->name);
        if (genericfilesystem::exists_utf8(place) || !could_be_made_here(file->name, place)) continue;
        if (!takes_files) takes_files = fully_synchronised_folder(state.task_id, remote.id);
        // The answer holds for the whole folder, so its remaining files would fail too. Its
        // subfolders are still looked at below, as each has its own flags.
        if (!*takes_files) break;
        logger::instance()->log("[CCH] fina=\"" + place + "\" fiid=" + std::to_string(file->id) +
                                    " Le fichier n'est plus ni sur le disque ni dans le cache local mais toujours sur "
                                    "la plateforme : il est recupere.",
                                loglevel::info);
        EventManager::raiseRemoteEvent(remote_event_type::file_created, state.task_id, file->id, remote.id, 0, true);
    }
    for (const FolderInfo* sub : remote.folders) {
        if (!sub) continue;
        const std::string place = tree_walk::join(path, sub->name);
        if (const FolderInfo* known = local_child(local, *sub)) {
            // Same name but another id, say local 12 against remote 40: the place is taken, so the
            // remote folder is neither entered nor queued.
            if (known->id == sub->id) walk(state, *sub, *known, place);
            continue;
        }
        if (state.local_ids.folders.count(sub->id) != 0 || genericfilesystem::exists_utf8(place)) continue;
        // The flags tested are those of the missing folder, not of its parent; what lies below it
        // is then queued without further tests.
        if (!could_be_made_here(sub->name, place) || !fully_synchronised_folder(state.task_id, sub->id)) continue;
        logger::instance()->log("[CCH] fona=\"" + place + "\" foid=" + std::to_string(sub->id) +
                                    " Le dossier n'est plus ni sur le disque ni dans le cache local mais toujours sur "
                                    "la plateforme : il est recupere.",
                                loglevel::info);
        queue_creations(state.task_id, *sub, remote.id);
    }
}

}  // namespace

void fetch_back_left_halfway(int task_id, const std::string& root_path, const FolderInfo& local_cache,
                             const FolderInfo& remote_cache) {
    known_ids local_ids;
    // Has to be complete before the walk: a file found in a folder visited later would otherwise
    // look missing.
    collect_ids(local_cache, local_ids);
    walk_state state{task_id, local_ids};
    walk(state, remote_cache, local_cache, root_path);
}
