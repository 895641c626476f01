/*
 * Releases a path's hold on construction and reacquires it once.
 */
#include "api/lock_holds.h"

#include "core/seam.h"

scoped_hold_release::scoped_hold_release(std::string path) : path_(std::move(path)) {
    if (const auto holds = seam<lock_holds>::get()) holds->release_or_reacquire(path_, true);
}

scoped_hold_release::~scoped_hold_release() { reacquire(); }

void scoped_hold_release::reacquire() {
    if (!released_) return;
    // Cleared first, so the destructor does nothing after an explicit reacquire.
    released_ = false;
    if (const auto holds = seam<lock_holds>::get()) holds->release_or_reacquire(path_, false);
}
