#pragma once

#include "engine/move_sync_check.h"

// The selective-synchronisation bits of the local folders applied outside the local event
// filter: in front of the remote dispatcher, and for the command server's folder-move check.

#include "api/model/remoteevententity.h"
#include "engine/move_sync_check.h"  // the command server's folder-move check

#include <QSharedPointer>
#include <QString>

#include <cstdint>

// True refuses the event (it concerns a place the client does not synchronise). It may turn a
// move out of a synchronised place into a deletion, and queue the selective-sync changes a
// folder moved between differently synchronised places needs.
bool precheck_remote_event(const QSharedPointer<RemoteEventEntity>& event);

