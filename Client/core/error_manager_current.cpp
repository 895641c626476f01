// What the error manager holds now: the digest the tray shows, and the withdrawal of the errors
// whose local entry is no longer what was refused.

#include "core/error_manager.h"

#include "core/error_manager_detail.h"
#include "platform/entry_status.h"

namespace {

enum class entry_now { gone, link, other };

// Unreadable counts as there: only an entry surely gone withdraws its error.
entry_now entry_at(const std::string& path) {
    bool link = false;
    const plat::entry_status status = plat::read_entry_status_unfollowed(path, link);
    if (link) return entry_now::link;
    return status.kind == plat::entry_kind::missing ? entry_now::gone : entry_now::other;
}

// The local path whose entry the error is about, when its cause is read on the disk; none
// otherwise. `link`: the cause is the entry being a symbolic link.
const std::string* local_cause(const error_base& error, bool& link) {
    link = false;
    // A path too long for the system is never read back: it stays as long as its error.
    switch (error.kind()) {
    case error_type::invalid_remote_name:
    case error_type::insufficient_remote_right: {
        const auto& e = static_cast<const invalid_remote_name_error&>(error);
        return e.local_entry ? &e.local_path : nullptr;
    }
    case error_type::local_safety: {
        const auto& e = static_cast<const local_safety_error&>(error);
        link = e.reason == local_safety_reason::symbolic_link;
        return link || error_manager_detail::refused_place(e.reason) ? &e.local_path : nullptr;
    }
    default:
        return nullptr;
    }
}

std::string subject_of(const error_base& error) {
    switch (error.kind()) {
    case error_type::path_too_long:
        return static_cast<const path2long_error&>(error).local_path;
    case error_type::invalid_case:
        return static_cast<const invalid_case_error&>(error).local_path;
    case error_type::insufficient_remote_storage:
        return static_cast<const insufficient_remote_storage_error&>(error).folder_name;
    case error_type::invalid_remote_name:
    case error_type::insufficient_remote_right:
        return static_cast<const invalid_remote_name_error&>(error).local_path;
    case error_type::secure_connection:
        return static_cast<const secure_connection_error&>(error).origin;
    case error_type::local_safety:
        return static_cast<const local_safety_error&>(error).local_path;
    default:
        return std::string();
    }
}

}  // namespace

void error_manager::drop_errors_of_gone_entries() {
    // The paths are read first and the disk looked at without the lock: registrations go on
    // meanwhile, and an error registered since then is left for the next look.
    std::vector<std::pair<std::uint32_t, std::pair<std::string, bool>>> looked_at;
    {
        std::lock_guard<std::mutex> lock(errors_mutex);
        for (const auto& error : errors) {
            bool link = false;
            if (const std::string* path = local_cause(*error, link)) looked_at.push_back({error->id, {*path, link}});
        }
    }
    if (looked_at.empty()) return;
    std::vector<std::uint32_t> gone;
    for (const auto& [id, cause] : looked_at) {
        const entry_now now = entry_at(cause.first);
        if (now == entry_now::gone || (cause.second && now != entry_now::link)) gone.push_back(id);
    }
    for (std::uint32_t id : gone) remove_error(id, true);
}

error_manager::error_digest error_manager::digest(std::size_t named) {
    std::lock_guard<std::mutex> lock(errors_mutex);
    error_digest out;
    out.count = errors.size();
    for (std::size_t i = 0; i < errors.size() && i < named; ++i)
        out.first.push_back({errors[i]->kind(), subject_of(*errors[i])});
    return out;
}
