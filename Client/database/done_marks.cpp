/*
 * Hands waiting marks from the code that adds them to the code that writes them, holding the mutex
 * only while the list changes.
 */
#include "database/done_marks.h"

#include <iterator>

std::size_t done_marks::add(done_mark mark) {
    std::lock_guard<std::mutex> lock(mutex_);
    marks_.push_back(std::move(mark));
    return marks_.size();
}

std::vector<done_mark> done_marks::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<done_mark> taken;
    taken.swap(marks_);
    return taken;
}

void done_marks::put_back(std::vector<done_mark> marks) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Older marks stay first, so the newest mark of a row is the last one written.
    marks.insert(marks.end(), std::make_move_iterator(marks_.begin()), std::make_move_iterator(marks_.end()));
    marks_.swap(marks);
}

bool done_marks::empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return marks_.empty();
}
