// Registration, merging and notification of errors.

#include "core/error_manager.h"

#include "core/error_manager_detail.h"
#include "core/genericcontainer.h"
#include "core/logger.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/seam.h"
#include "core/session_control.h"
#include "core/sync_tree_registry.h"
#include "core/text_utils.h"
#include "core/transfer_pause.h"
#include "core/translations.h"

#include <algorithm>

using error_manager_detail::generic;
using error_manager_detail::lies_inside;
using error_manager_detail::web_link;

namespace {

std::mutex instance_mutex;
// Shared ownership lets the notification actions hold a weak pointer to the manager, and lets a
// running action keep it alive past destroy_instance().
std::shared_ptr<error_manager> current;

std::unique_ptr<genericcontainer<std::string>> new_message(std::uint32_t id) {
    auto message = std::make_unique<genericcontainer<std::string>>();
    message->set(ERROR_NOTIF_ID, id);
    return message;
}

void post(std::unique_ptr<genericcontainer<std::string>> message) {
    msgdispatch::instance()->post(std::move(message), ERROR_NOTIF_GROUP);
}

// The function is held const behind a shared pointer, so copying an error_callback copies pointers
// and each copy runs the same body.
error_callback::action make_action(std::function<void()> body) {
    return std::make_shared<const std::function<void()>>(std::move(body));
}

// The trees know the remote element: its folder path, then its file path, can be looked up.
bool element_known(sync_tree_registry& registry, std::int32_t task_id, std::uint64_t id) {
    return registry.folder_path_by_id(task_id, id) && registry.file_path_by_id(task_id, id);
}

}  // namespace

// Created on first use. The raw pointer does not keep the manager alive: it must not be used after
// destroy_instance().
error_manager* error_manager::instance() {
    std::lock_guard<std::mutex> lock(instance_mutex);
    if (!current) current.reset(new error_manager);
    return current.get();
}

void error_manager::destroy_instance() {
    std::shared_ptr<error_manager> old;
    {
        // Only the swap happens under the mutex. The manager is released when old goes out of
        // scope, after the unlock, so its destructor does not run with instance_mutex held.
        std::lock_guard<std::mutex> lock(instance_mutex);
        old.swap(current);
    }
}

error_manager::~error_manager() = default;

// --- Common steps ---------------------------------------------------------------------------

bool error_manager::merge_scan(error_type::error_type kind, const judge& decide,
                               std::vector<std::uint32_t>& replaced) {
    // Decide first, change afterwards: a new error found covered leaves everything registered.
    std::vector<std::size_t> hits;
    // Asks the judge about each registered error of this kind, in order of registration. The
    // caller holds errors_mutex. True means that the new error should be registered; the ids of
    // the erased ones are then in replaced, and it is for the caller to announce them.
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (errors[i]->kind() != kind) continue;
        const verdict v = decide(*errors[i]);
        if (v == verdict::covered) return false;
        if (v == verdict::keep) continue;
        hits.push_back(i);
        // Ends the scan at once, so an error further on can no longer turn the answer into
        // covered.
        if (v == verdict::replace_and_stop) break;
    }
    for (std::size_t i : hits) replaced.push_back(errors[i]->id);
    // Erased from the back so that the remaining positions stay right: with hits 1 and 3, erasing
    // 1 first would move the other error to 2.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        errors.erase(errors.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    return true;
}

void error_manager::register_error(std::unique_ptr<error_base> error,
                                   const std::vector<std::uint32_t>& replaced) {
    // Listeners are told of the replaced errors before the new one, so they do not show both at
    // the same time.
    notify_removed(replaced);
    // The id must be set before post_added(), which writes it into the message and into the
    // actions. The counter moves on with each error, so an id still held for a replaced error does
    // not match its successor.
    error->id = next_id++;
    errors.push_back(std::move(error));
    post_added(*errors.back());
}

// Only announces: the errors with these ids must already be out of the list. An empty list posts
// nothing.
void error_manager::notify_removed(const std::vector<std::uint32_t>& ids) {
    for (std::uint32_t id : ids) {
        auto message = new_message(id);
        message->set(ERROR_NOTIF_ADDED, false);
        post(std::move(message));
    }
}

// Carries no ERROR_NOTIF_ADDED, so it reports the outcome of a retry without announcing an error
// as added or removed.
void error_manager::post_failed_retry(std::uint32_t id) {
    auto message = new_message(id);
    message->set(ERROR_NOTIF_RETRY_SUCCESS, false);
    post(std::move(message));
}

error_callback error_manager::callbacks_for(const error_base& error) {
    const std::uint32_t id = error.id;
    // The actions capture the id and a weak pointer, not the error itself, which may be erased
    // long before the user reacts. Once the manager is gone they do nothing.
    const std::weak_ptr<error_manager> manager = weak_from_this();
    error_callback callbacks;
    switch (error.kind()) {
    case error_type::path_too_long:
    case error_type::insufficient_remote_storage:
    case error_type::insufficient_local_storage:
        callbacks.retry = make_action([manager, id] {
            // The retry is handed to run_detached() and not run in the caller's turn. The captured
            // self keeps the manager alive until the retry ends.
            if (auto self = manager.lock()) run_detached([self, id] { self->retry(id, true); });
        });
        break;
    default:
        callbacks.hide = make_action([manager, id] {
            // Runs on the calling thread and takes errors_mutex in remove_error(), so this action
            // must not be called by code that already holds that mutex.
            if (auto self = manager.lock()) self->remove_error(id, true);
        });
        break;
    }
    return callbacks;
}

void error_manager::post_added(const error_base& error) {
    auto message = new_message(error.id);
    message->set(ERROR_NOTIF_ADDED, true);
    message->set(ERROR_NOTIF_TYPE, error.kind());
    message->set(ERROR_NOTIF_CALLBCKS, callbacks_for(error));
    // The meaning and type of the ERROR_NOTIF_OBJ values depend on ERROR_NOTIF_TYPE: OBJ2 is a
    // link for a long path but a reason for a refused connection. A reader must look at the type
    // first. The casts rely on kind() naming the real class.
    switch (error.kind()) {
    case error_type::path_too_long: {
        const auto& e = static_cast<const path2long_error&>(error);
        message->set(ERROR_NOTIF_OBJ, e.local_path);
        // For a file the link is made from its parent folder, for a folder from the folder itself.
        // A local entry has no platform element, so its link is empty.
        message->set(ERROR_NOTIF_OBJ2, e.local_side() ? std::string() : web_link(e.is_file ? e.parent_id : e.element_id));
        message->set(ERROR_NOTIF_OBJ3, e.local_side());
        break;
    }
    case error_type::insufficient_remote_storage: {
        const auto& e = static_cast<const insufficient_remote_storage_error&>(error);
        message->set(ERROR_NOTIF_OBJ, e.quota_level);
        message->set(ERROR_NOTIF_OBJ2, e.quota_level == remote_storage_error_type::folder_quota
                                           ? web_link(e.folder_id)
                                           : std::string());
        message->set(ERROR_NOTIF_OBJ3, e.folder_name);
        message->set(ERROR_NOTIF_OBJ4, e.used);
        message->set(ERROR_NOTIF_OBJ5, e.limit);
        break;
    }
    case error_type::invalid_case:
        message->set(ERROR_NOTIF_OBJ, static_cast<const invalid_case_error&>(error).local_path);
        break;
    case error_type::invalid_remote_name:
    case error_type::insufficient_remote_right:
        // One cast serves both kinds, because insufficient_remote_right_error derives from
        // invalid_remote_name_error.
        message->set(ERROR_NOTIF_OBJ, static_cast<const invalid_remote_name_error&>(error).local_path);
        break;
    case error_type::secure_connection: {
        const auto& e = static_cast<const secure_connection_error&>(error);
        message->set(ERROR_NOTIF_OBJ, e.origin);
        message->set(ERROR_NOTIF_OBJ2, e.reason);
        break;
    }
    case error_type::local_safety: {
        const auto& e = static_cast<const local_safety_error&>(error);
        message->set(ERROR_NOTIF_OBJ, e.local_path);
        message->set(ERROR_NOTIF_OBJ2, e.reason);
        message->set(ERROR_NOTIF_OBJ3, e.count);
        break;
    }
    // Insufficient local storage ends here: its type and its retry action say everything, so no
    // object is set.
    default:
        break;
    }
    post(std::move(message));
}

bool error_manager::retry_in_progress(std::uint32_t id) {
    // add_path_too_long_error() calls this with errors_mutex held, so the order is errors_mutex,
    // then retry_mutex. Taking them the other way round elsewhere could deadlock.
    std::lock_guard<std::mutex> lock(retry_mutex);
    return std::find(retries_in_progress.begin(), retries_in_progress.end(), id) !=
           retries_in_progress.end();
}

// --- Names, rights and letter case ----------------------------------------------------------

void error_manager::add_named_path_error(error_type::error_type kind, const std::string& path,
                                         std::int32_t task_id, bool any_task) {
    const std::string n = generic(path);
    std::lock_guard<std::mutex> lock(errors_mutex);
    std::vector<std::uint32_t> replaced;
    // Keeps the outermost path only. With "/s/a" registered, a new "/s/a/b" is covered and nothing
    // is posted; with "/s/a/b" registered, a new "/s/a" replaces it, along with the other errors
    // inside "/s/a".
    const bool added = merge_scan(kind, [&](const error_base& registered) {
        const auto& o = static_cast<const invalid_remote_name_error&>(registered);
        // With any_task set, an error of another task can cover the new one or be replaced by it.
        if (!any_task && o.task_id != task_id) return verdict::keep;
        const std::string old = generic(o.local_path);
        if (old == n || lies_inside(n, old)) return verdict::covered;
        if (lies_inside(old, n)) return verdict::replace;
        return verdict::keep;
    }, replaced);
    if (!added) return;
    std::unique_ptr<error_base> error;
    if (kind == error_type::insufficient_remote_right) {
        error = std::make_unique<insufficient_remote_right_error>(0, path, task_id);
    } else {
        error = std::make_unique<invalid_remote_name_error>(0, path, task_id);
    }
    register_error(std::move(error), replaced);
}

void error_manager::add_local_safety_error(local_safety_reason::local_safety_reason reason, const std::string& path,
                                           std::uint64_t count) {
    const std::string n = generic(path);
    std::lock_guard<std::mutex> lock(errors_mutex);
    std::vector<std::uint32_t> replaced;
    const bool added = merge_scan(error_type::local_safety, [&](const error_base& registered) {
        const auto& o = static_cast<const local_safety_error&>(registered);
        // Only the same reason on the same path counts as the same error; a folder does not cover
        // what lies inside it, unlike in the errors about names.
        if (o.reason != reason || generic(o.local_path) != n) return verdict::keep;
        // A mass deletion of 12 entries reported again with 12 changes nothing. Reported with 15,
        // the old error goes and a new one with a new id takes its place.
        return o.count == count ? verdict::covered : verdict::replace_and_stop;
    }, replaced);
    if (added) register_error(std::make_unique<local_safety_error>(0, reason, path, count), replaced);
}

void error_manager::remove_local_safety_error(local_safety_reason::local_safety_reason reason,
                                              const std::string& path) {
    const std::string n = generic(path);
    std::lock_guard<std::mutex> lock(errors_mutex);
    std::vector<std::uint32_t> removed;
    // Uses the scan for removal alone: this judge does not answer covered, so the result carries
    // no news and is ignored. When nothing matches, nothing is posted.
    merge_scan(error_type::local_safety, [&](const error_base& registered) {
        const auto& o = static_cast<const local_safety_error&>(registered);
        return o.reason == reason && generic(o.local_path) == n ? verdict::replace : verdict::keep;
    }, removed);
    notify_removed(removed);
}

void error_manager::add_invalid_remote_name_error(const std::string& path, std::int32_t task_id) {
    add_named_path_error(error_type::invalid_remote_name, path, task_id, false);
}

void error_manager::add_invalid_local_name_error(const std::string& path, std::int32_t task_id) {
    // Registers the folder and not the entry, so two refused names in "/s/a" give a single error
    // about "/s/a".
    add_named_path_error(error_type::invalid_remote_name, error_manager_detail::parent_folder(path),
                         task_id, false);
}

void error_manager::add_insufficient_remote_right_error(const std::string& path, std::int32_t task_id) {
    // Passes true for any_task: a path already refused for one task is not reported again for
    // another.
    add_named_path_error(error_type::insufficient_remote_right, path, task_id, true);
}

// Takes no lock itself: the caller must hold errors_mutex, as both callers below do. Paths are
// compared in lower case, so "/s/Doc" and "/s/doc" are the same entry, while the error keeps the
// spelling it was given.
void error_manager::add_invalid_case_error(bool replace, const std::string& path, std::int32_t task_id) {
    const std::string n = to_lower(generic(path));
    std::vector<std::uint32_t> replaced;
    const bool added = merge_scan(error_type::invalid_case, [&](const error_base& registered) {
        const auto& o = static_cast<const invalid_case_error&>(registered);
        if (o.task_id != task_id) return verdict::keep;
        const std::string old = to_lower(generic(o.local_path));
        // The replace flag matters only for an equal path: true registers the error anew under a
        // new id, false leaves the old one standing. An error on a folder above covers the new one
        // in either case.
        if (old == n) return replace ? verdict::replace_and_stop : verdict::covered;
        if (lies_inside(n, old)) return verdict::covered;
        if (lies_inside(old, n)) return verdict::replace;
        return verdict::keep;
    }, replaced);
    if (added) register_error(std::make_unique<invalid_case_error>(0, path, task_id), replaced);
}

void error_manager::add_invalid_case_error_for_local_change(const std::string& path, std::int32_t task_id) {
    const auto registry = seam<sync_tree_registry>::get();
    // The second step runs only if the first succeeded, and the error is registered only after
    // both. The registry is called before errors_mutex is taken, so its work is not done under
    // that lock.
    if (!registry || !registry->remove_by_path(task_id, path) ||
        !registry->forget_remote_element(task_id, path)) {
        return;
    }
    std::lock_guard<std::mutex> lock(errors_mutex);
    add_invalid_case_error(true, path, task_id);
}

void error_manager::add_invalid_case_error_for_remote_change(const std::string& path,
                                                             std::uint64_t remote_id,
                                                             std::int32_t task_id) {
    const auto registry = seam<sync_tree_registry>::get();
    if (!registry || !element_known(*registry, task_id, remote_id)) return;
    std::lock_guard<std::mutex> lock(errors_mutex);
    // With false, a repeated report of the same remote change finds itself covered and posts
    // nothing.
    add_invalid_case_error(false, path, task_id);
}

// --- Path too long ----------------------------------------------------------------------------

void error_manager::add_path_too_long_error(std::uint64_t event_id, std::uint64_t element_id,
                                            std::uint64_t parent_id, bool is_file,
                                            const std::string& path, std::int32_t task_id) {
    const auto registry = seam<sync_tree_registry>::get();
    if (!registry) return;
    const bool known = is_file ? registry->file_path_by_id(task_id, element_id)
                               : element_known(*registry, task_id, element_id);
    if (!known) return;
    // A new platform file is in no tree yet, and a failed retry finds it removed already: the
    // user is told either way.
    if (is_file) registry->remove_file(task_id, element_id);

    std::lock_guard<std::mutex> lock(errors_mutex);
    std::vector<std::uint32_t> replaced;
    const bool added = merge_scan(error_type::path_too_long, [&](const error_base& registered) {
        const auto& o = static_cast<const path2long_error&>(registered);
        if (o.task_id != task_id) return verdict::keep;
        if (o.element_id == element_id && o.is_file == is_file) {
            // While a retry of this very error runs, the registered one stays, so the id that the
            // retry works with remains valid. Otherwise the new report takes its place.
            return retry_in_progress(o.id) ? verdict::covered : verdict::replace_and_stop;
        }
        // Ids are compared before paths, so the relation is found even when a path is empty: with
        // folder 7 registered, a new element whose parent is 7 is covered.
        if (!o.is_file && o.element_id == parent_id) return verdict::covered;
        // Entered unless the new element is the folder that directly holds the registered one.
        // Only the paths can then show a relation, such as a folder several levels up, and with an
        // empty path on either side both errors stay.
        if (is_file || element_id != o.parent_id) {
            if (path.empty() || o.local_path.empty()) return verdict::keep;
            if (generic(path) == generic(o.local_path)) return verdict::covered;
            if (!o.is_file && lies_inside(path, o.local_path)) return verdict::covered;
            if (!is_file && lies_inside(o.local_path, path)) return verdict::replace;
            return verdict::keep;
        }
        return verdict::replace;  // the registered element lies in the new folder
    }, replaced);
    if (!added) return;
    register_error(std::make_unique<path2long_error>(0, event_id, element_id, parent_id, is_file,
                                                     path, task_id),
                   replaced);
}

void error_manager::add_local_path_too_long_error(const std::string& path, std::int32_t task_id) {
    // Task 0 means that the caller does not know the task, so it is looked up from the path. This
    // comes before the scan, which compares task ids.
    if (task_id == 0) task_id = error_manager_detail::task_holding(path);
    std::lock_guard<std::mutex> lock(errors_mutex);
    std::vector<std::uint32_t> replaced;
    const bool added = merge_scan(error_type::path_too_long, [&](const error_base& registered) {
        const auto& o = static_cast<const path2long_error&>(registered);
        if (o.task_id != task_id) return verdict::keep;
        // An error on the same path or on a folder above covers this one, whether it came from the
        // platform or from the local side.
        if (generic(path) == generic(o.local_path) || lies_inside(path, o.local_path)) return verdict::covered;
        // Only local errors inside the new path are replaced. One that names a platform element
        // stays, with its ids and its link.
        if (o.local_side() && lies_inside(o.local_path, path)) return verdict::replace;
        return verdict::keep;
    }, replaced);
    if (!added) return;
    register_error(std::make_unique<path2long_error>(path2long_error::local_entry(0, path, task_id)), replaced);
}

void error_manager::add_path_too_long_at_init_errors(const std::string& root_path,
                                                     const std::vector<std::string>& paths) {
    // The lock is needed for next_id alone. The message takes an id of its own so that it cannot
    // be confused with a registered error, but nothing enters the list and no actions are
    // attached: remove_error() with this id finds nothing.
    std::lock_guard<std::mutex> lock(errors_mutex);
    auto message = new_message(next_id++);
    message->set(ERROR_NOTIF_ADDED, true);
    message->set(ERROR_NOTIF_TYPE, error_type::path_too_long_at_init);
    message->set(ERROR_NOTIF_OBJ, root_path);
    message->set(ERROR_NOTIF_OBJ2, paths);
    post(std::move(message));
}

// --- Local storage ----------------------------------------------------------------------------

void error_manager::add_insufficient_local_storage_error() {
    std::lock_guard<std::mutex> lock(errors_mutex);
    // The kind has no path or task to tell two errors apart, so one is registered at most.
    const bool registered = std::any_of(errors.begin(), errors.end(), [](const auto& e) {
        return e->kind() == error_type::insufficient_local_storage;
    });
    if (!registered) register_error(std::make_unique<insufficient_local_storage_error>(0), {});
    // The pause is applied on each call, even when the error is already registered: if
    // synchronisation was resumed in between, the next failure pauses it again. A service that is
    // not available is skipped, and the message is sent all the same. errors_mutex is still held
    // here, so none of these calls may come back into the manager for that lock on this thread.
    if (auto session = seam<session_control>::get()) session->set_paused(true);
    if (auto transfers = seam<transfer_pause>::get()) transfers->pause_all();
    auto paused = std::make_unique<genericcontainer<std::string>>();
    paused->set(MSG_SYNC_PAUSED, true);
    msgdispatch::instance()->send(std::move(paused));
}

// --- Secure connections -----------------------------------------------------------------------

void error_manager::add_secure_connection_error(const std::string& origin, const std::string& reason) {
    std::lock_guard<std::mutex> lock(errors_mutex);
    std::vector<std::uint32_t> replaced;
    const bool added = merge_scan(error_type::secure_connection, [&](const error_base& registered) {
        const auto& o = static_cast<const secure_connection_error&>(registered);
        if (o.origin != origin) return verdict::keep;
        // One error per origin. The same reason again is covered; a new one, say an expired
        // certificate after a wrong host name, replaces the old error.
        return o.reason == reason ? verdict::covered : verdict::replace_and_stop;
    }, replaced);
    // Leaves before the log call too, so connection attempts refused again for the same reason do
    // not repeat the message to the user.
    if (!added) return;
    register_error(std::make_unique<secure_connection_error>(0, origin, reason), replaced);
    // Said to the user at once, as the error kind of the log does: nothing can be synchronised
    // while the platform is not trusted.
    logger::instance()->log(translations::instance()->tr("TL_GUI_ERROR_SECURE_CONNECTION_PROBLEM", reason),
                            loglevel::error, guilogging::error);
}

void error_manager::remove_secure_connection_error(const std::string& origin) {
    std::lock_guard<std::mutex> lock(errors_mutex);
    std::vector<std::uint32_t> removed;
    // Matches on the origin whatever the reason was. Without a registered error for it the call
    // does nothing, so it needs no check beforehand.
    merge_scan(error_type::secure_connection, [&](const error_base& registered) {
        return static_cast<const secure_connection_error&>(registered).origin == origin ? verdict::replace
                                                                                         : verdict::keep;
    }, removed);
    notify_removed(removed);
}

// --- Removal ----------------------------------------------------------------------------------

void error_manager::remove_error(std::uint32_t id, bool notify) {
    std::lock_guard<std::mutex> lock(errors_mutex);
    const auto it = std::find_if(errors.begin(), errors.end(), [id](const auto& e) { return e->id == id; });
    // An unknown id is normal: the error may have been replaced or hidden already, for example
    // when the hide action is called twice. Nothing is posted then.
    if (it == errors.end()) return;
    errors.erase(it);
    // With notify false the error disappears without a message, and telling the listeners is left
    // to the caller.
    if (notify) notify_removed({id});
}
