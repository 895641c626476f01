#pragma once

// The records the older settings window's tabs hand to the save thread.

#include "database/serverconfig.h"
#include "database/taskmanager.h"

#include <cstdint>
#include <string>
#include <vector>

// One sync task as the task list shows it.
struct TaskListEntry {
    std::string local_folder;
    int task_id = 0;
    std::string remote_folder_name;
    std::int64_t remote_folder_id = 0;
    // For an added task: its first synchronisation, as the window chose it before the save.
    // The save thread registers it with the task manager only once the save is validated.
    InitSyncPriority init_sync_priority = None;
    bool already_synced = false;
};

// What the user changed in the task list: the removed entries, then the added ones.
struct TaskChanges {
    std::vector<TaskListEntry> removed;
    std::vector<TaskListEntry> added;
};

// The speed limits of the bandwidth tab, in bytes per second. The tab keeps each value within
// 32 bits (at most 4194303 KB/s), so nothing is cut here.
struct BandwidthLimits {
    bool limit_upload = false;
    std::uint32_t max_upload = 0;
    bool limit_download = false;
    std::uint32_t max_download = 0;
};

// The nine flags of the general tab, in the tab's order.
struct GeneralTabValues {
    bool startup_launch = false;
    bool transfers_notifications = false;
    bool locks_notifications = true;
    bool accept_reports = false;
    bool platform_trash = true;
    bool system_trash = true;
    bool shell_helper = false;
    bool auto_lock = false;
    bool config_locked = false;
};

// LAN block sharing as the configuration holder stores it (status 1 off, 2 receive only, 3
// receive and serve).
using LanSyncSettings = lansyncconfig;
