#pragma once

// Fetching elements back from the platform after a local change that must not stand (a refused
// deletion): remote creation events that download them again.

#include <cstdint>

// The folder, then its files, then the same for every subfolder the task's local tree holds
// below it; only the folder when the tree holds nothing of it.
void fetch_back_folder(int task_id, std::int64_t folder_id, std::int64_t parent_id);
void fetch_back_file(int task_id, std::int64_t file_id, std::int64_t parent_id);
