#pragma once

// Which sync task holds a local path: the first task whose local root is the path or one of
// its parent folders ("/" boundary). The link dialogs look their objects up in that task.

#include <string>

// 0 when no task holds the path.
int link_task_of(const std::string& local_path);
