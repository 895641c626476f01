/*
 * Reads and writes the mark that ties a folder on disk to its remote id, and replaces older marker
 * files with it. A scan collects the marker files, groups them by folder, writes the mark where
 * none exists and only then deletes them. The mark itself is kept by the platform layer, where id
 * 0 stands for no mark. Comparing marks with the places the registry knows tells a moved folder
 * from another one at the same path.
 */
#include "engine/folder_markers.h"

#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/local_folder_scan.h"
#include "platform/folder_mark.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <vector>

namespace {
const std::string marker_suffix = ".kvd_cache";

struct marker_file {
    std::string name;
    std::int64_t id;
};

// Each folder's marker files, by folder.
std::map<std::string, std::vector<marker_file>> by_folder(const std::vector<std::string>& paths) {
    // A folder enters the map only together with a file, so carry_over can rely on a list that is
    // not empty.
    std::map<std::string, std::vector<marker_file>> folders;
    for (const std::string& path : paths) {
        const std::string name = genericfilesystem::file_name_utf8(path);
        if (const auto id = marker_folder_id(name))
            folders[genericfilesystem::parent_path_utf8(path)].push_back({name, *id});
    }
    return folders;
}

void carry_over(const std::string& folder, std::vector<marker_file>& files) {
    // The one an older version read: the last in name order.
    std::sort(files.begin(), files.end(),
              [](const marker_file& a, const marker_file& b) { return a.name < b.name; });
    // Name order is text order, not number order: of ".10.kvd_cache" and ".9.kvd_cache" the second
    // comes last, so 9 is taken.
    const std::int64_t id = files.back().id;
    // A mark already present wins over the files, and id 0 is never written; in both cases the
    // files are just removed.
    if (marker_id_in_folder(folder) == 0 && id > 0) {
        if (!mark_folder(folder, id)) return;
        logger::instance()->log("[DBG] Marqueur de dossier repris d'un ancien fichier marqueur fona=\"" +
                                    folder + "\" id=" + std::to_string(id),
                                loglevel::debug);
    }
    for (const marker_file& file : files) QFile::remove(QString::fromStdString(folder + "/" + file.name));
}
}  // namespace

std::optional<std::int64_t> marker_folder_id(const std::string& name) {
    // At least one digit must stand between the dot and the suffix; the length test also keeps the
    // subtractions below from wrapping.
    if (name.size() <= 1 + marker_suffix.size() || name[0] != '.' ||
        name.compare(name.size() - marker_suffix.size(), marker_suffix.size(), marker_suffix) != 0)
        return std::nullopt;
    // For ".42.kvd_cache", 13 characters long, this takes 13 - 1 - 10 = 2 characters: "42".
    const std::string digits = name.substr(1, name.size() - 1 - marker_suffix.size());
    std::int64_t id = 0;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, as signed overflow is undefined. After 922337203685477580 a
        // digit 7 still fits, an 8 gives nothing.
        if (id > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        id = id * 10 + digit;
    }
    return id;
}

bool is_marker_path(const std::string& path) {
    return marker_folder_id(genericfilesystem::file_name_utf8(path)).has_value();
}

bool mark_folder(const std::string& folder, std::int64_t folder_id) {
    return plat::set_folder_mark(folder, folder_id);
}

bool holds_marker(const std::string& folder, std::int64_t folder_id) {
    // Without the test for 0, a folder with no mark would match id 0.
    return folder_id != 0 && plat::folder_mark(folder) == folder_id;
}

bool marker_stayed_behind(std::int64_t folder_id, const std::string& from, const std::string& to) {
    return !holds_marker(to, folder_id) && holds_marker(from, folder_id);
}

std::int64_t marker_id_in_folder(const std::string& folder) { return plat::folder_mark(folder); }

std::string old_place_of_moved_folder(int task_id, std::int64_t marker_id, const std::string& holder) {
    if (marker_id == 0) return {};
    const std::string known = folder_tree_registry::instance()->folder_local_path(task_id, marker_id);
    // If the known place still exists, or is the holder itself, no move took place.
    if (known.empty() ||
        genericfilesystem::generic_path_utf8(known) == genericfilesystem::generic_path_utf8(holder) ||
        genericfilesystem::exists_utf8(known))
        return {};
    return known;
}

std::unique_ptr<FolderInfo> scan_carrying_marker_files_over(const std::string& folder, unsigned threads) {
    std::vector<std::string> marker_files;
    std::unique_ptr<FolderInfo> tree = scan_local_folder_utf8(folder, nullptr, &marker_files, threads);
    // Runs after the scan has returned, so no file is removed while the folder is being read.
    for (auto& [holder, files] : by_folder(marker_files)) carry_over(holder, files);
    return tree;
}

void remove_marker_files(const std::string& folder) {
    const QDir dir(QString::fromStdString(folder));
    // Looks at this folder only, not below it.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        if (marker_folder_id(name.toStdString()))
            EventManager::instance()->deleteLocalFile(dir.filePath(name));
    }
}
