#pragma once

// The check, at engine start, that the local folder of every sync task still exists.

#include <cstddef>
#include <string>
#include <vector>

// Releases the sync-root lock of each folder, tests it, and reports the missing ones: one ERROR
// line each and one message for the user (singular or plural). Answers the positions of the
// missing folders, in order.
std::vector<std::size_t> report_missing_task_directories(const std::vector<std::string>& folders);

// For any list of task records with a `local_folder` text (the engine's copy of the settings'
// tasks). With `remove`, the tasks whose folder is missing leave the list. True when every
// folder exists.
template <class Task>
bool check_task_directories(std::vector<Task>& tasks, bool remove) {
    std::vector<std::string> folders;
    folders.reserve(tasks.size());
    for (const auto& task : tasks) folders.push_back(task.local_folder);
    const std::vector<std::size_t> missing = report_missing_task_directories(folders);
    if (remove) {
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(*it));
        }
    }
    return missing.empty();
}
