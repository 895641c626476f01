// System folders, free space, shortcuts and folder icons.

#include "filesystem/genericfilesystem.h"

#include "filesystem/fs_log.h"
#include "platform/disk_space.h"
#include "platform/private_folder.h"
#include "platform/shortcuts.h"

#include <mutex>

namespace genericfilesystem {

using detail::log_line;

namespace {

const std::string shortcut_suffix = ".lnk";

// Lets callers name a shortcut with or without the suffix: "a" and "a.lnk" reach the same file.
// The comparison is case-sensitive, so "a.LNK" becomes "a.LNK.lnk". The size test comes first
// because the subtraction would wrap around on a shorter name.
std::string shortcut_file(const std::string& shortcut) {
    if (shortcut.size() >= shortcut_suffix.size() &&
        shortcut.compare(shortcut.size() - shortcut_suffix.size(), shortcut_suffix.size(),
                         shortcut_suffix) == 0) {
        return native_path_utf8(shortcut);
    }
    return native_path_utf8(shortcut + shortcut_suffix);
}

}  // namespace

std::string get_temp_folder() {
    std::string refusal;
    const std::string area = plat::private_working_area(refusal);
    if (!refusal.empty()) {
        // Said once per distinct refusal, not at every call.
        static std::mutex logged_mutex;
        // Holds only the latest refusal, so reasons A, A, B, A are logged as A, B, A. It is shared
        // by all calling threads, hence the mutex.
        static std::string logged;
        std::lock_guard<std::mutex> lock(logged_mutex);
        if (logged != refusal) {
            logged = refusal;
            log_line("[FS] Dossier de travail refuse (" + refusal + "), utilisation de \"" + area + "\"",
                     loglevel::error);
        }
    }
    // Adding the slash to an empty area would name the file system root, so callers get an empty
    // string and must check for it.
    if (area.empty()) return std::string();
    return area + "/";
}

std::string get_local_app_data_folder() { return plat::local_app_data_folder(); }

std::string get_links_folder() { return plat::links_folder(); }

bool get_free_disk_space(const std::string& p, std::uint64_t& free_bytes) {
    std::string folder = native_path_utf8(p);
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    if (!plat::free_disk_space(folder, free_bytes)) {
        log_line("[DBG] Impossible de recuperer le nombre de bytes disponibles", loglevel::fatal);
        return false;
    }
    return true;
}

bool create_shortcut(const std::string& shortcut, const std::string& target,
                     const std::string& description, const std::string& icon_file,
                     int icon_index) {
    plat::shortcut_data data;
    data.target = native_path_utf8(target);
    data.description = description;
    // Without an icon file the index is dropped as well, and both fields keep the defaults of
    // shortcut_data.
    if (!icon_file.empty()) {
        data.icon_file = native_path_utf8(icon_file);
        data.icon_index = icon_index;
    }
    return plat::write_shortcut(shortcut_file(shortcut), data);
}

bool set_shortcut_icon(const std::string& shortcut, const std::string& icon_file, int icon_index) {
    const std::string file = shortcut_file(shortcut);
    plat::shortcut_data data;
    // The existing shortcut is read first so that its target and description are still there when
    // the whole record is written back. One that can't be read is not created.
    if (!plat::read_shortcut(file, data)) return false;
    data.icon_file = native_path_utf8(icon_file);
    data.icon_index = icon_index;
    plat::write_shortcut(file, data);
    return true;
}

bool get_shortcut_icon(const std::string& shortcut, std::string& icon_file, int& icon_index) {
    plat::shortcut_data data;
    // On false, icon_file and icon_index keep the values the caller gave them.
    if (!plat::read_shortcut(shortcut_file(shortcut), data)) return false;
    icon_file = data.icon_file;
    icon_index = data.icon_index;
    return true;
}

// An empty result stands both for a shortcut that can't be read and for one with no target stored.
std::string get_shortcut_target(const std::string& shortcut) {
    plat::shortcut_data data;
    if (!plat::read_shortcut(shortcut_file(shortcut), data)) return std::string();
    return data.target;
}

// GIO metadata on Linux: an icon file holds one picture, so the index is not used.
bool set_folder_custom_icon(const std::string& folder, const std::string& icon_file,
                            int) {
    // A missing path or a plain file is turned down before any icon is set.
    if (!is_directory_utf8(folder)) return false;
    return plat::set_folder_icon(native_path_utf8(folder), native_path_utf8(icon_file));
}

}  // namespace genericfilesystem
