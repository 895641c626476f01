#pragma once

// Small steps the remote handlers share: the client's own changes announced to the event
// manager, a lock given back when a change did not happen, and the queued error reports.

#include "api/model/remoteevententity.h"
#include "engine/local_event_entity.h"

#include <QSharedPointer>

#include <cstdint>
#include <string>

namespace remote_steps {

LocalEventEntity own_change(int task_id, int type, const std::string& path);
void announce(int task_id, int type, const std::string& path);
void withdraw(int task_id, int type, const std::string& path);

// The lock released before a change that did not take place is taken again; when that fails the
// overlay shows no lock rather than one the client no longer holds.
void restore_lock(int task_id, const std::string& path, int lock_state);

// An event whose parent folder the local tree holds but the disk no longer has: the user moved
// or removed that folder and the change is on its way. Handling the event now would make the
// folder again under its old name, where nothing would ever send it; the event waits instead
// (logged) for the folder's pending changes, and may be dropped or let through (see
// missing_parent_wait.h); true when it is not to be handled now.
bool parent_gone_from_disk(const QSharedPointer<RemoteEventEntity>& event);

// An event the engine raises itself (id 0).
RemoteEventEntity engine_event(int type, std::int64_t target, std::int64_t parent, int task_id);

// A report of that kind is uploaded in the background.
void queue_error_report(const std::string& kind, const std::string& text);

}  // namespace remote_steps
