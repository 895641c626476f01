// A local creation applied to the platform: a folder is created there (with any missing parent)
// and given its marker; a file gets its remote parent folder and then waits for its upload.

#include "engine/eventworker.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "core/error_manager.h"
#include "core/seam.h"
#include "core/system_helpers.h"
#include "database/configurationmanager.h"
#include "engine/eventmanager.h"
#include "engine/folder_markers.h"
#include "engine/folder_tree_registry.h"
#include "engine/folder_watcher.h"
#include "engine/lock_manager.h"
#include "engine/path_state_store.h"
#include "engine/synced_entries.h"
#include "engine/watcher_registry.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/name_filters.h"
#include "filesystem/symbolic_links.h"

#include <QDateTime>
#include <QFileInfo>

#include <unordered_set>
#include <vector>

namespace {

void set_state(const SharedLocalEvent& event, int state) {
    if (const auto states = seam<path_state_store>::get()) states->set_path_state(event->taskId, event->path, state, true);
}

void remove_state(int task_id, const std::string& path) {
    if (const auto states = seam<path_state_store>::get()) states->remove_path(task_id, path, true);
}

const char* const same_name_other_form =
    "L'element local ne sera pas synchronise car un element au nom identique (mais avec une normalisation "
    "differente) est deja synchronise par l'application.";

// A synced folder renamed or moved here carries its marker, while the trees still hold it at its
// old place, gone from the disk: a creation reported there earlier (a folder made and removed
// again), handled only now, names that folder, which its own move report takes to the platform.
bool holds_a_synced_folder_moved_here(int task, const std::string& path) {
    return !old_place_of_moved_folder(task, marker_id_in_folder(path), path).empty();
}

// The folder's marker carries its remote id, in place of any that came in with a copied folder;
// an older version's marker files that came in with it go.
void renew_marker(const std::string& folder, std::int64_t id) {
    remove_marker_files(folder);
    mark_folder(folder, id);
}

}  // namespace

void EventWorker::queue_entries_made_meanwhile(const SharedLocalEvent& event, bool ahead_of_waiting) {
    const std::vector<synced_entry> inside = synced_entries_below(event->path);
    if (inside.empty()) return;
    EventManager* manager = EventManager::instance();
    std::unordered_set<std::string> in_watcher;
    // The watcher before the queues: what it hands on meanwhile is in the queues by the time they
    // are looked at, and what it still holds (a burst still being handed on, files still settling)
    // comes from it, not a second time from here.
    watcher_registry::instance()->with_watcher(event->taskId, [&](FolderWatcher& watcher) {
        watcher.addContentPlaces(in_watcher);
        return true;
    });
    std::vector<std::string> places;
    places.reserve(inside.size());
    for (const synced_entry& entry : inside) places.push_back(genericfilesystem::generic_path_utf8(entry.path));
    // The changes still to be handled before the trees: one handled meanwhile is known to them.
    const std::unordered_set<std::string> waiting = manager->localPlacesWaiting(places);
    auto* registry = folder_tree_registry::instance();
    std::vector<LocalEventEntity> creations;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (in_watcher.count(places[i]) != 0 || waiting.count(places[i]) != 0) continue;
        const synced_entry& entry = inside[i];
        if (registry->id_by_path(event->taskId, entry.path, true, true, local_tree_index) != 0) continue;
        LocalEventEntity created;
        created.setTaskId(event->taskId);
        created.setType(LocalElementCreated);
        created.setPath(entry.path);
        created.isFile = entry.is_file;
        creations.push_back(std::move(created));
    }
    if (!ahead_of_waiting) {
        for (LocalEventEntity& created : creations) manager->addLocalEvent(std::move(created));
        return;
    }
    for (auto it = creations.rbegin(); it != creations.rend(); ++it) manager->pushFrontLocalEvent(std::move(*it));
}

bool EventWorker::localFileOrFolderCreated(SharedLocalEvent event) {
    apifunctions api = apimanager::instance()->get_api();
    auto* registry = folder_tree_registry::instance();
    const std::string root = registry->root_path(event->taskId);
    if (root.empty()) {
        log_debug("Impossible de trouver le gestionnaire du cache");
        return false;
    }
    if (passes_through_link(root, event->path)) {
        report_skipped_link(event->path);
        remove_state(event->taskId, event->path);
        event->markDone();
        return false;
    }
    // Made through relative paths, an entry can lie deeper than any path the system calls take:
    // it cannot be read, the user is told.
    if (exceeds_file_system_limits(event->path)) {
        logLocalEvent(event, "Le chemin d'acces est trop long, l'element ne peut etre lu ni envoye.", loglevel::error);
        error_manager::instance()->add_local_path_too_long_error(event->path, event->taskId);
        remove_state(event->taskId, event->path);
        event->markDone();
        return false;
    }
    if (is_ignored_path_both(event->path, root, false)) {
        logLocalEvent(event, "Le path du fichier ou dossier est ignore.", loglevel::info);
        remove_state(event->taskId, event->path);
        event->markDone();
        return false;
    }
    if (is_temporary_save_file(event->path)) {
        logLocalEvent(event, "Le traitement du (presume) fichier temporaire Microsoft Office a ete ignore.",
                      loglevel::info);
        event->markDone();
        return false;
    }
    if (registry->has_case_conflict(event->taskId, event->path)) {
        logLocalEvent(event, same_name_other_form, loglevel::error);
        set_state(event, 4);
        return false;
    }
    std::uint8_t error = 0;
    if (genericfilesystem::is_directory_utf8(event->path, &error)) return createdFolder(event, api);
    if (!error && genericfilesystem::is_file_utf8(event->path)) return createdFile(event, api);
    return createdOther(event);
}

bool EventWorker::createdFolder(const SharedLocalEvent& event, apifunctions& api) {
    logLocalEvent(event, "Un dossier a ete cree en local.", loglevel::info);
    if (holds_a_synced_folder_moved_here(event->taskId, event->path)) {
        logLocalEvent(event,
                      "Le dossier est un dossier synchronise renomme ou deplace ici : son deplacement l'envoie, "
                      "rien n'est cree.",
                      loglevel::info);
        // Should its move never be reported, the comparison of the task finds it.
        EventManager::instance()->catchUpLocalChange(*event);
        event->markDone();
        return true;
    }
    auto* registry = folder_tree_registry::instance();
    const remote_folder_ids ids = registry->ensure_remote_folders(event->taskId, event->path, &api);
    if (ids.folder_id != 0) {
        registry->ensure_local_folders(event->taskId, event->path, 0);
        set_state(event, 1);
        renew_marker(event->path, ids.folder_id);
        // A folder that arrived with its content (copied, moved or unpacked in) may have had its
        // entries reported before it, and refused while it was unknown here: what the trees do
        // not know yet follows it now.
        queue_entries_made_meanwhile(event, false);
        return true;
    }
    switch (ids.status) {
    case API_PERMISSION_DENIED: {
        logLocalEvent(event, "Le dossier n'a pas ete envoye a distance : droits insuffisants", loglevel::info);
        set_state(event, 4);
        event->markDone();
        const auto config = api.get_public_config();
        if (config && !config->rights &&
            !genericfilesystem::delete_fle_or_folder_utf8(event->path, true, false))
            error_manager::instance()->add_insufficient_remote_right_error(event->path, event->taskId);
        return false;
    }
    case API_EXISTS_OTHER_CASE:
        logLocalEvent(event,
                      "Le dossier n'a pas ete cree a distance car un dossier avec une casse differente existe deja",
                      loglevel::info);
        event->markDone();
        return false;
    case API_INSUFFICIENT_STORAGE:
        logLocalEvent(event, "Le dossier n'a pas ete cree a distance : probleme de quota/espace", loglevel::info);
        set_state(event, 4);
        event->markDone();
        return false;
    case API_INVALID_NAME:
        logLocalEvent(event, "Le dossier n'a pas ete cree a distance : caracteres invalides", loglevel::info);
        // A name the user must change: shown as an error, with its row in the error list.
        set_state(event, 6);
        error_manager::instance()->add_refused_local_name_error(event->path, event->taskId);
        event->markDone();
        return false;
    case API_PAYMENT_REQUIRED:
        logLocalEvent(event, "Le dossier n'a pas ete cree a distance : Paiement requis.", loglevel::info);
        set_state(event, 4);
        return false;
    case API_TOKEN_INVALID:
        logLocalEvent(event, "Le dossier n'a pas ete cree a distance : Token invalide.", loglevel::info);
        set_state(event, 4);
        return false;
    default:
        return createdOther(event);
    }
}

bool EventWorker::createdFile(const SharedLocalEvent& event, apifunctions& api) {
    logLocalEvent(event, "Un fichier a ete cree en local.", loglevel::info);
    auto* registry = folder_tree_registry::instance();
    if (QFileInfo(QString::fromStdString(event->path)).suffix() == QLatin1String("pst")) {
        QDateTime remote_date;
        if (registry->remote_file_date(event->taskId, event->path, remote_date) &&
            remote_date.secsTo(QDateTime::currentDateTimeUtc()) < 86400) {
            log_debug_string(QStringLiteral("événement ignoré : la dernière version du fichier .pst a moins de 24h (%1)")
                                 .arg(remote_date.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")))
                                 .toStdString());
            event->setDone(true);
            return true;
        }
    }
    std::string document;
    if (find_document_of_lock_file(event->path, document, true)) return officeLockFileCreated(event, document);

    const std::string parent = genericfilesystem::parent_path_utf8(event->path);
    const remote_folder_ids ids = registry->ensure_remote_folders(event->taskId, parent, &api);
    if (ids.folder_id == 0) {
        switch (ids.status) {
        case API_PERMISSION_DENIED:
            logLocalEvent(event, "Le fichier n'a pas ete envoye a distance : droits insuffisants", loglevel::info);
            set_state(event, 4);
            error_manager::instance()->add_insufficient_remote_right_error(event->path, event->taskId);
            event->markDone();
            return false;
        case API_INSUFFICIENT_STORAGE: {
            logLocalEvent(event, "Le fichier n'a pas ete cree a distance : probleme de quota/espace", loglevel::info);
            set_state(event, 4);
            std::uint8_t size_error = 0;
            error_manager::instance()->add_insufficient_remote_storage_error(
                event->path, static_cast<std::uint64_t>(event->parentId),
                genericfilesystem::file_size_utf8(event->path, &size_error), event->taskId);
            return false;
        }
        case API_EXISTS_OTHER_CASE:
            logLocalEvent(event,
                          "Le fichier n'a pas ete envoye a distance car son dossier parent existe deja mais avec une "
                          "casse differente",
                          loglevel::error);
            set_state(event, 4);
            // The parent is dropped from both trees and reported as a letter-case error.
            registry->remove_by_path(event->taskId, parent, leave_disk);
            registry->forget_remote_element(event->taskId, parent);
            error_manager::instance()->add_invalid_case_error_for_local_change(parent, event->taskId);
            return false;
        case API_INVALID_NAME:
            logLocalEvent(event, "Le fichier n'a pas ete cree a distance : caracteres invalides.", loglevel::info);
            set_state(event, 6);
            error_manager::instance()->add_refused_local_name_error(parent, event->taskId);
            return false;
        case API_TOKEN_INVALID:
            logLocalEvent(event, "Le fichier n'a pas ete cree a distance : Token invalide.", loglevel::info);
            set_state(event, 4);
            return false;
        case API_PAYMENT_REQUIRED:
            logLocalEvent(event, "Le fichier n'a pas ete cree a distance : Paiement requis.", loglevel::info);
            set_state(event, 4);
            return false;
        default:
            logLocalEvent(event,
                          "localFileOrFolderCreated fichier non traite car impossible de creer le repertoire parent "
                          "pour l'upload sur la plateforme distante",
                          loglevel::error);
            return false;
        }
    }
    if (!registry->ensure_local_folders(event->taskId, parent, 0)) {
        logLocalEvent(event,
                      "localFileOrFolderCreated fichier non traite car impossible de creer le repertoire parent dans "
                      "le cache local",
                      loglevel::error);
        return false;
    }
    event->setParentId(ids.folder_id);
    if (id_ != 0) set_state(event, 2);
    return true;
}

bool EventWorker::officeLockFileCreated(const SharedLocalEvent& event, const std::string& document) {
    remove_state(event->taskId, event->path);
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    if (config.autoLock && !document.empty()) {
        // The document's own lock state decides; the lock file never has one.
        const LockState state = lock_manager::instance()->lock_state(document);
        const bool exists = QFileInfo::exists(QString::fromStdString(event->path));
        const bool stale = exists && isOlderThanHours(event->path, 24);
        int follow_up = -1;
        if (state == NotLocked && !stale)
            follow_up = LocalElementLocked;
        else if (state == LockedByMe && stale)
            follow_up = LocalElementUnlocked;
        if (follow_up >= 0) {
            LocalEventEntity lock;
            lock.setPath(document);
            lock.setType(follow_up);
            lock.isFile = true;
            lock.setFromShell(false);
            lock.setTaskId(event->taskId);
            EventManager::instance()->pushFrontLocalEvent(lock);
        }
    }
    event->setDone(true);
    return true;
}

bool EventWorker::createdOther(const SharedLocalEvent& event) {
    if (!genericfilesystem::exists_utf8(event->path)) {
        // Gone with its folder, renamed or moved a moment later: the folder's move carries only
        // what the trees knew, so the task's folder is compared again to find what changed in it.
        if (!genericfilesystem::exists_utf8(genericfilesystem::parent_path_utf8(event->path)))
            EventManager::instance()->catchUpLocalChange(*event);
        event->setDone(true);
        return false;
    }
    if (genericfilesystem::extension_utf8(event->path) == ".lnk") {
        logLocalEvent(event, "Le raccourci ne semble plus etre valide. L'evenement sera drop", loglevel::error);
        set_state(event, 4);
        event->setDone(true);
        return false;
    }
    logLocalEvent(event,
                  "Impossible de traiter l'evenement de creation du fichier ou dossier pour une raison inconnue",
                  loglevel::error);
    return false;
}
