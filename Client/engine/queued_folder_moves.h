#pragma once

// Local changes the watcher reported below a folder before the folder moved carry the folder's
// old place; once the move is known they must name the new one.

#include "engine/local_event_entity.h"

#include <QList>

#include <string>

// Whether the path lies below the folder; a sibling whose name merely starts with the folder's
// name ("B2" beside "B") does not, nor the folder itself.
bool path_lies_below(const std::string& path, const std::string& folder);

// Whether the record moves the folder at `folder` (generic form), or a folder holding it, away.
bool moves_folder_away(const LocalEventEntity& record, const std::string& folder);

// Where a folder's move stands when its report comes in.
enum class folder_move_stage {
    // The user's move, just queued as the queue's last entry: the trees learn the new place only
    // when it runs, so the changes carried along go after it.
    queued,
    // The client's own move, already in the trees: the changes carried along keep their places.
    applied,
};

// Every queued, not done change of the move's task whose path or second path lies below the
// folder's old place (compared in generic form) gets the same place below the new one; the
// changes carried keep their order among themselves. Nothing for a record that is not a move
// with both paths. The caller holds the queue's lock. True when a change was carried.
bool carry_queued_changes_along(QList<SharedLocalEvent>& queue, const LocalEventEntity& move,
                                folder_move_stage stage);
