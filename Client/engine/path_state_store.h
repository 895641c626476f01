#pragma once

// Seam: the per-path sync and lock states that the file manager's overlays show, kept by the
// shell integration server. Filled by that server at start-up; while it is missing the engine
// has nowhere to show a state and the calls are skipped.

#include <string>

class path_state_store {
public:
    virtual ~path_state_store() = default;

    // state: 1 synchronised, 2 synchronising, 4 error, 5 partly synchronised, 6 not
    // synchronised. notify asks the file manager to refresh the path.
    virtual void set_path_state(int task_id, const std::string& path, int state, bool notify) = 0;
    // lock state: 1 none, 2 this user's lock, 3 another user's lock.
    virtual void set_path_lockstate(int task_id, const std::string& path, int lock_state,
                                    bool notify) = 0;
    // Both at once (one refresh of the file manager).
    virtual void set_path_state_and_lock(int task_id, const std::string& path, int state, int lock_state,
                                         bool notify) {
        set_path_state(task_id, path, state, false);
        set_path_lockstate(task_id, path, lock_state, notify);
    }
    // The path shows no state any more.
    virtual void remove_path(int task_id, const std::string& path, bool notify) = 0;
    // The states of the path and of everything below it now belong to the new path (a folder
    // moved on the platform); notify refreshes both places.
    virtual void move_path(int task_id, const std::string& old_path, const std::string& new_path, bool notify) = 0;
};
