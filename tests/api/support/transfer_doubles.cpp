#include "api/support/transfer_doubles.h"

#include "api/model/tessalyexception.h"
#include "core/seam.h"

#include <algorithm>

namespace api_test {

void recording_own_changes::add_ignored_local_change(int task_id, int kind, const std::string& path,
                                                     const std::optional<written_content>& written) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++additions_;
    // The latest call for a path wins, even when it carries no content and so replaces an earlier
    // one.
    written_[path] = written;
    const record r{task_id, kind, path};
    // The task id is not compared: adding the same kind and path twice counts 2 additions but
    // leaves one entry, with the task id of the first call.
    if (std::find_if(listed_.begin(), listed_.end(),
                     [&](const record& o) { return o.kind == kind && o.path == path; }) == listed_.end())
        listed_.push_back(r);
}

void recording_own_changes::remove_ignored_local_change(int, int kind, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted even if nothing matches, so this is the number of calls and not of entries removed.
    // The written content of the path is kept.
    ++removals_;
    listed_.erase(std::remove_if(listed_.begin(), listed_.end(),
                                 [&](const record& o) { return o.kind == kind && o.path == path; }),
                  listed_.end());
}

void recording_own_changes::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Empties just the list; both counters and the written contents go on from where they were.
    listed_.clear();
}

std::vector<recording_own_changes::record> recording_own_changes::listed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return listed_;
}

std::optional<written_content> recording_own_changes::written_to(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = written_.find(path);
    // A path that was never added and one added without content both give nullopt.
    return found == written_.end() ? std::nullopt : found->second;
}

int recording_own_changes::additions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return additions_;
}

int recording_own_changes::removals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return removals_;
}

void scripted_task_trees::look_up(int) {
    // The hook runs before the check, so it can set or clear failing for the very lookup that
    // called it.
    if (on_lookup) on_lookup();
    if (failing) throw tessalyexception(6, "", "folder_tree_registry");
}

tree_path_info scripted_task_trees::conflict_path_info(int task, const std::string& local_path, bool remote) {
    look_up(task);
    const auto& files = remote ? remote_files : local_files;
    const auto found = files.find(local_path);
    // The first member tells the outcome: 1 with an empty text for another task or an unlisted
    // path, 0 with the stored hash when found.
    if (task != task_id || found == files.end()) return {1, std::string()};
    return {0, found->second};
}

std::vector<std::string> scripted_task_trees::files_like(int task, const std::string& md5) {
    look_up(task);
    std::vector<std::string> paths;
    if (task != task_id) return paths;
    for (const auto& [path, hash] : local_files)
        if (hash == md5) paths.push_back(path);
    return paths;
}

std::int64_t scripted_task_trees::id_by_path(int task, const std::string& local_path, bool, bool accept_folders, int) {
    look_up(task);
    const auto found = folder_ids.find(local_path);
    // Looks among the folders only, so a call that does not accept folders gets 0 even for a
    // listed path.
    return task == task_id && accept_folders && found != folder_ids.end() ? found->second : 0;
}

std::string scripted_task_trees::root_path(int task) {
    look_up(task);
    return task == task_id ? root : std::string();
}

std::int64_t scripted_task_trees::root_id(int task, bool) {
    look_up(task);
    return task == task_id ? remote_root_id : 0;
}

void scripted_task_trees::remove_by_path(int task, const std::string& local_path) {
    look_up(task);
    local_files.erase(local_path);
    // Noted even when the path was not in local_files, so a test sees each removal asked for, in
    // order.
    removed.push_back(local_path);
}

bool recording_lock_holds::release_or_reacquire(const std::string& path, bool release) {
    // Both directions share one list, so their order can be checked, for example "release /a" and
    // then "reacquire /a".
    calls.push_back((release ? "release " : "reacquire ") + path);
    return true;
}

bool recording_event_intake::add_remote_event(const RemoteEventEntity& event, bool check) {
    added.push_back(event);
    // Grows together with added, so checks[i] belongs to added[i].
    checks.push_back(check);
    return true;
}

bool recording_event_intake::push_front_remote_event(const RemoteEventEntity& event) {
    // Kept apart from added and in the order of the calls: the last event pushed to the front is
    // the last one here.
    pushed_front.push_back(event);
    return true;
}

void transfer_doubles::install() {
    seam<own_changes>::install(changes);
    seam<task_trees>::install(trees);
    seam<lock_holds>::install(holds);
    seam<remote_event_intake>::install(events);
}

}  // namespace api_test
