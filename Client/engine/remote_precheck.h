#pragma once

// The selective-synchronisation bits of the local folders applied in front of the remote
// dispatcher (the folder-move check of the command server is move_sync_check.h).

#include "api/model/remoteevententity.h"
#include "engine/move_sync_check.h"  // the command server's folder-move check

#include <QSharedPointer>

#include <cstdint>

// True refuses the event (it concerns a place the client does not synchronise). It may turn a
// move out of a synchronised place into a deletion, and queue the selective-sync changes a
// folder moved between differently synchronised places needs.
bool precheck_remote_event(const QSharedPointer<RemoteEventEntity>& event);
