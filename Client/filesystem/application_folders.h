#pragma once

// Every place on the local disk that belongs to the client itself rather than to a sync task.
//
// Data root: $XDG_DATA_HOME/Kestrova Derav (Config, Logs, Dumps, Updates, Downloads).
// Working area: the private per-user temporary folder (genericfilesystem::get_temp_folder:
// $XDG_RUNTIME_DIR/Kestrova Derav, else <temp>/Kestrova Derav-<uid>, mode 0700), holding
// Uploads, Reports and profile.png.
//
// Folder getters end with "/" (so that a file name can be appended) and create their folder
// on demand; a folder that cannot be created is logged and its path returned all the same.
// All paths are UTF-8 with "/" separators.

#include <QString>

#include <string>
#include <vector>

std::string get_app_data_folder();
std::string get_config_folder();
std::string get_config_db_path();
std::string get_folderscache_db_path();
std::string get_statescache_db_path();
std::string get_log_file_path_utf8();
QString get_log_file_path();
std::string get_dumps_folder(bool create);
// No trailing separator.
std::string get_updates_folder();
std::string get_downloads_folder();
std::string get_uploads_folder();
std::string get_reports_folder();
QString get_profile_picture_path();

// Crash dumps waiting to be sent, in walk order.
std::vector<std::string> list_dump_files();
// Deletes them for good, then the Dumps folder when it is empty.
void delete_dump_files(const std::vector<std::string>& files);

// Removes the folder "Tessaly" of the temporary folder, recursively.
void delete_temporary_files();
// Removes partial files of 7 days or more from the downloads and uploads folders.
void delete_old_temporary_files();

// Explorer marks of a sync folder: a shortcut in the Links folder and a folder icon.
// On Linux each shortcut of the client is also a GTK bookmark of the same name (the file
// manager's side pane); the shortcut files are the record of which bookmark lines are the
// client's, so that the user's own bookmarks are never touched. The folder icon is the file
// "kestrova-derav.svg" of the program's folder, set through GIO.
bool add_folder_to_links(const std::string& folder, std::string& shortcut_path);
bool add_folder_to_links_default(const std::string& folder);
void remove_folder_from_links(const std::string& folder);
// Removes the client's shortcuts (and bookmarks) whose folder no longer exists.
void clean_links_folder();
// Points the client's shortcuts at the program again and puts back the bookmark of each
// shortcut whose folder exists.
void repair_link_icons();
bool set_sync_folder_icon(const std::string& folder);
bool remove_sync_folder_icon(const std::string& folder);
std::string sync_folder_icon_file();
