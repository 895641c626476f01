#pragma once

// One node of a task's tree of per-path states, and one queued change of a path's row.

#include <map>
#include <memory>
#include <string>

// Sync states: 0 not evaluated yet, 1 synchronised, 2 synchronising, 3 unknown (ignored when a
// folder's state is worked out from its children), 4 offline, 5 online only, 6 error.
enum SyncState : int {
    SyncStateNotEvaluated = 0,
    SyncStateSynchronised = 1,
    SyncStateSynchronising = 2,
    SyncStateUnknown = 3,
    SyncStateOffline = 4,
    SyncStateOnline = 5,
    SyncStateError = 6,
};

struct state_node {
    int state = SyncStateUnknown;
    int lockstate = 1;  // LockState: 1 not locked, 2 this user's lock, 3 another user's
    // By component name; an ordered map, so that working out a folder's state from its children
    // meets them in the same order every time.
    std::map<std::string, std::unique_ptr<state_node>> children;
    bool stored = false;    // the current values have been queued for storage
    bool notified = false;  // the file manager was told directly once although nothing changed

    state_node() = default;
    state_node(const state_node&) = delete;
    state_node& operator=(const state_node&) = delete;

    // The named child, created with the initial values when missing.
    state_node& child(const std::string& name);
};

struct pending_state {
    int state = 0;
    int lockstate = 0;
    bool notify = false;
    bool removed = false;  // the path's row is to be deleted
};
