#pragma once

// Seam: recording the user's wish that folders be synchronised (mask 7) or not (mask 1), filled
// by the engine's selective-sync changes. While it is missing the request is dropped.

#include <QList>
#include <QString>

class selective_sync_requests {
public:
    virtual ~selective_sync_requests() = default;
    virtual void set_folders_sync_state(const QList<QString>& folders, int wanted_mask, int task_id) = 0;
};
