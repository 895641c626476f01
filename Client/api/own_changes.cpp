/*
 * Announces a local change on construction and takes the announcement back at most once, through
 * withdraw() or the destructor, unless keep() came first.
 */
#include "api/own_changes.h"

#include "core/seam.h"

scoped_own_change::scoped_own_change(int task_id, int kind, std::string path, std::optional<written_content> written)
    : task_id_(task_id), kind_(kind), path_(std::move(path)) {
    if (const auto changes = seam<own_changes>::get())
        changes->add_ignored_local_change(task_id_, kind_, path_, written);
}

scoped_own_change::~scoped_own_change() { withdraw(); }

void scoped_own_change::withdraw() {
    if (kept_) return;
    // Also marks the withdrawal as done, so the destructor does not send it a second time.
    kept_ = true;
    if (const auto changes = seam<own_changes>::get())
        changes->remove_ignored_local_change(task_id_, kind_, path_);
}
