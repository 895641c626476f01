#pragma once

// One selective-sync change, one row of table Changes of folderscache.db.

#include <cstdint>

struct SyncChange {
    enum State : std::uint8_t { Pending = 0, Running = 1, Finished = 2 };

    std::int64_t id = 0;
    std::int64_t target_id = 0;  // the folder whose selective-sync state changes
    std::int64_t parent_id = 0;  // the target's parent
    int type = 0;                // the change word
    int event_count = -1;        // -1 when the row has none
    std::uint8_t state = Pending;
    int task_id = 0;             // the task of the row (0 before it is stored)
};
