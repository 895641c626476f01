/*
 * Turns a folder or file of a task into remote creation events, raised through the event manager
 * so that the content comes down again. For a folder, the events are first gathered from the local
 * tree under the registry's lock, then raised in the same order once it is released.
 */
#include "engine/element_fetch_back.h"

#include "api/foldersmanip.h"
#include "api/model/remote_event_types.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"

#include <vector>

namespace {

struct remote_creation {
    int type;
    std::int64_t target;
    std::int64_t parent;
};

// Parents come before their content: folder 10 under 3, with file 11 and subfolder 12 holding file
// 13, gives 10 in 3, 11 in 10, 12 in 10, 13 in 12.
void collect(const FolderInfo& folder, std::int64_t parent_id, std::vector<remote_creation>& out) {
    out.push_back({remote_event_type::folder_created, folder.id, parent_id});
    for (const FileInfo* file : folder.files) out.push_back({remote_event_type::file_created, file->id, folder.id});
    for (const FolderInfo* sub : folder.folders) collect(*sub, folder.id, out);
}

// A file raised to be fetched back is downloaded with the version check.
void queue(int type, std::int64_t target, std::int64_t parent, int task_id) {
    EventManager::raiseRemoteEvent(type, task_id, target, parent, 0, type == remote_event_type::file_created);
}

}  // namespace

void fetch_back_folder(int task_id, std::int64_t folder_id, std::int64_t parent_id) {
    std::vector<remote_creation> creations;
    folder_tree_registry::instance()->with_entry(task_id, [&](folder_manager* entry) {
        FolderInfo* node = entry && entry->local_root
                               ? foldersmanip::get_folder_by_id(entry->local_root.get(), folder_id, true)
                               : nullptr;
        if (node) collect(*node, parent_id, creations);
    });
    // An empty list means the folder was not found, since collect adds the folder itself even when
    // it has no content.
    if (creations.empty()) creations.push_back({remote_event_type::folder_created, folder_id, parent_id});
    // Queued outside the registry's lock: the intake takes its own locks.
    for (const remote_creation& c : creations) queue(c.type, c.target, c.parent, task_id);
}

void fetch_back_file(int task_id, std::int64_t file_id, std::int64_t parent_id) { queue(remote_event_type::file_created, file_id, parent_id, task_id); }
