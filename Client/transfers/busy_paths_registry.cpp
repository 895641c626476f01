/*
 * Keeps a mutex-guarded list of reserved paths and refuses a reservation that equals, contains or
 * lies inside one already held. A path becomes a key before the lock is taken; the search and the
 * change that depends on it then share one lock, so two threads cannot both win the same path.
 * Adding and renaming use one conflict scan that logs refusals, while the plain query makes the
 * same three tests silently.
 */
#include "transfers/busy_paths_registry.h"

#include "core/byte_strings.h"
#include "core/logger.h"
#include "core/text_utils.h"
#include "filesystem/genericfilesystem.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// Guards the pointer alone, not the entries. A pointer from instance() is used after this lock is
// released, so destroy_instance() must wait until no thread still uses one.
std::mutex holder_mutex;
std::unique_ptr<busy_paths_registry> holder;

void log_refusal(const std::string& text) { logger::instance()->log(text, loglevel::debug); }

// True when `path` lies below `folder`.
bool lies_below(const std::string& path, std::string folder) {
    // The closing slash keeps siblings apart: "/a/b" is compared as "/a/b/", so "/a/b/c" lies
    // below it and "/a/bc" does not.
    ensure_suffix(folder, "/");
    return starts_with(path, folder) && path.size() > folder.size();
}

}  // namespace

busy_paths_registry* busy_paths_registry::instance() {
    std::lock_guard<std::mutex> lock(holder_mutex);
    if (!holder) holder.reset(new busy_paths_registry());
    return holder.get();
}

void busy_paths_registry::destroy_instance() {
    std::lock_guard<std::mutex> lock(holder_mutex);
    holder.reset();
}

std::string busy_paths_registry::key_of(const std::string& path) {
    std::string key = normalize_nfc(genericfilesystem::generic_path_utf8(path));
    // A lone "/" stays, or the root would get an empty key.
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

bool busy_paths_registry::is_free(const std::string& path) {
    const std::string key = key_of(path);
    std::lock_guard<std::mutex> lock(mutex_);
    return std::none_of(entries_.begin(), entries_.end(), [&](const entry& taken) {
        return taken.key == key || lies_below(key, taken.key) || lies_below(taken.key, key);
    });
}

// The caller holds mutex_, which is not recursive, so this must not lock it again.
bool busy_paths_registry::conflicts_locked(const std::string& key) const {
    for (const entry& taken : entries_) {
        if (taken.key == key) {
            log_refusal("[API] Path deja verouille : " + taken.key);
            return true;
        }
        if (lies_below(key, taken.key)) {
            log_refusal("[API] Parent deja verouille : " + taken.key + " - " + key);
            return true;
        }
        if (lies_below(taken.key, key)) {
            log_refusal("[API] Enfant deja verouille : " + taken.key + " - " + key);
            return true;
        }
    }
    return false;
}

bool busy_paths_registry::add_path(const std::string& path, int flag) {
    const std::string key = key_of(path);
    std::lock_guard<std::mutex> lock(mutex_);
    if (conflicts_locked(key)) return false;
    entries_.push_back({key, flag});
    return true;
}

bool busy_paths_registry::rename_path(const std::string& old_path, const std::string& new_path, int flag) {
    const std::string old_key = key_of(old_path);
    const std::string new_key = key_of(new_path);
    std::lock_guard<std::mutex> lock(mutex_);
    // The old entry leaves the list before the check, or it would block a move into its own
    // subtree, such as "/a" to "/a/b". Without an old entry this works like add_path.
    const auto old_entry =
        std::find_if(entries_.begin(), entries_.end(), [&](const entry& e) { return e.key == old_key; });
    const bool had_old = old_entry != entries_.end();
    // Taken before erase() invalidates the iterator; a refused rename needs it to restore the
    // order.
    const auto old_index = old_entry - entries_.begin();
    entry kept{};
    if (had_old) {
        kept = *old_entry;
        entries_.erase(old_entry);
    }
    if (conflicts_locked(new_key)) {
        // The old reservation stays where it was: the caller still holds that path.
        if (had_old) entries_.insert(entries_.begin() + old_index, kept);
        return false;
    }
    entries_.push_back({new_key, flag});
    return true;
}

bool busy_paths_registry::remove_path(const std::string& path) {
    const std::string key = key_of(path);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const entry& e) { return e.key == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}
