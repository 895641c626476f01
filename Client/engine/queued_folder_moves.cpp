/*
 * Makes queued local changes follow a folder that has moved. A prefix test on generic paths
 * decides what lies below the old place, and each match gets the new prefix written into the event
 * itself. When the move has yet to run, a second pass over the queue then puts the rewritten
 * events behind it.
 */
#include "engine/queued_folder_moves.h"

#include "core/logger.h"
#include "filesystem/genericfilesystem.h"

#include <vector>

bool path_lies_below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Only the record's own path is brought to generic form here, so `folder` must already be in it.
// The swapped arguments below ask whether the folder lies inside the moved one.
bool moves_folder_away(const LocalEventEntity& record, const std::string& folder) {
    if (record.isFile || record.type != LocalElementMoved) return false;
    const std::string from = genericfilesystem::generic_path_utf8(record.path);
    return from == folder || path_lies_below(folder, from);
}

bool carry_queued_changes_along(QList<SharedLocalEvent>& queue, const LocalEventEntity& move,
                                folder_move_stage stage) {
    if (move.type != LocalElementMoved || move.path.empty() || move.secondPath.empty()) return false;
    const std::string old_place = genericfilesystem::generic_path_utf8(move.path);
    const std::string new_place = genericfilesystem::generic_path_utf8(move.secondPath);
    // Empty when the path does not lie below the old place.
    const auto moved_along = [&](const std::string& path) -> std::string {
        if (path.empty()) return {};
        const std::string normal = genericfilesystem::generic_path_utf8(path);
        if (!path_lies_below(normal, old_place)) return {};
        // The remainder keeps its leading slash: with "/r/B" moved to "/s/C", "/r/B/d/f" gives
        // "/s/C" + "/d/f".
        return new_place + normal.substr(old_place.size());
    };
    // Changes reported after the user's move name what is at the old place by then.
    const int reported_before = stage == folder_move_stage::queued ? queue.size() - 1 : queue.size();
    std::vector<bool> carried(static_cast<std::size_t>(queue.size()), false);
    bool any = false;
    for (int i = 0; i < reported_before; ++i) {
        const SharedLocalEvent& event = queue[i];
        if (!event || event->done || event->taskId != move.taskId) continue;
        const std::string path = moved_along(event->path);
        const std::string second = moved_along(event->secondPath);
        if (path.empty() && second.empty()) continue;
        if (!path.empty()) {
            log_debug_string("[EVENT] " + event->path + " -> " + path + " (suit son dossier deplace)");
            event->setPath(path);
        }
        if (!second.empty()) event->setSecondPath(second);
        carried[static_cast<std::size_t>(i)] = true;
        any = true;
    }
    if (stage == folder_move_stage::applied || !any) return any;
    // At the old place they would fail or find nothing to act on until the move has run.
    QList<SharedLocalEvent> reordered;
    QList<SharedLocalEvent> after_move;
    // With x, B/f, y and the move of B to C queued, the result is x, y, the move, C/f: the loop
    // above stops before the move, so it is not marked and stays ahead of what it carries.
    for (int i = 0; i < queue.size(); ++i)
        (carried[static_cast<std::size_t>(i)] ? after_move : reordered).append(queue[i]);
    reordered.append(after_move);
    queue.swap(reordered);
    return true;
}
