/*
 * Moves the top-level files out of the tree into a list of its own, then searches what is left of
 * the tree for each one's MD5 and logs the matches. With fix it also deletes the top-level copy
 * through the API. A last log line gives the totals.
 */
#include "app/dltorootdeleter.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "core/translations.h"

const FileInfo* dltorootdeleter::find_by_hash(const std::string& md5, const FolderInfo* folder) {
    for (const FileInfo* file : folder->files)
        if (file->hash == md5) return file;
    for (const FolderInfo* child : folder->folders)
        if (const FileInfo* found = find_by_hash(md5, child)) return found;
    return nullptr;
}

void dltorootdeleter::scan(FolderInfo& tree, bool fix) {
    // Top-level files are compared with what lies deeper only, never with each other.
    for (FileInfo* file : tree.files) top_files_.emplace_back(file);
    // Emptied so that find_by_hash cannot match a top-level file with itself; top_files_ owns
    // these files from here on.
    tree.files.clear();
    translations* texts = translations::instance();
    unsigned duplicates = 0;
    for (const auto& file : top_files_) {
        // Two files without a hash would otherwise count as equal.
        if (file->hash.empty()) continue;
        const FileInfo* deeper = find_by_hash(file->hash, &tree);
        if (!deeper) continue;
        // The file has left the tree: its path is its own name.
        maintenance::log_line(texts->tr("TL2_DL_TO_ROOT_DELETER_FOUND", std::to_string(file->id),
                                        std::to_string(deeper->id), file->name, maintenance::relative_path(deeper)),
                              loglevel::debug);
        ++duplicates;
        if (fix) {
            const bool to_trash = false;
            api_.delete_file(file->id, &to_trash);
        }
    }
    // Files without a hash are part of the second number: 12 top-level files, 3 of them with a
    // deeper copy, give 3 and 12.
    maintenance::log_line(texts->tr("TL2_DL_TO_ROOT_DELETER_STATS", std::to_string(duplicates),
                                    std::to_string(top_files_.size())),
                          loglevel::debug);
}
