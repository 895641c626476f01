// A rename or move made on the platform carried over to the local disk and to both trees. The
// watcher's reports of the move are announced as the client's own changes before it, and taken
// back when it fails; a move never lands on an entry that is already there.

#include "engine/folder_tree_registry.h"

#include "api/apifunctions.h"
#include "api/local_tree.h"
#include "api/model/remote_event_types.h"
#include "core/error_manager.h"
#include "core/program_info.h"
#include "core/system_helpers.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "engine/folder_markers.h"
#include "engine/own_change_record.h"
#include "engine/raw_event_queue.h"
#include "engine/remote_handler_support.h"
#include "engine/synced_content.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/write_times.h"

#include <QDir>
#include <QFileInfo>

#include <set>

namespace {

constexpr int old_path_kind = 14;
constexpr int recursive_partial_sync = 5;
constexpr int new_path_kind = 13;

bool entry_exists(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    return info.exists() || info.isSymLink();
}

bool same_place(const std::string& a, const std::string& b) {
    return genericfilesystem::generic_path_utf8(a) == genericfilesystem::generic_path_utf8(b);
}

int fetch_failure_status(ApiResponse code) {
    if (code == API_NOT_FOUND) return RemoteElementNotFound;
    if (code == API_PERMISSION_DENIED) return PermissionDenied;
    if (code == API_OTHER_ERROR) return ServerError;
    return Unknown;
}

// The old and the new path of a file the client moves, listed while the move runs.
class file_move_records {
public:
    file_move_records(int task_id, const std::string& from, const std::string& to) {
        auto old_path = std::make_unique<rawlocalevent>(from, old_path_kind, task_id);
        auto new_path = std::make_unique<rawlocalevent>(to, new_path_kind, task_id);
        old_path_ = old_path.get();
        new_path_ = new_path.get();
        raw_event_queue::instance()->add_local_event(std::move(old_path));
        raw_event_queue::instance()->add_local_event(std::move(new_path));
    }
    ~file_move_records() {
        raw_event_queue::instance()->remove_local_event(old_path_);
        raw_event_queue::instance()->remove_local_event(new_path_);
    }
    file_move_records(const file_move_records&) = delete;
    file_move_records& operator=(const file_move_records&) = delete;

private:
    const raweventbase* old_path_;
    const raweventbase* new_path_;
};

// The path of `inside` (below `from`) once `from` is at `to`.
std::string moved_path(const std::string& inside, const std::string& from, const std::string& to) {
    return to + inside.substr(from.size());
}

// The entries below the folder that the tree knows, as paths relative to it ("/a/b.txt").
void collect_known(const FolderInfo& folder, const std::string& prefix, std::set<std::string>& out) {
    for (const FolderInfo* sub : folder.folders) {
        out.insert(prefix + "/" + sub->name);
        collect_known(*sub, prefix + "/" + sub->name, out);
    }
    for (const FileInfo* file : folder.files) out.insert(prefix + "/" + file->name);
}

// What the client's own move of a folder from `from` to `to` announces to the watcher (the move
// itself and every entry the trees know, at its new place; with `old_entries`, their old places
// too), and the entries the trees do not know yet, at the new place: made here, they still have
// to reach the platform.
struct own_folder_move_plan {
    std::vector<own_change_record> announced;
    std::vector<std::string> unsent;
};
own_folder_move_plan plan_own_folder_move(int task_id, const FolderInfo& folder, const std::string& from,
                                          const std::string& to, bool old_entries) {
    own_folder_move_plan plan;
    plan.announced.emplace_back(task_id, LocalElementDeleted, from, to);
    plan.announced.emplace_back(task_id, LocalElementCreated, to);
    std::set<std::string> known;
    collect_known(folder, "", known);
    std::vector<std::string> inside;
    genericfilesystem::list_directory(from, inside, true);
    for (const std::string& path : inside) {
        if (known.count(path.substr(from.size())) || is_marker_path(path))
            plan.announced.emplace_back(task_id, LocalElementCreated, moved_path(path, from, to));
        else
            plan.unsent.push_back(moved_path(path, from, to));
        if (old_entries) plan.announced.emplace_back(task_id, LocalElementDeleted, path);
    }
    return plan;
}

// Local creations inside a folder the platform moved, not sent yet: their pending events name
// the old place, so they go again with the new one.
void queue_unsent_creations(int task_id, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        LocalEventEntity created;
        created.setTaskId(task_id);
        created.setType(LocalElementCreated);
        created.setPath(path);
        created.isFile = QFileInfo(QString::fromStdString(path)).isFile();
        EventManager::instance()->addLocalEvent(created);
    }
}

// The names a local entry can be set aside under, as conflict copies are named: "<stem> <conflict
// word> <time>[ (n)]<extension>" (a folder keeps its whole name as the stem).
std::vector<std::string> conflict_names(const std::string& path) {
    const std::string suffix =
        translations::instance()->tr("TL_CONFLICT") + " " + format_current_time("%d.%m.%Y %H.%M.%S");
    std::string stem = path;
    std::string extension;
    if (QFileInfo(QString::fromStdString(path)).isFile()) {
        const auto dot = path.find_last_of('.');
        const auto slash = path.find_last_of('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
            stem = path.substr(0, dot);
            extension = path.substr(dot);
        }
    }
    std::vector<std::string> names;
    for (int n = 1; n <= 10; ++n)
        names.push_back(stem + " " + suffix + (n >= 2 ? " (" + std::to_string(n) + ")" : std::string()) +
                        extension);
    return names;
}

// A name from the platform that cannot be a local name: nothing is moved and the user is told,
// once the registry is free again (the notice may ask it for the path's task).
tree_result refuse_name(std::unique_lock<registry_mutex>& lock, const std::string& path, int task_id) {
    lock.unlock();
    error_manager::instance()->add_invalid_remote_name_error(path, task_id);
    return {InvalidName, path};
}

}  // namespace

tree_result folder_tree_registry::apply_remote_file_move(int task_id, std::int64_t file_id,
                                                         std::int64_t new_parent_id, apifunctions* api) {
    std::unique_lock<registry_mutex> lock(mutex_);
    folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return {TaskNotFound, std::string()};
    FolderInfo* remote_parent = tree_walk::folder_in(entry, new_parent_id, false);
    if (!remote_parent) return {DestRemoteParentNotFound, std::string()};
    FileInfo* remote = tree_walk::file_in(entry, file_id, false);
    FileInfo* local = tree_walk::file_in(entry, file_id, true);
    if (!remote || !local) return {ElementNotFound, std::string()};
    FolderInfo* local_parent = tree_walk::folder_in(entry, new_parent_id, true);
    if (!local_parent || !api) return {Unknown, std::string()};

    const file_node_result fetched = api->get_file_infos(file_id, false);
    if (!fetched.first) return {fetch_failure_status(fetched.second), std::string()};
    const FileInfo& platform = *fetched.first;
    if (platform.parent_id > 0 && platform.parent_id != new_parent_id) return {MovedOnSince, std::string()};

    const std::string from = tree_walk::local_path_of(*entry, local);
    const std::string to = tree_walk::join(tree_walk::local_path_of(*entry, local_parent), platform.name);
    if (!local_tree::is_valid_remote_name(platform.name)) return refuse_name(lock, to, task_id);
    if (!same_place(from, to)) {
        if (is_path_too_long(to)) return {LocalPathTooLong, to};
        if (entry_exists(to)) return {DestinationExists, to};
        file_move_records moving(task_id, from, to);
        own_change_record deletion(task_id, LocalElementDeleted, from);
        own_change_record creation(task_id, LocalElementCreated, to);
        std::int32_t failure = 0;
        const bool moved = genericfilesystem::move_no_replace(from, to, failure);
        if (!moved && failure == genericfilesystem::move_sharing_violation) return {FileInUse, std::string()};
        if (!moved && entry_exists(to) && entry_exists(from)) return {DestinationExists, to};
        // Gone from its old place here and nothing at the new one: there is nothing to carry on
        // disk, and failing would fail every time. The trees follow the platform; the download
        // that follows the move brings the file to its new place.
        if (!moved && (entry_exists(from) || entry_exists(to))) return {Unknown, std::string()};
        if (moved) {
            deletion.keep();
            creation.keep();
            EventManager::instance()->recordOwnFileMove(task_id, from, to);
        }
    }
    move_file_node(task_id, false, remote, remote_parent, &platform);
    // The local tree keeps the last write of the file on disk, which a rename leaves as it was:
    // with the platform's date, every later comparison with the disk would take it for an edit.
    // An edit not sent yet keeps the date of what was synchronised, or it would pass for
    // synchronised content once the process ended before sending it.
    FileInfo local_source;
    local_source.name = platform.name;
    local_source.creation = platform.creation;
    local_source.modification = local->modification;
    if (genericfilesystem::exists_utf8(to) && holds_synced_content(*local, to))
        local_source.modification = genericfilesystem::precise_write_time_utf8(to);
    move_file_node(task_id, true, local, local_parent, &local_source);
    return {Ok, std::string()};
}

tree_result folder_tree_registry::apply_remote_folder_move(int task_id, std::int64_t folder_id,
                                                           std::int64_t new_parent_id, bool register_old_sub_paths,
                                                           apifunctions* api) {
    std::unique_lock<registry_mutex> lock(mutex_);
    folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return {TaskNotFound, std::string()};
    if (!api) return {Unknown, std::string()};
    const folder_tree_result fetched = api->get_folder_tree(folder_id, 0, 0);
    if (!fetched.tree) return {fetch_failure_status(fetched.code), std::string()};
    const FolderInfo& platform = *fetched.tree;

    if (entry->remote_root && entry->remote_root->id == folder_id) {
        // The task's top folder renamed: the local folder keeps its name.
        entry->remote_root->name = platform.name;
        databasemanager::instance()->renameFolder(task_id, folder_id, platform.name, false);
        databasemanager::instance()->resetFolderDates(entry->remote_root.get(), task_id, false);
        return {Ok, std::string()};
    }
    FolderInfo* remote_parent = tree_walk::folder_in(entry, new_parent_id, false);
    if (!remote_parent) return {DestRemoteParentNotFound, std::string()};
    FolderInfo* remote = tree_walk::folder_in(entry, folder_id, false);
    if (!remote) return {ElementNotFound, std::string()};
    FolderInfo* local = tree_walk::folder_in(entry, folder_id, true);
    FolderInfo* local_parent = tree_walk::folder_in(entry, new_parent_id, true);
    if (!local || !local_parent || local == entry->local_root.get() || tree_walk::lies_inside(local_parent, local) ||
        tree_walk::lies_inside(remote_parent, remote))
        return {Unknown, std::string()};

    const std::string from = tree_walk::local_path_of(*entry, local);
    const std::string to = tree_walk::join(tree_walk::local_path_of(*entry, local_parent), platform.name);
    if (!local_tree::is_valid_remote_name(platform.name)) return refuse_name(lock, to, task_id);
    const bool moves_on_disk = !same_place(from, to);
    std::vector<std::string> unsent;
    if (moves_on_disk) {
        if (is_path_too_long(to)) return {LocalPathTooLong, to};
        own_folder_move_plan plan = plan_own_folder_move(task_id, *local, from, to, register_old_sub_paths);
        unsent = std::move(plan.unsent);
        // Never onto what is already there: an existing folder of that name stays as it is.
        std::int32_t failure = 0;
        if (!genericfilesystem::move_no_replace(from, to, failure)) {
            if (failure == genericfilesystem::move_access_denied) return {FolderInUse, std::string()};
            if (failure == genericfilesystem::move_access_denied_missing_rights)
                return {LocalRightsMissing, std::string()};
            return {Unknown, std::string()};
        }
        for (own_change_record& record : plan.announced) record.keep();
        EventManager::instance()->recordOwnFolderMove(task_id, from, to);
    }
    move_folder_node(task_id, false, remote, remote_parent, &platform);
    move_folder_node(task_id, true, local, local_parent, &platform);
    lock.unlock();
    if (moves_on_disk) {
        // What the folder holds on the platform is looked over at its new place: the events of
        // what changed in it meanwhile may name the old one, or none may come.
        RemoteEventEntity partial =
            remote_steps::engine_event(remote_event_type::folder_partial_sync, folder_id, new_parent_id, task_id);
        partial.option = recursive_partial_sync;
        EventManager::instance()->addRemoteEvent(partial, false);
    }
    queue_unsent_creations(task_id, unsent);
    return {Ok, std::string()};
}

std::string folder_tree_registry::set_aside_unsent_entry(int task_id, const std::string& path) {
    std::unique_lock<registry_mutex> lock(mutex_);
    if (!find_entry_unlocked(task_id) || !entry_exists(path)) return {};
    if (id_by_path_unlocked(task_id, path, true, true, local_tree_index) != 0) return {};
    for (const std::string& aside : conflict_names(path)) {
        if (is_path_too_long(aside)) return {};
        if (entry_exists(aside)) continue;
        // The watcher reports the rename as a move of a path the trees do not know; the entry
        // reaches the platform through the creations queued below.
        own_change_record moved(task_id, LocalElementMoved, path);
        std::int32_t failure = 0;
        if (!genericfilesystem::move_no_replace(path, aside, failure)) {
            if (entry_exists(aside) && entry_exists(path)) continue;
            return {};
        }
        moved.keep();
        std::vector<std::string> created{aside};
        std::vector<std::string> inside;
        const bool folder = QFileInfo(QString::fromStdString(aside)).isDir();
        if (folder) genericfilesystem::list_directory(aside, inside, true);
        for (const std::string& entry_path : inside)
            if (!is_marker_path(entry_path)) created.push_back(entry_path);
        lock.unlock();
        // A synchronised folder the user renamed there, whose report is still to come, is followed
        // to its new name by that report.
        if (folder) EventManager::instance()->recordOwnFolderMove(task_id, path, aside);
        queue_unsent_creations(task_id, created);
        return aside;
    }
    return {};
}

std::string folder_tree_registry::set_aside_renamed_folder(int task_id, std::int64_t folder_id,
                                                          const std::string& path) {
    std::unique_lock<registry_mutex> lock(mutex_);
    folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry || !QFileInfo(QString::fromStdString(path)).isDir()) return {};
    const FolderInfo* local = tree_walk::folder_in(entry, folder_id, true);
    if (!local) return {};
    // Another folder the trees hold at that path: the platform's, reported while the renamed
    // folder stood there. The platform still holds it, so it is made again once the name is free.
    const std::int64_t replaced = id_by_path_unlocked(task_id, path, false, true, local_tree_index);
    for (const std::string& aside : conflict_names(path)) {
        if (is_path_too_long(aside)) return {};
        if (entry_exists(aside)) continue;
        own_folder_move_plan plan = plan_own_folder_move(task_id, *local, path, aside, false);
        std::int32_t failure = 0;
        if (!genericfilesystem::move_no_replace(path, aside, failure)) {
            if (entry_exists(aside) && entry_exists(path)) continue;
            return {};
        }
        for (own_change_record& record : plan.announced) record.keep();
        lock.unlock();
        // Not when the user moved that folder away and the move is still to be sent: it is
        // elsewhere on disk, and an empty one here would stay as nobody's.
        if (replaced != 0 && replaced != folder_id && !EventManager::instance()->localFolderMoveAwaited(task_id, path)) {
            own_change_record restored(task_id, LocalElementCreated, path);
            if (QDir().mkdir(QString::fromStdString(path))) restored.keep();
        }
        EventManager::instance()->recordOwnFolderMove(task_id, path, aside);
        queue_unsent_creations(task_id, plan.unsent);
        return aside;
    }
    return {};
}
