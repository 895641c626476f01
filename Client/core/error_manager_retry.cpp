// The retry action of the notifications.

#include "core/error_manager.h"

#include "core/genericcontainer.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/platform_queries.h"
#include "core/seam.h"
#include "core/session_control.h"
#include "core/sync_event_queue.h"
#include "core/transfer_pause.h"

#include <algorithm>

namespace {

constexpr int file_created_event = 3;
constexpr int partial_folder_sync_event = 27;
constexpr int partial_folder_sync_option = 6;

// Gives retry its own copy, so that it can work without the errors lock while another thread
// removes the registered error. Each cast relies on kind() matching the concrete type.
std::unique_ptr<error_base> copy_of(const error_base& error) {
    switch (error.kind()) {
    case error_type::path_too_long:
        return std::make_unique<path2long_error>(static_cast<const path2long_error&>(error));
    case error_type::insufficient_remote_storage:
        return std::make_unique<insufficient_remote_storage_error>(
            static_cast<const insufficient_remote_storage_error&>(error));
    case error_type::insufficient_local_storage:
        return std::make_unique<insufficient_local_storage_error>(
            static_cast<const insufficient_local_storage_error&>(error));
    default:
        return nullptr;  // nothing to retry
    }
}

}  // namespace

// Claims the id, copies the error, acts on the copy, then releases the id. The two locks are taken
// one after the other, never nested, and neither is held while the seams are called.
bool error_manager::retry(std::uint32_t id, bool report_failure) {
    {
        std::lock_guard<std::mutex> lock(retry_mutex);
        if (std::find(retries_in_progress.begin(), retries_in_progress.end(), id) !=
            retries_in_progress.end()) {
            return false;
        }
        retries_in_progress.push_back(id);
    }
    std::unique_ptr<error_base> error;
    {
        std::lock_guard<std::mutex> lock(errors_mutex);
        const auto it = std::find_if(errors.begin(), errors.end(), [id](const auto& e) { return e->id == id; });
        // An unknown id leaves the pointer null: the result stays false, but the claim is still
        // released at the end.
        if (it != errors.end()) error = copy_of(**it);
    }

    bool result = false;
    if (error) {
        switch (error->kind()) {
        case error_type::insufficient_local_storage:
            resume_transfers(id, report_failure);
            result = true;
            break;
        case error_type::insufficient_remote_storage:
            result = requeue_storage_error_events(static_cast<const insufficient_remote_storage_error&>(*error));
            break;
        // Only path_too_long gets here, since copy_of returns null for the remaining kinds. A kind
        // added to copy_of needs its own case, or it would be cast to the wrong type.
        default:
            result = retry_path_too_long(static_cast<const path2long_error&>(*error));
            break;
        }
        // resume_transfers has already removed its error, so that kind is left out here.
        if (error->kind() != error_type::insufficient_local_storage) {
            if (result) {
                // The flag also decides whether the removal is posted: a retry with report_failure
                // false drops the error without notice.
                remove_error(id, report_failure);
            } else if (report_failure) {
                post_failed_retry(id);
            }
        }
    }

    std::lock_guard<std::mutex> lock(retry_mutex);
    // The id is surely found: this call pushed it, and a second call for the same id returns
    // before pushing. Releasing it after the removal keeps another retry from starting on an error
    // about to go.
    retries_in_progress.erase(std::find(retries_in_progress.begin(), retries_in_progress.end(), id));
    return result;
}

// A missing seam skips only its own step; the message is sent and the error removed all the same,
// which is why retry counts this kind as a success.
void error_manager::resume_transfers(std::uint32_t id, bool report_failure) {
    if (auto session = seam<session_control>::get()) session->set_paused(false);
    if (auto transfers = seam<transfer_pause>::get()) transfers->resume_all();
    auto resumed = std::make_unique<genericcontainer<std::string>>();
    resumed->set(MSG_SYNC_PAUSED, false);
    msgdispatch::instance()->send(std::move(resumed));
    remove_error(id, report_failure);
}

// Asks the platform where the element is now and queues its event again. The error is dropped
// only when the platform says the element is gone or out of reach; no reply, a refused token
// or an unknown answer is a failed retry. A local entry is queued again as a new one, whose
// handling registers it again while its path is still too long.
bool error_manager::retry_path_too_long(const path2long_error& error) {
    if (error.local_side()) {
        const auto queue = seam<sync_event_queue>::get();
        return error.task_id != 0 && queue && queue->addLocalCreatedEvent(error.local_path, error.task_id);
    }
    const auto platform = seam<platform_queries>::get();
    if (!platform) return false;
    const parent_reply reply =
        error.is_file ? platform->file_parent(error.element_id) : platform->folder_parent(error.element_id);
    if (reply.answer != platform_answer::ok) {
        // True here means that the error may go, although nothing was queued.
        return reply.answer == platform_answer::not_found ||
               reply.answer == platform_answer::permission_denied;
    }
    remote_event_request event;
    event.event_id = error.event_id;
    event.target_id = error.element_id;
    event.task_id = error.task_id;
    if (error.is_file) {
        event.type = file_created_event;
        // The parent comes from the reply, not from the stored error, because the file may have
        // moved since. For a folder the reply only confirms that it can still be reached.
        event.parent_id = reply.parent_id;
    } else {
        event.type = partial_folder_sync_event;
        event.option = partial_folder_sync_option;
    }
    const auto queue = seam<sync_event_queue>::get();
    return queue && queue->addRemoteEvent(event, false);
}

bool error_manager::requeue_storage_error_events(const insufficient_remote_storage_error& error) {
    const auto queue = seam<sync_event_queue>::get();
    if (!queue) return false;
    bool all_queued = true;
    for (const auto& task : error.paths) {
        for (const auto& path : task.second) {
            // The call stands left of && so that one refusal does not stop the rest. With three
            // paths and the second refused, the third is still queued and the result is false; the
            // error then stays, and the next retry queues all three again. An error without paths
            // gives true.
            all_queued = queue->addLocalCreatedEvent(path, task.first) && all_queued;
        }
    }
    return all_queued;
}
