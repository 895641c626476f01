// The changes the client makes on disk itself, announced before it makes them so that the
// folder watcher's report of each is dropped once instead of being sent back to the platform.

#include "engine/eventmanager.h"

#include "core/logger.h"
#include "database/databasemanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/queued_folder_moves.h"
#include "filesystem/genericfilesystem.h"
#include "platform/clock.h"
#include "platform/entry_status.h"
#include "transfers/file_digests.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>

namespace {
LocalEventEntity in_normal_form(LocalEventEntity event) {
    event.path = genericfilesystem::generic_path_utf8(event.path);
    return event;
}

// Whether the file no longer holds what the client wrote to it; the digest is read only when the
// sizes agree. A file gone, a folder or a file that cannot be read stays the client's.
bool differs_from_written(const std::string& path, const written_content& written) {
    if (!genericfilesystem::is_regular_file_utf8(path)) return false;
    std::uint8_t error = 0;
    const std::uint64_t size = genericfilesystem::file_size_utf8(path, &error);
    if (error) return false;
    if (size != written.size) return true;
    const std::string md5 = digests_of_file(path, false).md5;
    return !md5.empty() && !boost::iequals(md5, written.md5);
}
}  // namespace

EventManager::entry_identity EventManager::identity_at(const std::string& path) {
    const plat::entry_status status = plat::read_entry_status(path);
    entry_identity identity;
    if (status.kind == plat::entry_kind::missing) {
        identity.state = entry_identity::seen::nothing;
    } else if (status.kind != plat::entry_kind::unreadable) {
        identity.state = entry_identity::seen::entry;
        identity.device = status.device;
        identity.inode = status.inode;
    }
    return identity;
}

bool EventManager::may_be_announced_entry(const entry_identity& announced, const entry_identity& moved) {
    if (moved.state != entry_identity::seen::entry || announced.state == entry_identity::seen::unknown) return true;
    return announced.state == entry_identity::seen::entry && announced.device == moved.device &&
           announced.inode == moved.inode;
}

void EventManager::drop_expired_own_changes_locked() {
    const auto now = plat::monotonic_now();
    // Registered under the lock, they stand in the order of their times.
    ignoredLocalChanges.remove_front_while(
        [&](const own_change& change) { return now - change.registered >= own_change_lifetime; });
    ownFolderMoves.erase(std::remove_if(ownFolderMoves.begin(), ownFolderMoves.end(),
                                        [&](const own_folder_move& move) {
                                            return now - move.registered >= own_change_lifetime;
                                        }),
                         ownFolderMoves.end());
}

void EventManager::addIgnoredLocalChange(LocalEventEntity event, std::optional<written_content> written) {
    own_change change{in_normal_form(std::move(event)), {}, std::move(written), {}};
    // A deletion stands for the entry at the path now: a move of another entry from there later
    // (a file written there since, the user's own) is not the client's.
    if (change.event.type == LocalElementDeleted) change.identity = identity_at(change.event.path);
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    change.registered = plat::monotonic_now();
    drop_expired_own_changes_locked();
    const auto same = ignoredLocalChanges.find_at(
        change.event.path, [&](const own_change& known) { return known.event.type == change.event.type; });
    if (same == ignoredLocalChanges.end()) {
        ignoredLocalChanges.append(std::move(change));
        return;
    }
    own_change& known = *same;
    // The disk is to hold what was written last.
    known.written = std::move(change.written);
    // Also a plain deletion: its report is a deletion, whatever stands elsewhere.
    if (known.event.secondPath.empty() || change.event.secondPath.empty())
        known.event.secondPath.clear();
    else
        known.event.secondPath = change.event.secondPath;
    if (change.identity.state == entry_identity::seen::entry || known.identity.state == entry_identity::seen::unknown)
        known.identity = change.identity;
}

void EventManager::removeIgnoredLocalChange(LocalEventEntity event) {
    const LocalEventEntity normal = in_normal_form(std::move(event));
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    const auto announced = ignoredLocalChanges.find_at(
        normal.path, [&](const own_change& change) { return change.event.type == normal.type; });
    if (announced != ignoredLocalChanges.end()) ignoredLocalChanges.erase(announced);
}

bool EventManager::matchIgnoredLocalChange(const SharedLocalEvent& event) {
    if (!event) return false;
    const std::string path = genericfilesystem::generic_path_utf8(event->path);
    std::optional<written_content> written;
    {
        std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
        drop_expired_own_changes_locked();
        // A folder the client moved within the task is reported as one move, which takes its
        // announcement: a deletion reported there is of another entry (one the user removed or
        // replaced there, maybe before the client's move).
        const auto announced = ignoredLocalChanges.find_at(path, [&](const own_change& change) {
            return change.event.type == event->type &&
                   (event->type != LocalElementDeleted || change.event.secondPath.empty());
        });
        if (announced == ignoredLocalChanges.end()) return false;
        written = std::move(announced->written);
        ignoredLocalChanges.erase(announced);
    }
    // The file is read without the list's lock: other threads announce meanwhile.
    if (!written) return !changedSinceOwnWrite(*event);
    // Gone from there because the client moved the file, or a folder above it, since it wrote
    // it: what the file holds now is at the place that move took it.
    const std::string now_at = genericfilesystem::exists_utf8(event->path) ? event->path : placeAfterOwnMoves(*event);
    // Its folder gone too, and not by the client: the user moved or renamed it, and the report
    // travels with that move to be judged where the file is now; taken for the echo here, a
    // change the user made just before would never be sent.
    if (now_at.empty() && !genericfilesystem::exists_utf8(genericfilesystem::parent_path_utf8(event->path))) {
        log_debug_string("[KVEvt] Le fichier \"" + event->path +
                         "\" n'est plus dans son dossier, deplace entre-temps : le changement est traite");
        return false;
    }
    if (!differs_from_written(now_at, *written)) return true;
    log_debug_string("[KVEvt] Le fichier \"" + event->path +
                     "\" ne contient plus ce que le client y a ecrit : le changement est traite");
    return false;
}

bool EventManager::ownCreationAwaitsReport(const std::string& path) {
    const std::string normal = genericfilesystem::generic_path_utf8(path);
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    drop_expired_own_changes_locked();
    return ignoredLocalChanges.find_at(normal, [](const own_change& change) {
               return change.event.type == LocalElementCreated;
           }) != ignoredLocalChanges.end();
}

bool EventManager::ownDeletionAwaitsReport(const std::string& path) {
    const std::string normal = genericfilesystem::generic_path_utf8(path);
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    drop_expired_own_changes_locked();
    return ignoredLocalChanges.find_at(normal, [](const own_change& change) {
               return change.event.type == LocalElementDeleted;
           }) != ignoredLocalChanges.end();
}

bool EventManager::matchOwnMove(const SharedLocalEvent& event) {
    if (!event || event->type != LocalElementMoved || event->secondPath.empty()) return false;
    const std::string from = genericfilesystem::generic_path_utf8(event->path);
    const std::string to = genericfilesystem::generic_path_utf8(event->secondPath);
    // The trees hold the folder at its new place and nothing at the old one: what the client's
    // own move of it leaves. Looked up before the list is locked (the registry announces changes
    // while it holds its own lock).
    bool trees_moved_it = false;
    if (!event->isFile) {
        folder_tree_registry* registry = folder_tree_registry::instance();
        trees_moved_it = registry->id_by_path(event->taskId, to, false, true, local_tree_index) != 0 &&
                         registry->id_by_path(event->taskId, from, false, true, local_tree_index) == 0;
    }
    const entry_identity moved = identity_at(to);
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    drop_expired_own_changes_locked();
    int deletion = -1;
    int creation = -1;
    for (int i = 0; i < ignoredLocalChanges.size(); ++i) {
        const LocalEventEntity& known = ignoredLocalChanges[i].event;
        if (deletion < 0 && known.type == LocalElementDeleted && known.path == from &&
            may_be_announced_entry(ignoredLocalChanges[i].identity, moved))
            deletion = i;
        if (creation < 0 && known.type == LocalElementCreated && known.path == to) creation = i;
    }
    // The creation's announcement can have gone to a late report of the user's own entry at the
    // new place, which the client set aside just before the move.
    if (deletion < 0 || (creation < 0 && !trees_moved_it)) return false;
    if (creation >= 0) {
        ignoredLocalChanges.removeAt(std::max(deletion, creation));
        ignoredLocalChanges.removeAt(std::min(deletion, creation));
    } else {
        ignoredLocalChanges.removeAt(deletion);
    }
    // A folder's entries move with it and are never reported on their own.
    if (!event->isFile) {
        ignoredLocalChanges.remove_if([&](const own_change& change) {
            const LocalEventEntity& known = change.event;
            return (known.type == LocalElementCreated && path_lies_below(known.path, to)) ||
                   (known.type == LocalElementDeleted && path_lies_below(known.path, from));
        });
    }
    return true;
}

bool EventManager::takeOwnDeletionOfMove(const SharedLocalEvent& event) {
    if (!event || event->type != LocalElementMoved || !event->isFile || event->secondPath.empty()) return false;
    const std::string from = genericfilesystem::generic_path_utf8(event->path);
    const entry_identity moved = identity_at(event->secondPath);
    bool announced_entry = true;
    {
        std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
        drop_expired_own_changes_locked();
        const auto announced = ignoredLocalChanges.find_at(
            from, [](const own_change& change) { return change.event.type == LocalElementDeleted; });
        if (announced == ignoredLocalChanges.end()) return false;
        // Left behind, the announcement would swallow the user's own deletion of a file the
        // client writes at that path again (the download that follows a conflict copy).
        announced_entry = may_be_announced_entry(announced->identity, moved);
        ignoredLocalChanges.erase(announced);
    }
    // Another entry moved away from there: the announced one had left the path before (its
    // report came first), or never stood there. The move is the user's, whole.
    if (!announced_entry) {
        log_debug_string("[KVEvt] Le deplacement de \"" + event->path +
                         "\" n'est pas celui que le client a annonce : il est traite");
        return false;
    }
    event->setType(LocalElementCreated);
    event->setPath(event->secondPath);
    event->setSecondPath(std::string());
    return true;
}

void EventManager::recordOwnFolderMove(int task_id, const std::string& from, const std::string& to) {
    own_folder_move move{task_id, genericfilesystem::generic_path_utf8(from), genericfilesystem::generic_path_utf8(to),
                         plat::monotonic_now(), false, {}};
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    drop_expired_own_changes_locked();
    ownFolderMoves.append(std::move(move));
}

void EventManager::recordOwnFileMove(int task_id, const std::string& from, const std::string& to) {
    own_folder_move move{task_id, genericfilesystem::generic_path_utf8(from), genericfilesystem::generic_path_utf8(to),
                         plat::monotonic_now(), true, identity_at(to)};
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    drop_expired_own_changes_locked();
    ownFolderMoves.append(std::move(move));
}

std::string EventManager::placeAfterOwnMoves(const LocalEventEntity& event) {
    LocalEventEntity carried(event);
    return carryThroughOwnMoves(carried, false) ? carried.path : std::string();
}

bool EventManager::followOwnFolderMoves(LocalEventEntity& event) { return carryThroughOwnMoves(event, true); }

QList<EventManager::own_folder_move> EventManager::liveOwnMoves() {
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    drop_expired_own_changes_locked();
    return ownFolderMoves;
}

std::string EventManager::ownFolderMoveDestination(int task_id, const std::string& from) {
    const std::string normal = genericfilesystem::generic_path_utf8(from);
    const QList<own_folder_move> moves = liveOwnMoves();
    for (auto it = moves.rbegin(); it != moves.rend(); ++it)
        if (!it->is_file && it->task_id == task_id && it->from == normal) return it->to;
    return {};
}

bool EventManager::carryThroughOwnMoves(LocalEventEntity& event, bool logged) {
    const QList<own_folder_move> moves = liveOwnMoves();
    bool carried = false;
    // In the order the client made them: a folder moved twice takes the report along both moves.
    for (int index = 0; index < moves.size(); ++index) {
        const own_folder_move& move = moves[index];
        // A later move of the client's brought an entry to the path: the report names the place
        // as that move left it, not as this one found it.
        const auto taken_again = [&](const std::string& normal) {
            return std::any_of(moves.begin() + index + 1, moves.end(), [&](const own_folder_move& later) {
                return later.task_id == move.task_id &&
                       (normal == later.to || (!later.is_file && path_lies_below(normal, later.to)));
            });
        };
        const auto place_after_move = [&](const std::string& path) {
            return move.to + genericfilesystem::generic_path_utf8(path).substr(move.from.size());
        };
        // Unless what the report names is not in the folder that later move brought and stands in
        // the one this move took away: a change made there before (a folder set aside for the
        // platform's folder of its name), whose report the watcher handed on late.
        const auto left_with_this_move = [&] {
            if (move.is_file || event.type == LocalElementDeleted) return false;
            const std::string named = genericfilesystem::generic_path_utf8(
                event.type == LocalElementMoved && !event.secondPath.empty() ? event.secondPath : event.path);
            return path_lies_below(named, move.from) && !genericfilesystem::exists_utf8(named) &&
                   genericfilesystem::exists_utf8(place_after_move(named));
        };
        const auto names_old_place = [&](const std::string& path) {
            if (path.empty()) return false;
            const std::string normal = genericfilesystem::generic_path_utf8(path);
            return (move.is_file ? normal == move.from : path_lies_below(normal, move.from)) &&
                   (!taken_again(normal) || left_with_this_move());
        };
        // The disk is read only for a report that names the old place.
        if (move.task_id != event.taskId || !(names_old_place(event.path) || names_old_place(event.secondPath)))
            continue;
        if (genericfilesystem::exists_utf8(move.from)) {
            // A folder made again at the old place holds what is reported there, unless what the
            // report names is missing from it and stands in the moved folder: a change made
            // before the move whose report came late.
            if (move.is_file || event.type == LocalElementDeleted) continue;
            const std::string& named =
                event.type == LocalElementMoved && !event.secondPath.empty() ? event.secondPath : event.path;
            if (!names_old_place(named) || genericfilesystem::exists_utf8(named) ||
                !genericfilesystem::exists_utf8(place_after_move(named)))
                continue;
        }
        // A file the user made at the old name afterwards is not the one the client moved: a
        // move or deletion of it stays its own (the moved file cannot have been deleted at the old
        // name, or the client's move would have failed), and nothing is carried once the moved file
        // itself is gone.
        if (move.is_file) {
            if (event.type == LocalElementDeleted) continue;
            const bool moves_from_there =
                event.type == LocalElementMoved && !event.secondPath.empty() && names_old_place(event.path);
            const entry_identity there = identity_at(moves_from_there ? event.secondPath : move.to);
            // A move away from the old name is the moved file's only as the watcher's report of
            // the client's move, which finds the file at the report's new place: with nothing
            // there, another file of the old name moved on since.
            if (moves_from_there && there.state == entry_identity::seen::nothing) continue;
            if (!may_be_announced_entry(move.moved, there)) continue;
        }
        const auto carry = [&](std::string& path) {
            if (!names_old_place(path)) return;
            const std::string moved = place_after_move(path);
            if (logged)
                log_debug_string("[EVENT] " + path + " -> " + moved +
                                 " (rapporte apres le deplacement du dossier par le client)");
            path = moved;
            carried = true;
        };
        carry(event.path);
        carry(event.secondPath);
    }
    return carried;
}

SharedLocalEvent EventManager::movedFileChangedBeforeItsMove(const LocalEventEntity& event) {
    if (event.type != LocalElementCreated || !event.isFile) return {};
    const QList<own_folder_move> moves = liveOwnMoves();
    const std::string reported = genericfilesystem::generic_path_utf8(event.path);
    for (const own_folder_move& move : moves) {
        if (!move.is_file || move.task_id != event.taskId || reported != move.from ||
            !genericfilesystem::exists_utf8(move.from) || !may_be_announced_entry(move.moved, identity_at(move.to)))
            continue;
        SharedLocalEvent moved(new LocalEventEntity(event));
        moved->setPath(move.to);
        if (changedSinceOwnWrite(*moved)) return moved;
    }
    return {};
}

bool EventManager::changedSinceOwnWrite(const LocalEventEntity& event) {
    if (event.type != LocalElementCreated || !genericfilesystem::is_regular_file_utf8(event.path)) return false;
    const auto known =
        databasemanager::instance()->getFileByPath(QString::fromStdString(event.path), event.taskId, true);
    if (!known || known->hash.empty()) return false;
    std::uint8_t error = 0;
    const std::uint64_t size = genericfilesystem::file_size_utf8(event.path, &error);
    if (error) return false;
    bool changed = size != known->size;
    if (!changed) {
        const std::string md5 = digests_of_file(event.path, false).md5;
        changed = !md5.empty() && !boost::iequals(md5, known->hash);
    }
    if (changed)
        log_debug_string("[KVEvt] Le fichier \"" + event.path +
                         "\" a ete modifie apres son ecriture par le client : le changement est traite");
    return changed;
}

QList<LocalEventEntity> EventManager::ignoredLocalChangesCopy() {
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    drop_expired_own_changes_locked();
    QList<LocalEventEntity> copy;
    for (const own_change& change : ignoredLocalChanges) copy.append(change.event);
    return copy;
}
