/*
 * Builds and recognises the names of marker files, and uses the folder id they carry to tell which
 * remote folder a directory on disk stands for. marker_folder_id is the one parser, and the path
 * test and the folder search both rest on it. Comparing the id found on disk with the registry's
 * path for it then separates a moved folder from a copied one.
 */
#include "engine/marker_files.h"

#include "engine/folder_tree_registry.h"
#include "filesystem/genericfilesystem.h"

#include <QDir>

#include <cctype>
#include <limits>

namespace {
const std::string marker_suffix = ".kvd_cache";
}

std::string marker_file_name(std::int64_t folder_id) {
    return "." + std::to_string(folder_id) + marker_suffix;
}

std::optional<std::int64_t> marker_folder_id(const std::string& name) {
    // The size test demands at least one digit: ".12.kvd_cache" has 13 characters, 11 of them the
    // dot and the suffix, which leaves "12".
    if (name.size() <= 1 + marker_suffix.size() || name[0] != '.' ||
        name.compare(name.size() - marker_suffix.size(), marker_suffix.size(), marker_suffix) != 0)
        return std::nullopt;
    const std::string digits = name.substr(1, name.size() - 1 - marker_suffix.size());
    std::int64_t id = 0;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        const int digit = c - '0';
        // Checked before multiplying, since signed overflow is undefined: a number above the int64
        // maximum makes the name an ordinary one.
        if (id > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        id = id * 10 + digit;
    }
    return id;
}

bool is_marker_path(const std::string& path) {
    return marker_folder_id(genericfilesystem::file_name_utf8(path)).has_value();
}

bool holds_marker(const std::string& folder, std::int64_t folder_id) {
    return genericfilesystem::exists_utf8(folder + "/" + marker_file_name(folder_id));
}

bool marker_stayed_behind(std::int64_t folder_id, const std::string& from, const std::string& to) {
    return !holds_marker(to, folder_id) && holds_marker(from, folder_id);
}

std::int64_t marker_id_in_folder(const std::string& folder) {
    const QDir dir(QString::fromStdString(folder));
    std::int64_t id = 0;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        // With several markers the last in name order wins: of 10 and 9 it is 9, as names sort as
        // text.
        if (const auto found = marker_folder_id(name.toStdString())) id = *found;
    }
    return id;
}

std::string old_place_of_moved_folder(int task_id, std::int64_t marker_id, const std::string& holder) {
    if (marker_id == 0) return {};
    const std::string known = folder_tree_registry::instance()->folder_local_path(task_id, marker_id);
    if (known.empty() || genericfilesystem::generic_path_utf8(known) == genericfilesystem::generic_path_utf8(holder) ||
        genericfilesystem::exists_utf8(known))
        return {};
    return known;
}
