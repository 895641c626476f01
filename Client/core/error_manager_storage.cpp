// Uploads refused because a quota of the platform is exhausted.

#include "core/error_manager.h"

#include "core/error_manager_detail.h"
#include "core/platform_queries.h"
#include "core/seam.h"

using error_manager_detail::generic;
using error_manager_detail::lies_inside;
using error_manager_detail::parent_folder;

namespace {

using level = remote_storage_error_type::remote_storage_error_type;

// used + size > quota, without overflowing.
bool exceeded(const quota_section& section, std::uint64_t size) {
    // A section without a quota never refuses, whatever the size. The caller reads *quota only
    // after a true result, so this test also guards that read.
    if (!section.quota) return false;
    const std::uint64_t quota = *section.quota;
    // With a quota of 100 and 90 used, a size of 10 still fits (10 > 10 is false) and 11 does not.
    // With 120 used the first test answers; without it, 100 - 120 would wrap round to a huge
    // remainder.
    return section.used > quota || size > quota - section.used;
}

// The folder's last element once trailing separators are removed.
std::string last_element(std::string folder) {
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    // "/a/b/" has become "/a/b" by now and gives "b"; a name without '/' is returned whole, and
    // "/" alone gives an empty string.
    const auto slash = folder.find_last_of('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

// Joins the lists task by task: a task new to `to` gets its own list, and paths present in both
// are kept twice.
void append_paths(insufficient_remote_storage_error& to, const insufficient_remote_storage_error& from) {
    for (const auto& entry : from.paths) {
        auto& list = to.paths[entry.first];
        list.insert(list.end(), entry.second.begin(), entry.second.end());
    }
}

}  // namespace

// Errors lock held: the first registered storage error that already covers this upload, taken
// out of the list and turned into its successor (same quota, one more path).
std::unique_ptr<error_base> error_manager::find_storage_match(const std::string& path,
                                                              std::uint64_t folder_id,
                                                              std::int32_t task_id,
                                                              std::uint32_t& old_id) {
    for (auto it = errors.begin(); it != errors.end(); ++it) {
        if ((*it)->kind() != error_type::insufficient_remote_storage) continue;
        const auto& old = static_cast<const insufficient_remote_storage_error&>(**it);
        // Only a folder error can fail to cover the upload; a user or platform error takes any
        // path. A folder error covers it when the ids are equal or when the path lies inside its
        // folder.
        if (old.quota_level == remote_storage_error_type::folder_quota && old.folder_id != folder_id &&
            !lies_inside(path, old.folder_path)) {
            continue;
        }
        auto successor = std::make_unique<insufficient_remote_storage_error>(old);
        successor->paths[task_id].push_back(path);
        const std::string parent = parent_folder(path);
        // An upload from further up widens the folder: with "/a/b" registered, a file "/a/f" moves
        // folder_path to "/a". One from deeper down leaves it alone.
        if (lies_inside(old.folder_path, parent)) successor->folder_path = parent;
        // `old` refers to the element that erase() destroys, so its id and the copy above must be
        // taken first.
        old_id = old.id;
        errors.erase(it);
        return successor;
    }
    return nullptr;
}

// Errors lock held: takes into the new error the registered ones of its quota level that it
// covers, or that cover it (it then speaks for theirs).
void error_manager::absorb_storage_errors(insufficient_remote_storage_error& error,
                                          std::vector<std::uint32_t>& replaced) {
    // The loop header does not advance: a kept element is stepped over with ++it, an absorbed one
    // by the iterator that erase() returns.
    for (auto it = errors.begin(); it != errors.end();) {
        if ((*it)->kind() != error_type::insufficient_remote_storage) {
            ++it;
            continue;
        }
        const auto& old = static_cast<const insufficient_remote_storage_error&>(**it);
        if (old.quota_level != error.quota_level) {
            ++it;
            continue;
        }
        // One absorbed error normally ends the scan. The exception is a new folder that contains
        // the registered one, since more of its subfolders may follow.
        bool stop = true;
        if (error.quota_level != remote_storage_error_type::folder_quota) {
            // One user or platform quota: one error.
        } else if (old.folder_id == error.folder_id) {
            // Same folder, two paths: the outer one is kept, so that it spans the uploads of both.
            if (lies_inside(error.folder_path, old.folder_path)) error.folder_path = old.folder_path;
        } else if (generic(old.folder_path) == generic(error.folder_path) ||
                   lies_inside(old.folder_path, error.folder_path)) {
            // A new error on "/a" takes in "/a/b" and then goes on to find "/a/c" too.
            stop = false;
        } else if (lies_inside(error.folder_path, old.folder_path)) {
            // The registered folder is the outer one, so the new error takes over its path, id,
            // name and figures together; a partial copy would show one folder with another's
            // quota.
            error.folder_path = old.folder_path;
            error.folder_id = old.folder_id;
            error.folder_name = old.folder_name;
            error.used = old.used;
            error.limit = old.limit;
        } else {
            ++it;
            continue;
        }
        replaced.push_back(old.id);
        append_paths(error, old);
        it = errors.erase(it);
        if (stop) break;
    }
}

// Tries first to extend a registered error, which needs no quota query. Otherwise it asks the
// platform which quota the upload breaks, builds an error for it and merges the registered ones
// into that. Nothing is registered when the platform cannot answer or no quota is exceeded.
void error_manager::add_insufficient_remote_storage_error(const std::string& path,
                                                          std::uint64_t folder_id,
                                                          std::uint64_t size, std::int32_t task_id) {
    {
        std::lock_guard<std::mutex> lock(errors_mutex);
        std::uint32_t old_id = 0;
        if (auto successor = find_storage_match(path, folder_id, task_id, old_id)) {
            // The successor gets a fresh id, so listeners see the old error removed and another
            // one added.
            successor->id = next_id++;
            errors.push_back(std::move(successor));
            notify_removed({old_id});
            post_added(*errors.back());
            return;
        }
    }

    // The lock is free during the platform query. Another thread may register an error meanwhile;
    // absorb_storage_errors() deals with it afterwards.
    const auto platform = seam<platform_queries>::get();
    if (!platform) return;
    const quota_reply reply = platform->quotas(folder_id);
    if (reply.answer != platform_answer::ok || !reply.record) return;
    const quota_record& record = *reply.record;
    // The order sets the priority: if both the platform and the folder quota are exceeded, the
    // platform one is reported.
    const std::pair<const quota_section*, level> sections[] = {
        {&record.platform, remote_storage_error_type::platform_quota},
        {&record.user, remote_storage_error_type::user_quota},
        {&record.folder, remote_storage_error_type::folder_quota},
    };
    std::unique_ptr<insufficient_remote_storage_error> error;
    for (const auto& section : sections) {
        if (!exceeded(*section.first, size)) continue;
        error = std::make_unique<insufficient_remote_storage_error>(0, section.second, path,
                                                                    section.first->used,
                                                                    *section.first->quota, task_id);
        break;
    }
    if (!error) return;
    if (error->quota_level == remote_storage_error_type::folder_quota) {
        // The folder named by the platform's answer wins over the caller's id. Without one, the
        // caller's id is kept and the name comes from the path.
        if (record.folder_id) {
            error->folder_id = *record.folder_id;
            error->folder_name = platform->folder_name(*record.folder_id).value_or(std::string());
        } else {
            error->folder_id = folder_id;
            error->folder_name = last_element(error->folder_path);
        }
    }
    {
        std::lock_guard<std::mutex> lock(errors_mutex);
        // next_id is shared, hence the lock. It is released before the next one is taken, so ids
        // need not rise along the list.
        error->id = next_id++;
    }
    // Merging, registering and both notices share one lock, so no other change to the list comes
    // between them.
    std::lock_guard<std::mutex> lock(errors_mutex);
    std::vector<std::uint32_t> replaced;
    absorb_storage_errors(*error, replaced);
    notify_removed(replaced);
    errors.push_back(std::move(error));
    post_added(*errors.back());
}
