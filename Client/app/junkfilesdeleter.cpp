/*
 * Walks a folder tree recursively and compares names with two fixed lists. Each match is logged,
 * and with fix it is also deleted by its id through the API object. The files of a folder are
 * handled before its subfolders.
 */
#include "app/junkfilesdeleter.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "core/translations.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

const std::array<const char*, 2> junk_files{".DS_Store", "Thumbs.db"};
const std::array<const char*, 4> junk_folders{".Trash", ".Spotlight-V100", ".Trashes", ".fseventsd"};

// The whole name must match, case included: "Thumbs.db" is listed, "thumbs.db" is not.
template <std::size_t N>
bool listed(const std::array<const char*, N>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&name](const char* junk) { return name == junk; });
}

}  // namespace

void junkfilesdeleter::scan_folder(const FolderInfo* folder, bool fix) {
    if (!folder) return;
    translations* texts = translations::instance();
    for (const FileInfo* file : folder->files) {
        if (!listed(junk_files, file->name)) continue;
        maintenance::log_line(texts->tr("TL2_JUNK_FILES_DELETER_FILE_FOUND", maintenance::relative_path(file)),
                              loglevel::debug);
        if (fix) api_.delete_file(file->id, nullptr);
    }
    for (const FolderInfo* child : folder->folders) {
        // Only folders that are not listed are descended into; a listed one is reported and
        // deleted as a whole, so its contents need no calls of their own.
        if (!listed(junk_folders, child->name)) {
            scan_folder(child, fix);
            continue;
        }
        maintenance::log_line(texts->tr("TL2_JUNK_FILES_DELETER_FOLDER_FOUND", maintenance::relative_path(child)),
                              loglevel::debug);
        if (fix) api_.delete_folder(child->id);
    }
}
