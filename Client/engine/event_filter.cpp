/*
 * Decides from the selective-synchronisation bits in the database whether a local change passes,
 * is ignored or is cancelled, and undoes a creation, deletion or move on disk. filter_local_event
 * hands the event by its type to a filter that reads the bits of the parent, of the entry itself
 * or of both. The verdict can have side effects: a creation refused for its parent's bits is
 * marked and listed as an error, and a folder move that passes may record bit changes.
 * cancel_local_event works from the event alone and relies on nothing kept from the verdict.
 */
#include "engine/event_filter.h"

#include "api/model/pseudo_folders.h"
#include "core/error_manager.h"
#include "core/logger.h"
#include "core/logstream.h"
#include "core/seam.h"
#include "database/databasemanager.h"
#include "engine/element_fetch_back.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/path_state_store.h"
#include "engine/queued_folder_moves.h"
#include "engine/sync_state_flags.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/name_filters.h"
#include "platform/hidden_attribute.h"

#include <QString>

namespace {

// S 1, D 2 and F 4 add up to 7. The filters compare with it for equality, so 3 or 5 counts as
// partly synchronised.
constexpr int all_bits = SyncS | SyncD | SyncF;

QString q(const std::string& text) { return QString::fromStdString(text); }

// An office lock file that bears the hidden mark counts as visible, so it still reaches the checks
// that follow.
bool is_hidden(const std::string& path) { return plat::hidden_mark(path) && !is_office_lock_file(path); }

int bits_of_folder(int task_id, const std::string& folder) {
    return databasemanager::instance()->getFolderSyncType(task_id, q(folder));
}
int parent_bits(int task_id, const std::string& path) {
    return bits_of_folder(task_id, genericfilesystem::parent_path_utf8(path));
}

// A folder made a moment ago is not in the cache until its creation is handled; it will take the
// bits of the nearest folder above it that is.
int bits_of_destination(int task_id, const std::string& folder) {
    auto* db = databasemanager::instance();
    const std::string root = folder_tree_registry::instance()->root_path(task_id);
    std::string at = folder;
    // The climb ends at the first folder the cache knows, at the task's root, or at a path that is
    // no directory on disk. With /r/a cached and b and c just made, /r/a/b/c climbs to /r/a and
    // takes its bits.
    while (path_lies_below(at, root) && db->getFolderIdByPath(task_id, q(at)) == 0 &&
           genericfilesystem::is_directory_utf8(at))
        at = genericfilesystem::parent_path_utf8(at);
    return bits_of_folder(task_id, at);
}

const char* file_or_folder(const LocalEventEntity& e) { return e.isFile ? "File" : "Folder"; }

void trace_creation(const LocalEventEntity& e, const char* reason) {
    logstream::debug(1, QStringLiteral("[FILTER] ")) << file_or_folder(e) << " creation [" << e.path << "] " << reason;
}
void trace_deletion(const LocalEventEntity& e, const char* reason) {
    logstream::debug(1, QStringLiteral("[FILTER] Document deletion [")) << e.path << "] " << reason;
}
void trace_move(const LocalEventEntity& e, const char* kind, const char* reason) {
    logstream::debug(1, QStringLiteral("[FILTER] "))
        << file_or_folder(e) << " " << kind << " [" << e.path << "] -> [" << e.secondPath << "] " << reason;
}
// Anything but an edition or a lock is worded as an unlock, which holds because filter_other is
// reached by those three types only.
void trace_other(const LocalEventEntity& e, const char* reason) {
    const char* word = e.type == LocalElementModified ? "edition" : e.type == LocalElementLocked ? "lock" : "unlock";
    logstream::debug(1, QStringLiteral("[FILTER] "))
        << (e.isFile ? "file" : "folder") << " " << word << " [" << e.path << "] " << reason;
}

// The entry stays on the disk, unsent: its error emblem has its row in the error list, which
// says why. The top of a task and the spaces hold only the platform's own folders; any other
// folder here takes no new content for the selective synchronisation.
void mark_not_synchronised(const LocalEventEntity& e, const char* overlay_line) {
    // Without a path state store only the emblem is skipped; the log line and the error row are
    // still produced.
    if (const auto states = seam<path_state_store>::get()) states->set_path_state(e.taskId, e.path, 6, true);
    log_debug_string(q(overlay_line).arg(q(e.path)).toStdString());
    const std::string parent_path = genericfilesystem::parent_path_utf8(e.path);
    const std::int64_t parent = databasemanager::instance()->getFolderIdByPath(e.taskId, q(parent_path));
    // Chooses the wording and the error reason, not the verdict. Id 0 means the cache does not
    // know the parent, so it is not tested as a special folder; the comparison with the task's
    // root, both paths in generic form, can still recognise the top level.
    const bool top_level = (parent != 0 && is_special_folder_id(parent)) ||
                           genericfilesystem::generic_path_utf8(parent_path) ==
                               genericfilesystem::generic_path_utf8(folder_tree_registry::instance()->root_path(e.taskId));
    logger::instance()->log(
        "[FILTER] fina=\"" + e.path + "\" " +
            (top_level ? "Element non synchronise : la plateforme ne prend ici que ses propres dossiers"
                       : "Element non synchronise : le contenu de ce dossier n'est pas synchronise"),
        loglevel::warn);
    error_manager::instance()->add_refused_place_error(
        top_level ? local_safety_reason::top_level_entry : local_safety_reason::folder_not_followed, e.path);
}

// A creation needs every bit on its parent: 7 passes, while 3 or 0 leaves the entry on disk,
// unsent. Only Pass or Ignore comes out of here, so the verdict never asks for the new entry to be
// deleted.
FilterResult filter_creation(const LocalEventEntity& e) {
    if (is_hidden(e.path)) {
        trace_creation(e, "ignored, document is hidden");
        return Ignore;
    }
    const int parent = parent_bits(e.taskId, e.path);
    if (parent == all_bits) {
        trace_creation(e, "passed");
        return Pass;
    }
    if (parent != 0) {
        // Under a partly synchronised parent, a folder that already has bits of its own is one the
        // selection knows, so it gets no error. A file, or a folder with bits 0, goes on to be
        // marked.
        if (genericfilesystem::is_directory_utf8(e.path) && bits_of_folder(e.taskId, e.path) != 0) {
            trace_creation(e, "ignored, folder already exists");
            return Ignore;
        }
        trace_creation(e, "ignored, parent folder is not fully synced");
        mark_not_synchronised(e, "erreur overlay : '%1' dossier parent pas full synchro");
        return Ignore;
    }
    trace_creation(e, "ignored, parent folder is not to be monitored");
    mark_not_synchronised(e, "erreur overlay : '%1' dossier parent pas synchro");
    return Ignore;
}

FilterResult filter_deletion(const LocalEventEntity& e) {
    // Tested before the database lookup, which would ignore a lock file that was never recorded.
    if (is_office_lock_file(e.path)) {
        trace_deletion(e, "passed");
        return Pass;
    }
    auto* db = databasemanager::instance();
    // The database, not the event's isFile, tells a file from a folder here, and a path known as a
    // file is treated as one.
    const bool known_file = db->fileExists(q(e.path), e.taskId, true);
    if (!known_file && !db->folderExists(q(e.path), e.taskId, true)) {
        trace_deletion(e, "ignored, document is not in database");
        return Ignore;
    }
    // A file is judged by its parent's bits, a folder by its own. Under a parent with 7, deleting
    // a file passes, but deleting a subfolder whose own bits are 3 is cancelled.
    const int bits = known_file ? parent_bits(e.taskId, e.path) : bits_of_folder(e.taskId, e.path);
    if (bits == 0) {
        trace_deletion(e, "ignored, folder is not to be monitored");
        return Ignore;
    }
    if (bits != all_bits) {
        trace_deletion(e, "canceled, folder is not fully synced");
        return Cancel;
    }
    trace_deletion(e, "passed");
    return Pass;
}

// Judges editions, locks and unlocks by the parent's bits, for a folder as well as for a file: 0
// ignores, 7 passes, anything between cancels.
FilterResult filter_other(const LocalEventEntity& e) {
    if (is_hidden(e.path)) {
        trace_other(e, "ignored, document is hidden");
        return Ignore;
    }
    auto* db = databasemanager::instance();
    const bool known = e.isFile ? db->fileExists(q(e.path), e.taskId, true) : db->folderExists(q(e.path), e.taskId, true);
    if (!known) {
        trace_other(e, "ignored, document is not in database");
        return Ignore;
    }
    const int parent = parent_bits(e.taskId, e.path);
    if (parent == 0) {
        trace_other(e, "ignored, parent folder is not to be monitored");
        return Ignore;
    }
    if (parent == all_bits) {
        trace_other(e, "passed");
        return Pass;
    }
    trace_other(e, "cancel, parent folder is not fully synced");
    return Cancel;
}

// The selective-sync change that adds the missing bits to a folder, and the event applying it.
void add_missing_bits(int task_id, std::int64_t target, std::int64_t parent, int missing) {
    // A folder the cache does not know (id 0) has no bits to complete: asked for id 0, the
    // platform would list the top of the account, and all of it would be hung into the tree.
    if (missing == 0 || target == 0) return;
    // Recorded before the event is raised: the event carries only the task id, so the change must
    // already be there to be found.
    databasemanager::instance()->addSyncChange(task_id, target, parent, missing);
    EventManager::raiseSyncChangesEvent(task_id);
}

FilterResult filter_move(const LocalEventEntity& e) {
    // Only the new path is tested, so an entry that leaves a hidden name for a visible one is
    // still judged.
    if (is_hidden(e.secondPath)) {
        trace_move(e, "move", " ignored, document is hidden");
        return Ignore;
    }
    const std::string source_parent = genericfilesystem::parent_path_utf8(e.path);
    const std::string destination_parent = genericfilesystem::parent_path_utf8(e.secondPath);
    // The same parent on both sides makes this a rename, for which the bits of that one folder are
    // enough.
    if (source_parent == destination_parent) {
        const int bits = bits_of_folder(e.taskId, source_parent);
        if (bits == 0) {
            trace_move(e, "rename", " ignored, parent folder is not to be monitored");
            return Ignore;
        }
        // S alone allows a rename: parent bits 1, 3, 5 or 7 pass, while 2, 4 or 6 cancel.
        if (bits & SyncS) {
            trace_move(e, "rename", " passed");
            return Pass;
        }
        trace_move(e, "rename", " canceled, parent folder does not allow renaming");
        return Cancel;
    }
    const int destination = e.isFile ? bits_of_folder(e.taskId, destination_parent)
                                     : bits_of_destination(e.taskId, destination_parent);
    if (e.isFile) {
        // A file also passes into a folder with bits 0; only a monitored destination without S,
        // such as 2 or 6, cancels the move.
        if (destination == 0 || (destination & SyncS)) return Pass;
        trace_move(e, "move", " canceled, destination parent folder does not allow move");
        return Cancel;
    }
    const int own = bits_of_folder(e.taskId, e.path);
    // For a folder changing parent, own bits 7 pass unless the destination has 0, which ignores
    // the move. Own bits 0 pass only into 7 and are otherwise ignored. Partial bits such as 3 pass
    // only into 7 and are otherwise cancelled, a destination with 0 included.
    FilterResult result;
    if (own == all_bits)
        result = destination == 0 ? Ignore : Pass;
    else if (own == 0)
        result = destination == all_bits ? Pass : Ignore;
    else
        result = destination == all_bits ? Pass : Cancel;
    if (result != Pass) return result;

    auto* db = databasemanager::instance();
    const std::int64_t moved = db->getFolderIdByPath(e.taskId, q(e.path));
    const std::int64_t target = db->getFolderIdByPath(e.taskId, q(destination_parent));
    // The destination is completed first, with S and D only, then the moved folder with all three
    // bits under that destination. Own bits 7 into a destination with 4 add 3 to the destination
    // and nothing to the folder; own bits 3 into 7 add only 4 to the folder.
    add_missing_bits(e.taskId, target, db->getFolderParentId(target, e.taskId, true),
                     (SyncS | SyncD) & ~destination);
    add_missing_bits(e.taskId, moved, target, all_bits & ~own);
    return Pass;
}

// A deletion that fails is logged and not tried again here, so the entry then stays on disk.
void undo_creation(const LocalEventEntity& e) {
    const char* kind = e.isFile ? "file" : "folder";
    if (genericfilesystem::delete_fle_or_folder_utf8(e.path, true, true))
        logstream::info(1, QStringLiteral("[EVENT] Canceled [local creation] of ["))
            << e.path << "], " << kind << " deleted";
    else
        logstream::warn(1, QStringLiteral("[EVENT] Cancellation [local creation] of ["))
            << e.path << "] failed, " << kind << " COULD NOT be deleted";
}

void undo_deletion(const LocalEventEntity& e) {
    auto* registry = folder_tree_registry::instance();
    auto* db = databasemanager::instance();
    // The path is tried as a folder in the local tree first, and looked up as a file only when no
    // folder id is found.
    const std::int64_t folder_id = registry->id_by_path(e.taskId, e.path, false, true, local_tree_index);
    if (folder_id != 0) {
        const auto row = db->get_folder(folder_id, e.taskId, true);
        // The fetch needs the parent id held in this row; without the row the cancellation ends
        // here.
        if (!row) return;
        // Everything the local tree holds below the folder comes back with it.
        fetch_back_folder(e.taskId, folder_id, row->parent_id);
        logstream::info(1, QStringLiteral("[EVENT] Canceled [local deletion] of ["))
            << e.path << "], [remote folder creation] raised with folder_id=" << std::to_string(folder_id)
            << " parent_id=" << std::to_string(row->parent_id);
        return;
    }
    const auto file = db->getFileByPath(q(e.path), e.taskId, true);
    if (file) {
        fetch_back_file(e.taskId, file->id, file->parent_id);
        logstream::info(1, QStringLiteral("[EVENT] Canceled [local deletion] of ["))
            << e.path << "], [remote file creation] raised with file_id=" << std::to_string(file->id)
            << " parent_id=" << std::to_string(file->parent_id);
        return;
    }
    logstream::warn(1, QStringLiteral("[EVENT] Cancellation [local deletion] of ["))
        << e.path << "] failed, path NOT FOUND in database";
}

void undo_move(const LocalEventEntity& e) {
    LocalEventEntity own;
    own.setType(LocalElementMoved);
    own.setTaskId(e.taskId);
    own.setPath(e.secondPath);
    // Moving the entry back is itself a local change, so it is announced as ignored before the
    // disk is touched; otherwise its report could arrive first and be taken for the user's. The
    // announced path is e.secondPath, where the move back starts.
    EventManager::instance()->addIgnoredLocalChange(own);
    std::int32_t failure = 0;
    // Whatever took the old place meanwhile is never replaced.
    if (genericfilesystem::move_no_replace(e.secondPath, e.path, failure)) {
        logstream::info(1, QStringLiteral("[EVENT] Cancellation [local move] of ["))
            << e.path << "] -> [" << e.secondPath << "], counter [local move] raised";
        return;
    }
    logstream::warn(1, QStringLiteral("[EVENT] Cancellation [local move] of ["))
        << e.path << "] -> [" << e.secondPath << "] failed, COULD NOT move it back";
    // Nothing was moved, so no report will use up the announcement; left in place, it could
    // swallow a later real move from that path.
    EventManager::instance()->removeIgnoredLocalChange(own);
}

const char* undo_word(int type) {
    switch (type) {
    case LocalElementModified: return "edit";
    case LocalElementLocked: return "lock";
    case LocalElementUnlocked: return "unlock";
    case LocalCreationIgnored: return "ignored creation";
    case LocalDeletionIgnored: return "ignored deletion";
    case LocalElementForcedCreation: return "forced creation";
    case 9: return "unkown event";
    default: return "undefined event";
    }
}

}  // namespace

// A null event is ignored. A type without a case, such as LocalElementForcedCreation, passes
// without a look at the bits.
FilterResult filter_local_event(const SharedLocalEvent& event) {
    if (!event) return Ignore;
    switch (event->type) {
    case LocalElementCreated: return filter_creation(*event);
    case LocalElementDeleted: return filter_deletion(*event);
    case LocalElementMoved: return filter_move(*event);
    case LocalElementModified:
    case LocalElementLocked:
    case LocalElementUnlocked: return filter_other(*event);
    default: return Pass;
    }
}

void cancel_local_event(const SharedLocalEvent& event) {
    if (!event) return;
    switch (event->type) {
    case LocalElementCreated: undo_creation(*event); break;
    case LocalElementDeleted: undo_deletion(*event); break;
    case LocalElementMoved: undo_move(*event); break;
    // Nothing is undone on disk for the remaining types: a cancelled edition keeps its local
    // content and leaves only this warning.
    default:
        logstream::warn(1, QStringLiteral("[EVENT] Canceled [local "))
            << undo_word(event->type) << "] for [" << event->path << "] ignored";
        break;
    }
}
