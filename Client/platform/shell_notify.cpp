/*
 * Passes shell notices to registered listeners, or records them in the test notifier.
 * current_shell_notifier picks the replacement if one is set, else the system notifier, whose
 * calls go through tell_listeners. The listener list is shared under one mutex, which stays held
 * while listeners are called.
 */
#include "platform/shell_notify.h"

#include <algorithm>
#include <atomic>

namespace plat {

namespace {
std::atomic<shell_notifier*> g_replacement{nullptr};

std::mutex& listeners_mutex() {
    static std::mutex mutex;
    return mutex;
}
// Built at first use, so it is ready even for callers that run during static initialisation.
std::vector<shell_notice_listener*>& listeners() {
    static std::vector<shell_notice_listener*> all;
    return all;
}

// Holding the lock makes a removal wait for a notice in progress. In return, a listener must not
// add or remove listeners from shell_notice, or it blocks on itself.
void tell_listeners(const std::string& notice) {
    std::lock_guard<std::mutex> lock(listeners_mutex());
    for (shell_notice_listener* listener : listeners()) listener->shell_notice(notice);
}
}  // namespace

void add_shell_notice_listener(shell_notice_listener* listener) {
    if (!listener) return;
    std::lock_guard<std::mutex> lock(listeners_mutex());
    listeners().push_back(listener);
}

void remove_shell_notice_listener(shell_notice_listener* listener) {
    std::lock_guard<std::mutex> lock(listeners_mutex());
    auto& all = listeners();
    // Drops each registration of the listener; one added twice gets every notice twice until then.
    all.erase(std::remove(all.begin(), all.end(), listener), all.end());
}

void system_shell_notifier::item_attributes_changed(const std::string& utf8_path) { tell_listeners(utf8_path); }

void system_shell_notifier::all_associations_changed() { tell_listeners("*"); }

bool system_shell_notifier::takes_item_notices() const {
    std::lock_guard<std::mutex> lock(listeners_mutex());
    const auto& all = listeners();
    // False for an empty list. passes_notices_on runs under the lock as well, so it must not call
    // back into the registration functions.
    return std::any_of(all.begin(), all.end(), [](const shell_notice_listener* l) { return l->passes_notices_on(); });
}

shell_notifier& current_shell_notifier() {
    static system_shell_notifier system;
    // Loaded once, so the pointer tested is the pointer used even if another thread changes it.
    shell_notifier* replacement = g_replacement.load();
    return replacement ? *replacement : system;
}

void set_shell_notifier(shell_notifier* replacement) { g_replacement.store(replacement); }

void recording_shell_notifier::item_attributes_changed(const std::string& utf8_path) {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(utf8_path);
}

void recording_shell_notifier::all_associations_changed() {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back("*");
}

std::vector<std::string> recording_shell_notifier::notices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, which later notices do not change.
    return notices_;
}

std::size_t recording_shell_notifier::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_.size();
}

void recording_shell_notifier::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.clear();
}

}  // namespace plat
