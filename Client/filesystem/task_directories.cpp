#include "filesystem/task_directories.h"

#include "filesystem/folder_lock_registry.h"
#include "filesystem/fs_log.h"
#include "filesystem/genericfilesystem.h"

std::vector<std::size_t> report_missing_task_directories(const std::vector<std::string>& folders) {
    using genericfilesystem::detail::log_line;
    using genericfilesystem::detail::tr;
    std::vector<std::size_t> missing;
    std::string list;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        // Whether it was held or not, nothing holds the folder afterwards.
        folder_lock_registry::instance().lock(folder);
        folder_lock_registry::instance().unlock(folder);
        if (genericfilesystem::exists_utf8(folder)) continue;
        log_line(tr("TL2_TASK_DIRECTORY_NOT_FOUND", folder), loglevel::error);
        list += tr("TL_GUI_TASK_DIRECTORIES_NOT_FOUND3", folder);
        missing.push_back(i);
    }
    if (missing.empty()) return missing;
    const bool one = missing.size() == 1;
    const std::string message = tr(one ? "TL_GUI_TASK_DIRECTORY_NOT_FOUND" : "TL_GUI_TASK_DIRECTORIES_NOT_FOUND") +
                                list +
                                tr(one ? "TL_GUI_TASK_DIRECTORY_NOT_FOUND2" : "TL_GUI_TASK_DIRECTORIES_NOT_FOUND2");
    logger::instance()->log(message, loglevel::all, guilogging::error);
    return missing;
}
