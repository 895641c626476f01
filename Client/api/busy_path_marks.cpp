/*
 * Looks the seam up afresh when marking and again when releasing, so no marks object is held
 * between.
 */
#include "api/busy_path_marks.h"

#include "core/seam.h"

scoped_busy_mark::scoped_busy_mark(const std::string& path) : path_(path) {
    if (const auto marks = seam<busy_path_marks>::get()) taken_ = marks->add_path(path_, 0);
}

scoped_busy_mark::~scoped_busy_mark() {
    if (!taken_) return;
    if (const auto marks = seam<busy_path_marks>::get()) marks->remove_path(path_);
}
