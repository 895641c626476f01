/*
 * Masks the database's sync types of both folders down to the S, D and F bits, then picks the
 * result from whether each side has all, some or none.
 */
#include "engine/move_sync_check.h"

#include "database/databasemanager.h"
#include "engine/sync_state_flags.h"

namespace {
constexpr int full = SyncS | SyncD | SyncF;
}

int check_move_sync_states(int task_id, const QString& source, const QString& destination) {
    databasemanager* db = databasemanager::instance();
    const int from = db->getFolderSyncType(task_id, source) & full;
    const int to = db->getFolderSyncType(task_id, destination) & full;
    if (from == full) return to != 0 ? 1 : 2;
    if (from != 0) return to == full ? 1 : 0;
    return to == full ? 1 : 2;
}
