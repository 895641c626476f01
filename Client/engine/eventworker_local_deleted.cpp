// A local deletion applied to the platform: the highest folder that vanished with the element is
// deleted there and in the task's trees. An element that still exists is not deleted, unless a
// local move queued after the deletion put it there; a deletion the platform refuses brings the
// element back. A file another device moved or wrote again since this device synced it is not
// deleted either: it comes down where the platform has it.

#include "engine/eventworker.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/model/tessalyexception.h"
#include "core/seam.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "engine/element_fetch_back.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/lock_manager.h"
#include "engine/path_state_store.h"
#include "engine/queued_folder_moves.h"
#include "engine/suspended_tasks.h"
#include "engine/task_cache_comparison.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/name_filters.h"
#include "transfers/busy_paths_registry.h"

#include <QFileInfo>
#include <QThread>

#include <map>
#include <memory>
#include <set>

namespace {

// How long the handler waits for a busy promoted target before it lets the event come back.
constexpr int busy_target_tries = 50;
constexpr int busy_target_pause_ms = 200;

void remove_state(int task_id, const std::string& path) {
    if (const auto states = seam<path_state_store>::get()) states->remove_path(task_id, path, true);
}

bool exists_exact(const std::string& path) {
    std::uint8_t error = 0;
    return genericfilesystem::exists_exact_case(path, &error) && !error;
}

// The path's reservation in the busy registry, released on every way out.
class busy_hold {
public:
    explicit busy_hold(std::string path) : path_(std::move(path)) {}
    ~busy_hold() {
        if (held_) busy_paths_registry::instance()->remove_path(path_);
    }
    bool take() { return held_ = busy_paths_registry::instance()->add_path(path_, 1); }
    bool move_to(const std::string& target) {
        if (target == path_) return true;
        for (int i = 0; i < busy_target_tries; ++i) {
            if (busy_paths_registry::instance()->rename_path(path_, target, 1)) {
                path_ = target;
                return true;
            }
            QThread::msleep(busy_target_pause_ms);
        }
        return false;
    }

private:
    std::string path_;
    bool held_ = false;
};

// The content the trees record as synced for the file: the local tree's, or the remote tree's
// when the local one holds no digest.
std::unique_ptr<FileInfo> synced_record(int task, const std::string& path) {
    auto* registry = folder_tree_registry::instance();
    std::unique_ptr<FileInfo> local = registry->file_by_path(task, path, local_tree_index);
    if (local && !local->hash.empty()) return local;
    std::unique_ptr<FileInfo> remote = registry->file_by_path(task, path, remote_tree_index);
    return remote && !remote->hash.empty() ? std::move(remote) : std::move(local);
}

// The platform's file is the one synchronised here: same content (its digest when both sides
// give one, its size always) under the same name. Without a record nothing is known to match.
bool holds_synced_file(const FileInfo& platform, const FileInfo* synced) {
    if (!synced || platform.size != synced->size || platform.name != synced->name) return false;
    return platform.hash.empty() || synced->hash.empty() || platform.hash == synced->hash;
}

// Whether the platform answered the read of the file the deletion depends on. A file gone or a
// read refused is an answer: the deletion then finds the file gone or is refused in turn.
bool file_read_answered(ApiResponse code) {
    return code == API_OK || code == API_NOT_FOUND || code == API_PERMISSION_DENIED;
}

// Whether the platform answered a look-up the deletion depends on. Without an answer nothing may
// be deleted: the element may hold another device's newer content. A missing folder or a refusal
// is an answer: the deletion then finds the element gone or is refused in turn.
bool look_up_answered(const folder_tree_result& listed) {
    return listed.code == API_OK || listed.code == API_NOT_FOUND || listed.code == API_PERMISSION_DENIED;
}

// Per file id, the contents the trees record for it.
using known_contents = std::map<std::int64_t, std::set<std::string>>;

void collect_known_contents(const FolderInfo& folder, known_contents& out) {
    for (const FileInfo* file : folder.files)
        if (file) out[file->id].insert(file->hash);
    for (const FolderInfo* sub : folder.folders)
        if (sub) collect_known_contents(*sub, out);
}

// The platform's listing of the folder holds a file this device never had, or a content of a
// file it never had: another device wrote into the folder after this device last synchronised it.
bool written_into_elsewhere(const FolderInfo& listing, const known_contents& known) {
    for (const FileInfo* file : listing.files) {
        if (!file) continue;
        const auto it = known.find(file->id);
        if (it == known.end()) return true;
        if (!file->hash.empty() && !it->second.count(file->hash) && !it->second.count(std::string())) return true;
    }
    for (const FolderInfo* sub : listing.folders)
        if (sub && written_into_elsewhere(*sub, known)) return true;
    return false;
}

// The element now at the deleted path came there by a local move still waiting behind the
// deletion: the one the trees know at that path was removed before and goes from the platform
// too, which leaves the name free for the move.
bool moved_onto_since(int task_id, const std::string& path) {
    const std::string deleted = genericfilesystem::generic_path_utf8(path);
    for (const SharedLocalEvent& waiting : EventManager::instance()->localEventQueueCopy()) {
        if (!waiting || waiting->done || waiting->taskId != task_id || waiting->type != LocalElementMoved ||
            waiting->secondPath.empty())
            continue;
        const std::string destination = genericfilesystem::generic_path_utf8(waiting->secondPath);
        if (deleted == destination || path_lies_below(deleted, destination)) return true;
    }
    return false;
}

}  // namespace

bool EventWorker::localFileOrFolderDeleted(SharedLocalEvent event) {
    apifunctions api = apimanager::instance()->get_api();
    auto* registry = folder_tree_registry::instance();
    const int task = event->taskId;
    const std::string& path = event->path;
    try {
        const std::int64_t file_id = registry->id_by_path(task, path, true, false, local_tree_index);
        const std::int64_t folder_id = file_id ? 0 : registry->id_by_path(task, path, false, true, local_tree_index);
        const bool is_file = file_id != 0;
        std::int64_t reference = 0;
        if (is_file)
            reference = registry->file_parent_id(task, file_id, true);
        else if (folder_id != 0 && databasemanager::instance()->get_folder(folder_id, task, true))
            reference = folder_id;

        const std::string root = registry->root_path(task);
        if (root.empty()) return false;
        // Without its folder the task tells nothing about what the user deleted.
        if (suspended_tasks::instance().is_suspended(task) || !genericfilesystem::is_directory_utf8(root)) {
            logLocalEvent(event, "Le dossier de la tache est absent : la suppression n'est pas envoyee.",
                          loglevel::warn);
            return true;
        }
        busy_hold busy(path);
        if (!busy.take()) return false;
        if (is_ignored_path_both(path, root, false)) return true;
        if (is_file && is_temporary_save_file(path)) {
            event->markDone();
            return false;
        }
        if (registry->has_case_conflict(task, path)) {
            logLocalEvent(event,
                          "L'element local ne sera pas synchronise car un element au nom identique (mais avec une "
                          "normalisation differente) est deja synchronise par l'application.",
                          loglevel::error);
            remove_state(task, path);
            return true;
        }
        if (exists_exact(path) && !moved_onto_since(task, path)) {
            const bool still_file = registry->id_by_path(task, path, true, false, local_tree_index) != 0;
            const std::int64_t still_folder = registry->id_by_path(task, path, false, true, local_tree_index);
            if (still_file && !still_folder && genericfilesystem::is_regular_file_utf8(path)) {
                logLocalEvent(event,
                              "Un evenement de suppression a ete recu mais le fichier existe toujours en local. "
                              "L'evenement a ete ignore",
                              loglevel::info);
                return true;
            }
            if (still_folder && !still_file && genericfilesystem::is_directory_utf8(path)) {
                logLocalEvent(event,
                              "Un evenement de suppression a ete recu mais le dossier existe toujours en local. Le "
                              "dossier va etre analyse...",
                              loglevel::error);
                const auto comparison = seam<task_cache_comparison>::get();
                if (!comparison || !comparison->compare_folder(task, still_folder, path))
                    logLocalEvent(event, "La comparaison du dossier avec le cache local n'a pas pu etre faite",
                                  loglevel::error);
                return true;
            }
        }

        // The highest folder that vanished with the element. One moved away, whose move is still
        // to be handled, was not deleted: its move takes the rest of its content along.
        std::string target = path;
        bool promoted = false;
        for (std::string parent = genericfilesystem::parent_path_utf8(target);
             genericfilesystem::is_sub_path(root, parent, false) && !exists_exact(parent);
             parent = genericfilesystem::parent_path_utf8(target)) {
            if (EventManager::instance()->localFolderMoveAwaited(task, parent)) break;
            target = parent;
            promoted = true;
        }
        if (!busy.move_to(target)) return false;
        // What goes is the vanished folder, so the platform is asked about that folder: the
        // reported entry may have been moved away there, while the folder is where the trees say.
        const bool target_is_file = is_file && !promoted;
        if (promoted) {
            const std::int64_t vanished = registry->id_by_path(task, target, false, true, local_tree_index);
            reference = vanished != 0 && databasemanager::instance()->get_folder(vanished, task, true) ? vanished : 0;
        }

        std::string document;
        if (!promoted && find_document_of_lock_file(target, document, false)) {
            if (QFileInfo::exists(QString::fromStdString(target))) return true;
            remove_state(task, target);
            serverconfig config;
            configurationmanager::instance()->get_config(&config);
            // The document's own lock state decides: the lock file never has an entry.
            if (config.autoLock && !document.empty() &&
                lock_manager::instance()->lock_state(document) != LockedByOther) {
                LocalEventEntity unlock;
                unlock.setPath(document);
                unlock.setType(LocalElementUnlocked);
                unlock.isFile = true;
                unlock.setTaskId(task);
                EventManager::instance()->pushFrontLocalEvent(unlock);
            }
            return true;
        }

        // Whether the platform still holds the element where the cache says. A file is read by
        // id: another device may have moved it, or written it again, since this device synced it.
        bool holds = true;
        bool changed_elsewhere = false;
        bool moved_elsewhere = false;
        std::int64_t platform_place = 0;
        if (target_is_file) {
            const file_node_result read = api.get_file_infos(file_id, true);
            if (!file_read_answered(read.second)) {
                logLocalEvent(event,
                              "La plateforme n'a pas repondu : la suppression attend de savoir si l'element y a ete "
                              "modifie depuis.",
                              loglevel::info);
                return false;
            }
            if (read.first) {
                const FileInfo& now = *read.first;
                const std::unique_ptr<FileInfo> synced = synced_record(task, target);
                moved_elsewhere = (reference != 0 && now.parent_id != reference) ||
                                  (synced && now.name != synced->name);
                changed_elsewhere = moved_elsewhere || !holds_synced_file(now, synced.get());
                platform_place = now.parent_id;
                // Taken out of what this task synchronises: it stays there, and only leaves the trees.
                if (changed_elsewhere && !registry->has_folder(task, platform_place, false)) {
                    holds = false;
                    changed_elsewhere = false;
                }
            }
        } else if (reference != 0) {
            const folder_tree_result listed = api.get_folder_tree(reference, 0, 0);
            if (!look_up_answered(listed)) {
                logLocalEvent(event,
                              "La plateforme n'a pas repondu : la suppression attend de savoir si l'element y a ete "
                              "modifie depuis.",
                              loglevel::info);
                return false;
            }
            if (listed.tree) holds = listed.tree->parent_id == registry->folder_parent_id(task, reference, false);
        }

        // A folder deleted here that another device wrote into meanwhile is not deleted there:
        // the platform's whole folder comes back instead, as a rewritten file does.
        if (holds && !target_is_file) {
            const std::int64_t gone = registry->id_by_path(task, target, false, true, local_tree_index);
            known_contents known;
            registry->with_entry(task, [&](folder_manager* entry) {
                for (const bool local : {true, false})
                    if (const FolderInfo* node = entry ? tree_walk::folder_in(entry, gone, local) : nullptr)
                        collect_known_contents(*node, known);
            });
            if (gone != 0) {
                const folder_tree_result listed = api.get_folder_tree(gone, -1, 0);
                if (!look_up_answered(listed)) {
                    logLocalEvent(event,
                                  "La plateforme n'a pas repondu : la suppression du dossier attend de savoir si un "
                                  "autre appareil y a ecrit depuis.",
                                  loglevel::info);
                    return false;
                }
                if (listed.code == API_OK && listed.tree && written_into_elsewhere(*listed.tree, known)) {
                    logLocalEvent(event,
                                  "Le dossier n'a pas ete supprime sur la plateforme car un autre appareil y a ecrit "
                                  "depuis. Il va etre recupere.",
                                  loglevel::info);
                    registry->remove_by_path(task, target, leave_disk);
                    lock_manager::instance()->remove_locks_under(target);
                    remove_state(task, target);
                    folderPartialSync(0, gone, task, true);
                    return true;
                }
            }
        }

        if (changed_elsewhere) {
            // The platform's file comes down where the platform has it instead of going with the
            // deletion.
            logLocalEvent(event,
                          moved_elsewhere ? "Le fichier n'a pas ete supprime sur la plateforme car il y a ete deplace "
                                            "depuis. Il va etre recupere a sa place sur la plateforme."
                                          : "Le fichier n'a pas ete supprime sur la plateforme car il y a ete modifie "
                                            "depuis. Il va etre recupere.",
                          loglevel::info);
            registry->remove_by_path(task, target, leave_disk);
            // The remote tree still has a moved file at its old place, where it would come down.
            if (moved_elsewhere) registry->forget_remote_element(task, target);
            fetch_back_file(task, file_id, platform_place);
            lock_manager::instance()->remove_locks_under(target);
            remove_state(task, target);
            return true;
        }

        const tree_result deleted = registry->delete_remote_element(task, target, &api, holds);
        if (deleted.status == PermissionDenied) {
            log_debug_string("[DBG] Impossible de supprimer le dossier car vous n'avez pas les droits de suppression "
                             "sur ce dossier. Le dossier va etre recree. foid=" +
                             std::to_string(reference));
            if (target_is_file && reference != 0) {
                log_debug_string("[DBG] Impossible de supprimer le fichier car vous n'avez pas les droits de "
                                 "suppression sur ce dossier. Le fichier va etre recree. fiid=" +
                                 std::to_string(file_id));
                const folder_tree_result parent = api.get_folder_tree(reference, 0, 0);
                if (parent.tree && parent.tree->id == reference) fetch_back_file(task, file_id, reference);
            } else {
                const std::int64_t folder = registry->id_by_path(task, target, false, true, local_tree_index);
                if (folder != 0) {
                    const folder_tree_result listed = api.get_folder_tree(folder, 0, 0);
                    if (listed.tree && listed.tree->parent_id == registry->folder_parent_id(task, folder, false))
                        fetch_back_folder(task, folder, listed.tree->parent_id);
                }
            }
        } else if (deleted.status != Ok) {
            // The local cache keeps the element, so the retried event still passes the filter.
            return false;
        }
        registry->remove_by_path(task, target, leave_disk);
        lock_manager::instance()->remove_locks_under(target);
        remove_state(task, target);
        return true;
    } catch (const tessalyexception&) {
        return false;
    }
}
