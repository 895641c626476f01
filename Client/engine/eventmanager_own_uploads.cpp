// The files the client's own uploads created: the platform's event of each creation comes back
// to the client through the event stream.

#include "engine/eventmanager.h"

#include <algorithm>

// Several records for one file are kept side by side, not merged. An upload without a platform id
// is dropped, as no event could be matched to it.
void EventManager::recordOwnUpload(own_upload upload) {
    if (upload.file_id == 0) return;
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    // The time is taken under the lock, so the records stand oldest first and clearing expired
    // ones from the front is enough.
    const auto now = std::chrono::steady_clock::now();
    while (!ownUploads.empty() && now - ownUploads.front().recorded > own_upload_lifetime) ownUploads.pop_front();
    upload.recorded = now;
    ownUploads.push_back(std::move(upload));
}

namespace {

// Expired records are cleared only when a new upload is recorded, so the search checks the age
// itself. Of several live records for one file it finds the oldest.
template <typename List>
auto find_own_upload(List& uploads, int task_id, std::int64_t file_id) {
    const auto now = std::chrono::steady_clock::now();
    return std::find_if(uploads.begin(), uploads.end(), [&](const EventManager::own_upload& upload) {
        return upload.task_id == task_id && upload.file_id == file_id &&
               now - upload.recorded <= EventManager::own_upload_lifetime;
    });
}

}  // namespace

bool EventManager::holdsOwnUpload(int task_id, std::int64_t file_id) {
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    return find_own_upload(ownUploads, task_id, file_id) != ownUploads.end();
}

// Unlike holdsOwnUpload, this uses the record up: a second call for the same file finds nothing
// unless it was recorded twice.
std::optional<EventManager::own_upload> EventManager::takeOwnUpload(int task_id, std::int64_t file_id) {
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    const auto found = find_own_upload(ownUploads, task_id, file_id);
    if (found == ownUploads.end()) return std::nullopt;
    own_upload taken = std::move(*found);
    ownUploads.erase(found);
    return taken;
}
