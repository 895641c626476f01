#pragma once

// A platform event, or one the engine raised itself (id 0: a download queued after a conflict
// copy or a folder listing, a missing file fetched back), for an element of a folder that the
// local tree holds but the disk no longer has. Handled at once it would make the folder again under the name the trees
// still know. It waits instead among the delayed remote events while a change of that folder is
// on its way (a local move or removal, a platform event of the folder, or one the watcher may
// still hold), and goes again once that change was handled. When nothing explains the gap, or
// the waits are used up, the platform decides: a folder it still has is made here again and the
// element comes down; a folder gone from it takes the event along (logged).

#include "api/model/remoteevententity.h"

#include <QSharedPointer>

#include <chrono>
#include <string>

namespace missing_parent {

// The outcome a handler leaves on an event that waits for its parent folder.
constexpr int event_outcome = 34;
constexpr int max_waits = 10;
// Longer than the watcher holds a change before handing it on: a folder renamed a moment ago may
// not be reported yet.
constexpr std::chrono::milliseconds watcher_grace{5000};

// For an event whose parent folder, at `parent_path` in the local tree, is missing from
// disk. True when the event is not to be handled now: it waits (event_outcome) or it is done.
bool holds_event(const QSharedPointer<RemoteEventEntity>& event, const std::string& parent_path);

// For the creation event the engine raised (a listing) of a folder that the local tree holds at
// `folder_path` and the disk no longer has: the same wait, for a change of that folder itself (a
// rename the watcher has not reported yet would otherwise bring the old name back). False once
// nothing explains the gap or the waits are used up: the folder is made again.
bool holds_creation_of_known_folder(const QSharedPointer<RemoteEventEntity>& event, const std::string& folder_path);

// For a platform move or rename of a folder that the local tree holds at `folder_path` and the
// disk no longer has: the same wait (the move could only fail, and a removal here changes what
// the move is to do). False once nothing explains the gap or the waits are used up.
bool holds_move_of_known_folder(const QSharedPointer<RemoteEventEntity>& event, const std::string& folder_path);

// For a waiting event, in the event manager's thread: whether it may be handled again now.
bool may_go_again(const QSharedPointer<RemoteEventEntity>& event);

// A folder's creation that could not be carried out yet (its own parent is missing here, or the
// attempt failed) is on its way until its event is settled or gone. What lands in that folder
// meanwhile (a file, a subfolder, a move) finds it in neither tree and would be taken for
// something outside the synchronised area: it waits for the creation instead.
// After each attempt of a folder-created event.
void note_creation_attempt(const QSharedPointer<RemoteEventEntity>& event);
bool creation_on_its_way(int task_id, std::int64_t folder_id);

// True when the event lands in a folder whose creation is on its way and that neither tree knows
// yet: it waits (event_outcome) and goes again once the creation is settled.
bool waits_for_folder_creation(const QSharedPointer<RemoteEventEntity>& event);

}  // namespace missing_parent
