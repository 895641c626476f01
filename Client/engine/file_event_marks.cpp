/*
 * Counts incoming events per file and per folder in fixed tables of atomic counters, so that a
 * reader can tell whether anything arrived since an earlier look. Taking in an event raises the
 * counters; a reader keeps the value it got and later compares it for equality. The value itself
 * has no meaning, and no lock is needed.
 */
#include "engine/file_event_marks.h"

#include "api/model/remote_event_types.h"
#include "api/model/remoteevententity.h"

#include <functional>

namespace {
constexpr std::size_t slot_count = std::size_t{1} << 16;

// Events that change only what they name: a file, a lock, a folder made in its parent.
bool names_all_it_changes(int type) {
    using namespace remote_event_type;
    return type == file_created || type == file_modified || type == file_deleted || type == folder_created ||
           type == lock_set || type == lock_removed;
}
}  // namespace

file_event_marks& file_event_marks::instance() {
    static file_event_marks marks;
    return marks;
}

// The arrays come from new without initial values, so each counter is set to zero before use.
file_event_marks::file_event_marks()
    : marks_(new std::atomic<std::uint32_t>[slot_count]), folder_marks_(new std::atomic<std::uint32_t>[slot_count]) {
    for (std::size_t i = 0; i < slot_count; ++i) {
        marks_[i].store(0, std::memory_order_relaxed);
        folder_marks_[i].store(0, std::memory_order_relaxed);
    }
}

std::size_t file_event_marks::slot(std::int64_t id) { return std::hash<std::int64_t>{}(id) % slot_count; }

void file_event_marks::note(std::int64_t id) { marks_[slot(id)].fetch_add(1, std::memory_order_acq_rel); }

// A file created in folder 7 moves the file's mark and the folder marks of both ids; a type
// outside the list also moves every folder's mark.
void file_event_marks::note(const RemoteEventEntity& event) {
    note(event.targetId);
    folder_marks_[slot(event.targetId)].fetch_add(1, std::memory_order_acq_rel);
    folder_marks_[slot(event.parentId)].fetch_add(1, std::memory_order_acq_rel);
    if (!names_all_it_changes(event.type)) every_folder_.fetch_add(1, std::memory_order_acq_rel);
}

std::uint32_t file_event_marks::mark(std::int64_t id) const { return marks_[slot(id)].load(std::memory_order_acquire); }

// Both counters only grow: their sum moves whenever either does.
std::uint32_t file_event_marks::folder_mark(std::int64_t folder_id) const {
    return folder_marks_[slot(folder_id)].load(std::memory_order_acquire) +
           every_folder_.load(std::memory_order_acquire);
}
