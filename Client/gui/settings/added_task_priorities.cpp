/*
 * Settles how newly added sync tasks are first synchronised and writes the result into their
 * entries. For each entry in turn it looks at the local folder, then asks the platform about the
 * remote one; only when both hold something does it put the question to the user. A cancelled
 * question stops the loop, with the earlier entries already written and the later ones untouched.
 */
#include "gui/settings/added_task_priorities.h"

#include "api/folder_tree_result.h"
#include "core/logger.h"
#include "database/taskmanager.h"
#include "filesystem/genericfilesystem.h"

int priority_of_direction(int direction) {
    switch (direction) {
        case 1: return None;
        case 2: return Remote;
        case 3: return Local;
        case 4: return Import;
        case 5: return Export;
        default: return -1;
    }
}

namespace {

bool remote_folder_empty(apifunctions& client, std::int64_t folder_id) {
    // The folder and its direct content in one request.
    const folder_tree_result listed = client.get_folder_tree(folder_id, 0, 0);
    // Without a tree there is no content to compare, so the caller settles on None and asks
    // nothing.
    if (!listed.tree) return true;
    return listed.tree->folders.empty() && listed.tree->files.empty();
}

}  // namespace

bool choose_added_task_priorities(std::vector<TaskListEntry>& added, apifunctions client,
                                  const direction_question& ask) {
    for (TaskListEntry& entry : added) {
        std::uint8_t error = 0;
        const bool local_empty = genericfilesystem::is_empty_utf8(entry.local_folder, &error) || error != 0;
        const bool remote_empty = remote_folder_empty(client, entry.remote_folder_id);
        int priority = None;
        if (remote_empty) {
            priority = None;
        } else if (local_empty) {
            priority = Local;
        } else {
            // Without a callback the answer is 0, which maps to -1 and ends the run just as a
            // cancelled dialog does.
            priority = priority_of_direction(ask ? ask(entry.local_folder) : 0);
            if (priority < 0) return false;
        }
        entry.init_sync_priority = static_cast<InitSyncPriority>(priority);
        entry.already_synced = false;
        logger::instance()->log("[DBG] Tache de synchronisation ajoutee : \"" + entry.local_folder +
                                    "\" reinitDir=" + std::to_string(priority) +
                                    " remoteFolderId=" + std::to_string(entry.remote_folder_id),
                                loglevel::debug);
    }
    return true;
}
