#include "engine/file_event_marks.h"

#include <functional>

namespace {
constexpr std::size_t slot_count = std::size_t{1} << 16;
}  // namespace

file_event_marks& file_event_marks::instance() {
    static file_event_marks marks;
    return marks;
}

file_event_marks::file_event_marks() : marks_(new std::atomic<std::uint32_t>[slot_count]) {
    for (std::size_t i = 0; i < slot_count; ++i) marks_[i].store(0, std::memory_order_relaxed);
}

std::size_t file_event_marks::slot(std::int64_t id) { return std::hash<std::int64_t>{}(id) % slot_count; }

void file_event_marks::note(std::int64_t id) { marks_[slot(id)].fetch_add(1, std::memory_order_acq_rel); }

std::uint32_t file_event_marks::mark(std::int64_t id) const { return marks_[slot(id)].load(std::memory_order_acquire); }
