#pragma once

// The per-path states the transfer runs and the event handlers show, through the shell server's
// state store. Without that store nothing is shown.

#include "core/seam.h"
#include "engine/path_state_store.h"
#include "filesystem/genericfilesystem.h"

#include <string>

namespace path_states {

inline void show(int task_id, const std::string& path, int state) {
    if (const auto store = seam<path_state_store>::get()) store->set_path_state(task_id, path, state, true);
}

inline void show_lock(int task_id, const std::string& path, int lock_state) {
    if (const auto store = seam<path_state_store>::get()) store->set_path_lockstate(task_id, path, lock_state, true);
}

inline void show_with_lock(int task_id, const std::string& path, int state, int lock_state) {
    if (const auto store = seam<path_state_store>::get())
        store->set_path_state_and_lock(task_id, path, state, lock_state, true);
}

inline void forget(int task_id, const std::string& path, bool notify = true) {
    if (const auto store = seam<path_state_store>::get()) store->remove_path(task_id, path, notify);
}

inline void move(int task_id, const std::string& old_path, const std::string& new_path) {
    if (const auto store = seam<path_state_store>::get()) store->move_path(task_id, old_path, new_path, true);
}

// The state for a file that is there; a path without a file shows nothing.
inline void show_if_file(int task_id, const std::string& path, int state) {
    if (genericfilesystem::is_regular_file_utf8(path))
        show(task_id, path, state);
    else
        forget(task_id, path);
}

}  // namespace path_states
