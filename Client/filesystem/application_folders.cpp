/*
 * Works out where the client keeps its data, working files and shortcuts, and clears out what is
 * stale there. Config, logs, dumps, updates and downloads hang from data_root(), while uploads and
 * reports lie in the temporary folder; asking for one of these paths usually makes the folder too.
 * The shortcut functions share link_base_name() for the name and points_to() to tell a folder's
 * own shortcut from another of the same name. Bookmarks follow the shortcuts: added once a
 * shortcut stands, removed once its deletion succeeded.
 */
#include "filesystem/application_folders.h"

#include "core/constants.h"
#include "core/byte_strings.h"
#include "core/program_info.h"
#include "core/system_helpers.h"
#include "filesystem/fs_log.h"
#include "filesystem/genericfilesystem.h"
#include "platform/bookmarks.h"
#include "platform/clock.h"
#include "platform/hidden_attribute.h"
#include "platform/shortcuts.h"

#include <QDir>
#include <QFileInfo>

#include <boost/filesystem/operations.hpp>

namespace bfs = boost::filesystem;
using genericfilesystem::detail::log_line;

namespace {

const int stale_days = 7;

// An empty string becomes "/", the root of the disk, so data_root() and the functions that join a
// name to the Links folder test for empty first.
std::string with_slash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
}

// The data root, without a trailing separator.
std::string data_root() {
    const std::string local = genericfilesystem::get_local_app_data_folder();
    if (local.empty()) {
        // Without a local data folder the data goes beside the program, with no application name
        // added. The size test keeps a lone "/" from being cut down to nothing.
        std::string program = application_dir();
        while (program.size() > 1 && program.back() == '/') program.pop_back();
        return program;
    }
    return with_slash(local) + APPLICATION_NAME;
}

// With create false this just builds the path, so a caller can look for a folder without making
// it. The result has no final slash; callers that need one add it.
std::string data_folder(const std::string& name, bool create) {
    const std::string folder = with_slash(data_root()) + name;
    if (create) genericfilesystem::create_directory_utf8(folder);
    return folder;
}

std::string working_folder(const std::string& name) {
    // The name is joined directly, which relies on get_temp_folder() ending with a separator.
    const std::string folder = genericfilesystem::get_temp_folder() + name;
    genericfilesystem::create_directory_utf8(folder);
    return folder;
}

// The shortcut's base name: the folder's last element; a root gives the application's name.
std::string link_base_name(const std::string& folder) {
    const bfs::path p(folder);
    const std::string last = p.filename().string();
    if (last == "/" || last == "\\" || last.empty()) return APPLICATION_NAME;
    // Boost can give "." as the last element of a path that ends with a slash: for "/home/a/Docs/"
    // the parent path is "/home/a/Docs", whose last element "Docs" is the name wanted.
    if (last == ".") {
        const std::string parent_last = p.parent_path().filename().string();
        if (parent_last.empty() || parent_last == "/") return APPLICATION_NAME;
        return parent_last;
    }
    return last;
}

// Both sides get the generic form and a final slash before the text is compared, so "/a/Docs" and
// "/a/Docs/" count as one folder.
bool same_folder(const std::string& a, const std::string& b) {
    return with_slash(genericfilesystem::generic_path_utf8(a)) ==
           with_slash(genericfilesystem::generic_path_utf8(b));
}

bool points_to(const std::string& shortcut, const std::string& folder) {
    return same_folder(genericfilesystem::get_shortcut_target(shortcut), folder);
}

// The name the shortcut shows: its file name without ".lnk".
std::string link_name(const std::string& shortcut) {
    const std::string name = bfs::path(shortcut).filename().string();
    // "Docs.lnk" has 8 characters, of which the first 4 are kept: "Docs".
    return ends_with(name, ".lnk") ? name.substr(0, name.size() - 4) : name;
}

// The client's shortcuts of the Links folder, in walk order; empty when it cannot be walked.
std::vector<std::string> own_shortcuts(const std::string& links) {
    // The paths are gathered before the callers act on them, so a shortcut deleted by
    // clean_links_folder() cannot disturb the walk.
    std::vector<std::string> shortcuts;
    boost::system::error_code ec;
    bfs::recursive_directory_iterator it(bfs::path(links), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Kept apart from the walk's own error: an entry whose status cannot be read is passed
        // over instead of ending the loop and emptying the result.
        boost::system::error_code status_ec;
        if (bfs::is_regular_file(it->path(), status_ec) && ends_with(it->path().string(), ".lnk"))
            shortcuts.push_back(it->path().string());
    }
    if (ec) return {};
    return shortcuts;
}

// Index of the executable's icon to use; -1 when icons are off (no Windows version).
int icon_index(int windows_5_index, int other_index) {
    const int version = windows_version();
    if (version == 0) return -1;
    // icon_index(3, 2) gives 3 for version 5 and 2 from version 6 on.
    return version < 6 ? windows_5_index : other_index;
}

}  // namespace

std::string get_app_data_folder() {
    const std::string root = data_root();
    genericfilesystem::create_directory_utf8(root);
    return with_slash(root);
}

std::string get_config_folder() { return with_slash(data_folder("Config", true)); }

std::string get_config_db_path() { return get_config_folder() + CONFIG_DB; }

std::string get_folderscache_db_path() {
    return genericfilesystem::native_path_utf8(get_config_folder() + FOLDERSCACHE_DB);
}

std::string get_statescache_db_path() {
    return genericfilesystem::native_path_utf8(get_config_folder() + STATESCACHE_DB);
}

std::string get_log_file_path_utf8() { return with_slash(data_folder("Logs", true)) + LOG_FILE; }

QString get_log_file_path() {
    const QDir logs(QString::fromStdString(data_folder("Logs", true)));
    return logs.filePath(QString::fromStdString(LOG_FILE));
}

std::string get_dumps_folder(bool create) { return with_slash(data_folder("Dumps", create)); }

std::string get_updates_folder() {
    // No with_slash() here, unlike the other folders of the data root: a file name joined to it
    // needs its own separator.
    return genericfilesystem::native_path_utf8(data_folder("Updates", true));
}

std::string get_downloads_folder() { return with_slash(data_folder("Downloads", true)); }

std::string get_uploads_folder() { return with_slash(working_folder("Uploads")); }

std::string get_reports_folder() { return with_slash(working_folder("Reports")); }

QString get_profile_picture_path() {
    return QString::fromStdString(genericfilesystem::get_temp_folder() + "profile.png");
}

std::vector<std::string> list_dump_files() {
    // Passing false keeps a mere look for dumps from making the folder; when it is missing the
    // walk fails and the list is empty.
    const std::string dumps = get_dumps_folder(false);
    std::vector<bfs::path> walked;
    boost::system::error_code ec;
    bfs::recursive_directory_iterator it(bfs::path(dumps), ec), end;
    for (; !ec && it != end; it.increment(ec)) walked.push_back(it->path());
    if (ec) return {};
    std::vector<std::string> files;
    for (const auto& entry : walked) {
        boost::system::error_code status_ec;
        // The link itself is examined, not its target, so symbolic links are left out of the list.
        const bfs::file_status st = bfs::symlink_status(entry, status_ec);
        // The first entry whose status cannot be read ends the list; the files found before it are
        // still returned.
        if (status_ec || st.type() == bfs::status_error) break;
        if (st.type() == bfs::regular_file) files.push_back(entry.string());
    }
    return files;
}

void delete_dump_files(const std::vector<std::string>& files) {
    for (const auto& file : files) genericfilesystem::delete_fle_or_folder_utf8(file, false, false);
    // A missing folder is made first, so the emptiness test has one to look at; being empty, it is
    // then deleted again.
    const std::string dumps = get_dumps_folder(true);
    std::uint8_t unreadable = 0;
    // A folder flagged as unreadable is kept, since nothing is known of what it holds.
    if (genericfilesystem::is_empty_utf8(dumps, &unreadable) && !unreadable) {
        genericfilesystem::delete_fle_or_folder_utf8(dumps, false, false);
    }
}

void delete_temporary_files() {
    const std::string folder = genericfilesystem::get_temp_folder() + "Tessaly";
    // A folder that is not there counts as deleted, and the second call is then skipped.
    const bool gone = !genericfilesystem::exists_utf8(folder) ||
                      genericfilesystem::delete_fle_or_folder_utf8(folder, false, false);
    if (gone) {
        log_line("[FS] fichiers temporaires ont été supprimé", loglevel::debug);
    } else {
        log_line("[FS] impossible de supprimer les fichiers temporaires", loglevel::error);
    }
}

void delete_old_temporary_files() {
    const QDateTime now = plat::current_local_date_time();
    // Asking for these paths also makes the folders, so the listing below has something to open.
    // Files directly inside are considered; subfolders and symbolic links are left alone.
    const std::string folders[] = {get_downloads_folder(), get_uploads_folder()};
    log_line("[FS] suppression des fichiers temporaires (>" + std::to_string(stale_days) + "  jours)",
             loglevel::debug);
    for (const auto& folder : folders) {
        const QFileInfoList files = QDir(QString::fromStdString(folder))
                                        .entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks |
                                                           QDir::NoDotAndDotDot,
                                                       QDir::Unsorted);
        for (const QFileInfo& file : files) {
            const std::string file_path = file.absoluteFilePath().toStdString();
            bool hidden = false;
            // Hidden files are kept whatever their age. When the attribute cannot be read, the
            // file goes on to the age test like a visible one.
            if (plat::read_hidden_attribute(file_path, hidden) && hidden) continue;
            // The birth time where the file system keeps one, else the last change.
            const QDateTime created = file.birthTime().isValid() ? file.birthTime() : file.lastModified();
            // Qt counts the midnights passed, not periods of 24 hours: a file made on the 1st at
            // 23:00 is 7 days old on the 8th at 01:00 and goes. A date in the future gives a
            // negative count, so that file stays.
            const qint64 days = created.daysTo(now);
            if (days < stale_days) continue;
            const std::string shown =
                "\"" + folder + "/" + file.fileName().toStdString() + "\" (" + std::to_string(days) + " jours)";
            if (genericfilesystem::delete_fle_or_folder_utf8(file_path, false, false)) {
                log_line("[FS] suppression de " + shown, loglevel::debug);
            } else {
                log_line("[FS] impossible de supprimer de " + shown, loglevel::error);
            }
        }
    }
}

bool add_folder_to_links(const std::string& folder, std::string& shortcut_path) {
    const std::string links = genericfilesystem::get_links_folder();
    if (links.empty()) return false;
    const std::string base = with_slash(links) + link_base_name(folder);
    std::string candidate = base + ".lnk";
    // Tries "Docs.lnk", then "Docs 1.lnk", "Docs 2.lnk" and so on, until a name is free or its
    // shortcut already points to the folder. A shortcut to another folder is never overwritten.
    for (int counter = 1;; ++counter) {
        if (!genericfilesystem::exists_utf8(candidate)) break;
        if (points_to(candidate, folder)) {
            shortcut_path = candidate;
            // The shortcut is reused, but its bookmark is still asked for, as it may have been
            // lost separately.
            plat::add_bookmark(folder, link_name(candidate));
            return true;
        }
        candidate = base + " " + std::to_string(counter) + ".lnk";
    }
    // With icons off the index is -1: the shortcut is then made with an empty icon path and index
    // 0. The pair 3, 2 must match the one in repair_link_icons().
    const int index = icon_index(3, 2);
    const std::string icon = index < 0 ? std::string() : application_file_path();
    if (!genericfilesystem::create_shortcut(candidate, folder,
                                            genericfilesystem::detail::tr("TL_GUI_SYNC_DIR_LINK_DESCRIPTION"),
                                            icon, index < 0 ? 0 : index)) {
        return false;
    }
    shortcut_path = candidate;
    plat::add_bookmark(folder, link_name(candidate));
    return true;
}

bool add_folder_to_links_default(const std::string& folder) {
    std::string ignored;
    return add_folder_to_links(folder, ignored);
}

void remove_folder_from_links(const std::string& folder) {
    const std::string links = genericfilesystem::get_links_folder();
    if (links.empty()) return;
    const std::string candidate = with_slash(links) + link_base_name(folder) + ".lnk";
    // The name alone proves nothing, as another folder may also end in "Docs"; the target decides.
    if (genericfilesystem::exists_utf8(candidate) && points_to(candidate, folder)) {
        // Read before the deletion, because the bookmark's removal needs the target and the
        // shortcut is gone by then.
        const std::string target = genericfilesystem::get_shortcut_target(candidate);
        if (genericfilesystem::delete_fle_or_folder_utf8(candidate, false, false))
            plat::remove_bookmark(target, link_name(candidate));
    }
}

void clean_links_folder() {
    const std::string links = genericfilesystem::get_links_folder();
    if (links.empty()) return;
    for (const std::string& shortcut : own_shortcuts(links)) {
        const std::string target = genericfilesystem::get_shortcut_target(shortcut);
        // An empty target tells nothing about the folder, so that shortcut stays; deletion needs a
        // known target that no longer exists.
        if (target.empty() || genericfilesystem::exists_utf8(target)) continue;
        if (genericfilesystem::delete_fle_or_folder_utf8(shortcut, false, false))
            plat::remove_bookmark(target, link_name(shortcut));
    }
}

void repair_link_icons() {
    const std::string links = genericfilesystem::get_links_folder();
    const std::string executable = application_file_path();
    const std::string executable_name = bfs::path(executable).filename().string();
    // An empty executable name would match the end of any icon path below, and so claim icons of
    // other programs.
    if (links.empty() || executable.empty() || executable_name.empty()) return;
    for (const std::string& shortcut : own_shortcuts(links)) {
        const std::string target = genericfilesystem::get_shortcut_target(shortcut);
        // Restores the bookmark of a folder that still exists, whether or not the icon needs
        // repair.
        if (!target.empty() && genericfilesystem::exists_utf8(target)) plat::add_bookmark(target, link_name(shortcut));
        std::string icon_file;
        int index = 0;
        if (!genericfilesystem::get_shortcut_icon(shortcut, icon_file, index)) continue;
        // An icon is repaired when it names this executable at a place where it no longer is, as
        // after the program moved: "/old/client" gone, "/new/client" running. Other icons, and
        // ones still found, are left as they are.
        if (!ends_with(icon_file, executable_name) || genericfilesystem::exists_utf8(icon_file)) continue;
        const int new_index = icon_index(3, 2);
        if (new_index < 0) continue;
        genericfilesystem::set_shortcut_icon(shortcut, executable, new_index);
    }
}

// Joined without a separator, so application_dir() must end with one.
std::string sync_folder_icon_file() { return application_dir() + "kestrova-derav.svg"; }

bool set_sync_folder_icon(const std::string& folder) {
    // From version 6 on the index is 1 here, not the 2 used for shortcuts. False is returned when
    // icons are off or the icon file is missing.
    const int index = icon_index(3, 1);
    if (index < 0 || !genericfilesystem::exists_utf8(sync_folder_icon_file())) return false;
    return genericfilesystem::set_folder_custom_icon(folder, sync_folder_icon_file(), index);
}

bool remove_sync_folder_icon(const std::string& folder) {
    // The icon file passed must be the one set_sync_folder_icon() used, hence the shared
    // sync_folder_icon_file().
    return plat::clear_folder_icon(genericfilesystem::native_path_utf8(folder), sync_folder_icon_file());
}
