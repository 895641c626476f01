#include "platform/shell_notify.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<shell_notifier*> g_replacement{nullptr};
}

shell_notifier& current_shell_notifier() {
    static system_shell_notifier system;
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
