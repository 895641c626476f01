#include "engine/startup_fetch_back.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/model/remote_event_types.h"
#include "core/logger.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "filesystem/genericfilesystem.h"

#include <unordered_set>
#include <vector>

namespace {

constexpr int all_bits = 7;

void collect_ids(const FolderInfo& folder, std::unordered_set<std::int64_t>& ids) {
    ids.insert(folder.id);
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
    const std::unordered_set<std::int64_t>& local_ids;
    std::size_t queued = 0;
};

// Only below folders the local cache holds: a folder it lacks is queued whole.
void walk(walk_state& state, const FolderInfo& remote, const std::string& path) {
    databasemanager* db = databasemanager::instance();
    for (const FolderInfo* sub : remote.folders) {
        if (!sub) continue;
        const std::string place = (!path.empty() && path.back() == '/' ? path : path + "/") + sub->name;
        if (state.local_ids.count(sub->id) != 0) {
            walk(state, *sub, place);
            continue;
        }
        if (genericfilesystem::exists_utf8(place)) continue;
        if ((db->getFolderSyncType(state.task_id, static_cast<qint64>(sub->id)) & all_bits) != all_bits) continue;
        logger::instance()->log("[CCH] fona=\"" + place + "\" foid=" + std::to_string(sub->id) +
                                    " Le dossier n'est plus ni sur le disque ni dans le cache local mais toujours sur "
                                    "la plateforme : il est recupere.",
                                loglevel::info);
        queue_creations(state.task_id, *sub, remote.id);
        ++state.queued;
    }
}

}  // namespace

std::size_t fetch_back_folders_left_halfway(int task_id, const std::string& root_path, const FolderInfo& local_cache,
                                            const FolderInfo& remote_cache) {
    std::unordered_set<std::int64_t> local_ids;
    collect_ids(local_cache, local_ids);
    walk_state state{task_id, local_ids};
    walk(state, remote_cache, root_path);
    return state.queued;
}
