#pragma once

// Seam: the sync engine's local lock registry, as far as the name filters ask it whether this
// user holds the lock of a file. Filled by the engine's lock manager; while it is missing no
// file counts as locked.

#include <string>

enum class local_lock_state { not_locked = 1, locked_by_me = 2, locked_by_other = 3 };

class local_lock_states {
public:
    virtual ~local_lock_states() = default;

    virtual local_lock_state lock_state(const std::string& path) = 0;
};
