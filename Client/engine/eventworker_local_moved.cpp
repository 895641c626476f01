// A local folder rename or move applied to the platform; a refusal for rights puts the folder
// back where the platform has it.

#include "engine/eventworker.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/foldersmanip.h"
#include "core/seam.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "engine/folder_markers.h"
#include "engine/folder_move_warnings.h"
#include "engine/folder_tree_registry.h"
#include "engine/path_state_store.h"
#include "engine/queued_folder_moves.h"
#include "engine/sync_state_flags.h"
#include "filesystem/genericfilesystem.h"

#include <QDirIterator>
#include <QFileInfo>

#include <vector>

namespace {

void set_state(int task_id, const std::string& path, int state, bool notify) {
    if (const auto states = seam<path_state_store>::get()) states->set_path_state(task_id, path, state, notify);
}

// Everything below the folder, without following symbolic links.
std::vector<std::string> entries_below(const std::string& folder) {
    std::vector<std::string> out;
    QDirIterator it(QString::fromStdString(folder), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out.push_back(it.next().toStdString());
    return out;
}

// Moves the folder to where the platform wants it, announcing every path the move creates.
bool move_back(const SharedLocalEvent& event, const std::string& destination, std::int64_t platform_parent) {
    std::vector<LocalEventEntity> announced;
    const auto announce = [&](const std::string& path) {
        LocalEventEntity own;
        own.setType(LocalElementCreated);
        own.setPath(path);
        own.setTaskId(event->taskId);
        own.setParentId(platform_parent);
        EventManager::instance()->addIgnoredLocalChange(own);
        announced.push_back(own);
    };
    announce(destination);
    for (const std::string& entry : entries_below(event->path)) announce(destination + entry.substr(event->path.size()));
    std::int32_t failure = 0;
    if (genericfilesystem::move_no_replace(event->path, destination, failure)) return true;
    for (const LocalEventEntity& own : announced) EventManager::instance()->removeIgnoredLocalChange(own);
    return false;
}

// The status lines shared by renames and moves; false for a status that is not one of them.
bool log_failure(const SharedLocalEvent& event, int status) {
    const char* text = nullptr;
    switch (status) {
    case API_TOKEN_INVALID: text = "Impossible de renommer le dossier distant car le token est invalide (401)"; break;
    case API_PAYMENT_REQUIRED: text = "Impossible de renommer le dossier distant car paiement requis (402)"; break;
    case API_OTHER_ERROR: text = "Impossible de renommer le dossier distant pour une raison inconnue"; break;
    case API_NO_RESPONSE:
        text = "Impossible de renommer le dossier distant pour un probleme de connexion a ete detecte.";
        break;
    default: return false;
    }
    EventWorker::logLocalEvent(event, text, loglevel::info);
    return true;
}

// The platform refuses a rename onto a name another folder of the parent holds there; its
// answer does not say so, the parent's listing does.
bool name_held_by_another_folder(apifunctions& api, std::int64_t parent, std::int64_t id, const std::string& name) {
    const folder_tree_result listed = api.get_folder_tree(parent, 1, 0);
    if (!listed.tree) return false;
    const FolderInfo* other = foldersmanip::get_folder_by_name(listed.tree.get(), name, false, false);
    return other && other->id != id;
}

// The folder directly inside `ancestor` on the platform's way down to `folder` (it may be
// `folder` itself); 0 when the platform does not hold `folder` inside `ancestor`, or a folder on
// the way cannot be read.
std::int64_t way_in_on_platform(apifunctions& api, std::int64_t folder, std::int64_t ancestor) {
    // Deeper than any tree the client syncs: a loop in the answers ends here.
    constexpr int deepest = 256;
    std::int64_t at = folder;
    for (int depth = 0; depth < deepest && at > 0; ++depth) {
        const folder_tree_result self = api.get_folder_tree(at, 0, 0);
        if (!self.tree) return 0;
        if (self.tree->parent_id == ancestor) return at;
        at = self.tree->parent_id;
    }
    return 0;
}

// Where the client itself set the folder aside from `path` for a platform folder of that name,
// while the move was on its way here; empty when the folder is still at `path`, or went
// elsewhere.
std::string own_set_aside_place(int task, std::int64_t id, const std::string& path) {
    if (holds_marker(path, id)) return {};
    EventManager* manager = EventManager::existing();
    const std::string aside = manager ? manager->ownFolderMoveDestination(task, path) : std::string();
    return !aside.empty() && holds_marker(aside, id) ? aside : std::string();
}

std::int64_t platform_parent(apifunctions& api, std::int64_t folder, std::int64_t known) {
    const folder_tree_result self = api.get_folder_tree(folder, 0, 0);
    return self.tree && self.tree->parent_id > 0 ? self.tree->parent_id : known;
}

// The outermost folder on the way down to `folder` that the local tree does not know; empty
// when that way is not all on disk inside the task.
std::string outermost_unknown_folder(int task, const std::string& folder) {
    auto* registry = folder_tree_registry::instance();
    const std::string root = registry->root_path(task);
    std::string unknown;
    for (std::string at = folder; path_lies_below(at, root); at = genericfilesystem::parent_path_utf8(at)) {
        if (registry->id_by_path(task, at, false, true, local_tree_index) != 0) return unknown;
        if (!genericfilesystem::is_directory_utf8(at)) return {};
        unknown = at;
    }
    return unknown;
}

// A folder moved into a folder made just before, whose creation has not been handled yet (it may
// come after the move): that folder is sent first, then the move again, from the folder's place
// in the trees. True when both are queued.
bool wait_for_destination(const SharedLocalEvent& event, const std::string& destination) {
    const std::string known_place =
        folder_tree_registry::instance()->folder_local_path(event->taskId, event->knownRemoteId);
    if (known_place.empty()) return false;
    // Retried from where the trees have it, the move stays a move into that folder.
    event->setPath(known_place);
    const std::string first = outermost_unknown_folder(event->taskId, destination);
    if (first.empty()) return false;
    EventManager* manager = EventManager::instance();
    manager->pushFrontLocalEvent(*event);
    LocalEventEntity creation;
    creation.setTaskId(event->taskId);
    creation.setType(LocalElementCreated);
    creation.setPath(first);
    creation.isFile = false;
    manager->pushFrontLocalEvent(creation);
    EventWorker::logLocalEvent(event, "Le dossier de destination n'est pas encore connu : il est envoye d'abord",
                               loglevel::info);
    event->markDone();
    return true;
}

void finish(const SharedLocalEvent& event) {
    set_state(event->taskId, event->path, sync_state_overlay_code(event->taskId, event->path), true);
    for (const std::string& entry : entries_below(event->path)) set_state(event->taskId, entry, 1, false);
}

}  // namespace

bool EventWorker::localFolderMoved(SharedLocalEvent event) {
    apifunctions api = apimanager::instance()->get_api();
    auto* registry = folder_tree_registry::instance();
    const int task = event->taskId;
    set_state(task, event->path, 2, true);
    const std::string new_name = genericfilesystem::file_name_utf8(event->path);
    if (event->knownRemoteId == 0)
        event->knownRemoteId = registry->id_by_path(task, event->path, false, true, local_tree_index);
    const auto row = databasemanager::instance()->get_folder(event->knownRemoteId, task, false);
    if (!row) {
        logLocalEvent(event, "Impossible de trouver le dossier dans le cache local pour renommage/deplacement du dossier",
                      loglevel::info);
        return false;
    }
    const std::string old_parent = registry->folder_local_path(task, row->parent_id);
    const std::string expected = old_parent + "/" + new_name;
    const std::int64_t id = event->knownRemoteId;

    // Both steps answer the platform's status; when the platform takes the change, both trees
    // take it too.
    const auto send_name = [&](const std::string& name) {
        const int answer = api.rename_folder(id, name).second;
        if (answer == API_OK) {
            registry->rename_local_folder(task, id, name);
            registry->rename_remote_folder(task, id, name);
        }
        return answer;
    };
    const auto send_parent = [&](std::int64_t parent) {
        const int answer = api.move_folder(id, parent).second;
        if (answer == API_OK) {
            registry->move_local_folder(task, id, parent);
            registry->move_remote_folder(task, id, parent);
        }
        return answer;
    };
    // A refusal because another folder of the parent holds the name could never land on a retry:
    // the folder takes a conflict name here and that name is sent instead, so both folders are
    // kept on both sides. False when it could not be set aside or the platform refused the name.
    const auto send_conflict_name = [&](int refusal, std::int64_t parent) {
        if (refusal != API_OTHER_ERROR || !name_held_by_another_folder(api, parent, id, new_name)) return false;
        // Already set aside by the client for the platform's folder: what stands at the name now
        // is that folder, which must not be set aside in turn; the folder keeps the name it took.
        std::string aside = own_set_aside_place(task, id, event->path);
        if (aside.empty()) {
            aside = registry->set_aside_renamed_folder(task, id, event->path);
            if (aside.empty()) return false;
            logLocalEvent(event, "Le dossier local a ete renomme en \"" + aside +
                                     "\" car un autre dossier porte deja ce nom sur la plateforme",
                          loglevel::info);        } else {
            logLocalEvent(event, "Le dossier avait deja ete renomme en \"" + aside +
                                     "\" par le client pour laisser la place au dossier distant",
                          loglevel::info);
        }
        event->setPath(aside);
        event->setSecondPath(aside);
        const int sent = send_name(genericfilesystem::file_name_utf8(aside));
        if (sent == API_OK) return true;
        log_failure(event, sent);
        return false;
    };

    if (expected == event->path) {
        logLocalEvent(event, "Un dossier local a ete renomme.", loglevel::info);
        const int renamed = send_name(new_name);
        if (renamed == API_PERMISSION_DENIED) {
            const folder_tree_result listed = api.get_folder_tree(id, 0, 0);
            if (listed.tree && !move_back(event, old_parent + "/" + listed.tree->name, listed.tree->parent_id))
                return false;
            return true;
        }
        if (renamed != API_OK) log_failure(event, renamed);
        // The refusal comes from the parent the platform has the folder in, which another device
        // may have changed since the trees learnt of it.
        if (renamed == API_OK ||
            (renamed == API_OTHER_ERROR && send_conflict_name(renamed, platform_parent(api, id, row->parent_id)))) {
            finish(event);
            // What was made in it just before the rename was reported at its old place, where it
            // no longer was.
            queue_entries_made_meanwhile(event, true);
            return true;
        }
        // Any other answer leaves the platform with the old name: tried again later.
        return false;
    }

    logLocalEvent(event, "Un dossier local a ete deplace.", loglevel::info);
    const std::string new_parent = genericfilesystem::parent_path_utf8(event->path);
    const std::int64_t new_parent_id = registry->id_by_path(task, new_parent, false, true, local_tree_index);
    if (new_parent_id == 0) return wait_for_destination(event, new_parent);
    // A refused move puts the folder back where the platform has it, under the platform's name.
    const auto put_back = [&] {
        if (const auto warnings = seam<folder_move_warnings>::get()) warnings->post_move_forbidden(event->path);
        const folder_tree_result listed = api.get_folder_tree(id, 0, 0);
        return !listed.tree || move_back(event, old_parent + "/" + listed.tree->name, listed.tree->parent_id);
    };
    // Moved under another name in one step: the name is sent too. First, while the folder is still
    // in its old parent, since the new parent often holds a folder of the old name (the reason for
    // the new one); after the move when the old parent holds the new name.
    bool name_pending = row->name != new_name;
    if (name_pending) {
        const int renamed = send_name(new_name);
        if (renamed == API_PERMISSION_DENIED) return put_back();
        if (renamed == API_OK) {
            name_pending = false;
        } else if (renamed != API_OTHER_ERROR || !name_held_by_another_folder(api, row->parent_id, id, new_name)) {
            log_failure(event, renamed);
            return false;
        }
    }
    int moved = send_parent(new_parent_id);
    if (moved == API_PERMISSION_DENIED) return put_back();
    if (moved != API_OK) {
        log_failure(event, moved);
        // Under its conflict name the folder can join its new parent.
        if (!name_pending && send_conflict_name(moved, new_parent_id)) {
            moved = send_parent(new_parent_id);
            if (moved != API_OK) log_failure(event, moved);
        }
    }
    // Another device moved the new parent into this folder first: the move can never land. The
    // folder goes back to where the platform has it, and the other device's move comes down at
    // once (its event may have been put off, the folder being away from its place here).
    const std::int64_t way_in = moved == API_OTHER_ERROR ? way_in_on_platform(api, new_parent_id, id) : 0;
    if (way_in != 0) {
        logLocalEvent(event,
                      "Le dossier de destination est dans ce dossier sur la plateforme : le dossier est remis "
                      "ou la plateforme l'a",
                      loglevel::info);
        const folder_tree_result listed = api.get_folder_tree(id, 0, 0);
        if (!listed.tree) return false;
        const std::string platform_place = registry->folder_local_path(task, listed.tree->parent_id);
        if (!move_back(event, (platform_place.empty() ? old_parent : platform_place) + "/" + listed.tree->name,
                       listed.tree->parent_id))
            return false;
        if (registry->apply_remote_folder_move(task, way_in, id, false, &api).status != Ok)
            logLocalEvent(event, "Le deplacement du dossier de destination sur la plateforme suivra plus tard",
                          loglevel::info);
        return true;
    }
    if (moved != API_OK) return false;
    // A refusal here leaves a rename in the new parent, which the retry sends.
    if (name_pending) {
        const int renamed = send_name(new_name);
        if (renamed != API_OK) {
            log_failure(event, renamed);
            if (!send_conflict_name(renamed, new_parent_id)) return false;
        }
    }
    finish(event);
    queue_entries_made_meanwhile(event, true);
    return true;
}
