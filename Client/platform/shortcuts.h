#pragma once

// Explorer shortcuts, folder icons and the shell's known folders.
//
// Differences from Windows:
// - A shortcut is an emulated ".lnk" file: a small INI file (group [Shortcut], keys Target,
//   Description, IconFile, IconIndex), written under a temporary name and renamed into place.
//   No COM is involved; "resolving" a shortcut only reads the file. Linux file managers do not
//   show these files.
// - A folder icon is GIO's metadata "metadata::custom-icon" of the folder (the icon file's URI),
//   set with the "gio" tool where it is installed, which Nautilus and other GIO file managers
//   show. An icon file holds one picture, so there is no icon index. No "desktop.ini" is written
//   or deleted: a file of that name in a synced folder is the user's own.
// - The local application data folder is $XDG_DATA_HOME (~/.local/share); the Links folder,
//   which Linux lacks, is "$XDG_DATA_HOME/Kestrova Derav/Links" unless a test sets another.

#include <string>

namespace plat {

struct shortcut_data {
    std::string target;
    std::string description;
    std::string icon_file;  // empty: no icon location
    int icon_index = 0;
};

bool write_shortcut(const std::string& path, const shortcut_data& data);
// False when the file is missing or is not a shortcut.
bool read_shortcut(const std::string& path, shortcut_data& data);

// Only for an existing folder; false when GIO is missing or cannot keep metadata there.
bool set_folder_icon(const std::string& folder, const std::string& icon_file);
// Unsets the folder's custom icon when it is icon_file; another icon stays. True when the
// folder shows no icon of icon_file afterwards.
bool clear_folder_icon(const std::string& folder, const std::string& icon_file);
// Test knob: the "gio" program run; an empty text restores the one found on PATH.
void set_gio_program(const std::string& program);

// Empty when unknown.
std::string local_app_data_folder();
std::string links_folder();
// Test knob; an empty text restores the default.
void set_links_folder(const std::string& path);

}  // namespace plat
