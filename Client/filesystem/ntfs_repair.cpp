// Repairing the rights along a path when the client itself was refused access.

#include "filesystem/ntfs_rights.h"

#include "api/model/folderinfo.h"
#include "core/seam.h"
#include "filesystem/fs_log.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/task_tree_lookup.h"

namespace kestro::ntfs {

using genericfilesystem::detail::log_line;

void repair_rights(const std::string& path) {
    log_line("[FSR] Resolution des problemes de W0M0D0", loglevel::debug);
    const auto registry = seam<task_tree_lookup>::get();
    if (!registry) {
        log_line("[FSR] Le dossier n'a pas pu etre associé a une tache de synchro", loglevel::debug);
        return;
    }
    int task_id = -1;
    for (const int id : registry->task_ids()) {
        const std::string root = registry->root_path_unlocked(id);
        // A task the registry does not know has no root: it contains nothing.
        if (!root.empty() && genericfilesystem::is_sub_path(root, path, true)) {
            task_id = id;
            break;
        }
    }
    if (task_id == -1) {
        log_line("[FSR] Le dossier n'a pas pu etre associé a une tache de synchro", loglevel::debug);
    }
    // The folder and each parent the registry knows, up to the task's root; one platform
    // request per level.
    std::string current = path;
    std::int64_t id = registry->id_by_path_unlocked(task_id, path, false, true, 1);
    while (id != 0 && !current.empty()) {
        clean_folder_rights(current);
        FolderInfo remote;
        remote.id = id;
        apply_distant_rights(current, remote);
        id = registry->parent_id_unlocked(task_id, id, false);
        const std::string parent = genericfilesystem::parent_path_utf8(current);
        if (parent == current) break;
        current = parent;
    }
}

}  // namespace kestro::ntfs
