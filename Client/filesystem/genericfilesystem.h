#pragma once

// The one door through which the client touches the local disk: questions about paths,
// folder listing, system folders, shortcuts, and the changing operations (create, copy,
// move, delete) that run under rights guards.
//
// Paths are UTF-8 text (the engine's convention) or Boost path values; on Linux both carry
// the same bytes. The native form is the path itself and the generic form only folds runs of
// "/", so a backslash stays an ordinary character of a name. Error flags are optional
// pointers to a byte, cleared on entry.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>

#include "core/text_utils.h"  // genericfilesystem::generic_path, native_path

#include <cstdint>
#include <string>
#include <vector>

namespace genericfilesystem {

using path = boost::filesystem::path;

// --- Changing operations; true on success. ---------------------------------------------

// The path is a folder afterwards; missing parents are created. A name ending with "." or a
// blank is refused.
bool create_directory(const path& p);
bool create_directory_utf8(const std::string& p);

// Copies a file, replacing an existing destination.
bool copy(const path& from, const path& to);
bool copy_utf8(const std::string& from, const std::string& to);

// Move failure codes (out-parameter of move).
enum move_failure : std::int32_t {
    move_ok = 0,
    move_failed = 1,
    move_access_denied_missing_rights = 2,
    move_access_denied = 3,
    move_destination_too_long = 4,
    move_sharing_violation = 5,
};

// Moves or renames a file or folder; an existing destination file is replaced, an existing
// destination folder refuses the move; across file systems the entry is copied, then the
// source deleted, and a failure in between leaves the source in place.
bool move(const path& from, const path& to, std::int32_t& failure_code);
bool move_utf8(const std::string& from, const std::string& to, std::int32_t& failure_code);
// The same move, but anything at the destination (or appearing there while the move runs)
// makes it fail with move_failed; nothing is ever replaced.
bool move_no_replace(const std::string& from, const std::string& to, std::int32_t& failure_code);

// Moves "from" to "to", or else to the first free name "<stem> <suffix>[ (n)]<ext>" with
// n up to highest_number; new_name is 1 when a conflict name was taken, 0 otherwise, and
// `taken`, when given, receives the path moved to. A conflict name is never taken over an
// entry that appears there during the move.
// Throws tessalyexception code 8 when a destination is too long, before anything moves.
bool move_with_rename(const std::string& from, const std::string& to, const std::string& suffix,
                      int highest_number, bool always_rename, std::uint8_t& new_name,
                      std::string* taken = nullptr);
// How many of those conflict names of "to" are free now.
int free_conflict_names(const std::string& to, const std::string& suffix, int highest_number);

// Deletes to the recycle bin (the freedesktop trash) or for good.
bool delete_fle_or_folder(const path& p, bool to_recycle_bin, bool force);
bool delete_fle_or_folder_utf8(const std::string& p, bool to_recycle_bin, bool force);

// Empties a folder (and removes it with including_folder); what cannot be deleted is moved
// into the temporary folder under a random name.
bool delete_folder_contents(const std::string& folder, bool including_folder);

// Windows long form; on Linux only the text transformation, never used for a system call.
std::string to_long_path(const std::string& text);

// --- Questions about paths. ----------------------------------------------------------------

bool exists(const path& p, std::uint8_t* error = nullptr);
bool exists_utf8(const std::string& p, std::uint8_t* error = nullptr);
bool is_directory(const path& p, std::uint8_t* error = nullptr);
bool is_directory_utf8(const std::string& p, std::uint8_t* error = nullptr);
bool is_regular_file(const path& p, std::uint8_t* error = nullptr);
bool is_regular_file_utf8(const std::string& p, std::uint8_t* error = nullptr);
bool is_file_utf8(const std::string& p, std::uint8_t* error = nullptr);
bool is_empty(const path& p, std::uint8_t* error = nullptr);
bool is_empty_utf8(const std::string& p, std::uint8_t* error = nullptr);
std::uint64_t file_size(const path& p, std::uint8_t* error = nullptr);
std::uint64_t file_size_utf8(const std::string& p, std::uint8_t* error = nullptr);
std::uint64_t folder_size(const path& p, std::uint8_t* error = nullptr);
std::uint64_t folder_size_utf8(const std::string& p, std::uint8_t* error = nullptr);
// 1970-01-01 plus the last-write time in whole seconds; not-a-date-time on failure.
boost::posix_time::ptime last_write_time(const path& p);
boost::posix_time::ptime last_write_time_utf8(const std::string& p);

std::string extension(const path& p);
std::string extension_utf8(const std::string& p);
std::string file_name(const path& p);
std::string file_name_utf8(const std::string& p);
path parent_path(const path& p);
std::string parent_path_utf8(const std::string& p);
std::string generic_path_utf8(const std::string& p);
std::string native_path_utf8(const std::string& p);
std::vector<std::string> split_path(const path& p);
std::string relative_path_utf8(const std::string& base, const std::string& full);
bool is_sub_path(const std::string& folder, const std::string& p, bool when_equal);
// The root of a file system ("/"), or a drive written "C:" or "C:/".
bool is_rozur_root(const std::string& p);
// The path or one of its parents strictly inside root carries the hidden attribute.
bool is_hidden(const std::string& p, const std::string& root);
bool exists_exact_case_path(const path& p, std::uint8_t* error = nullptr);
bool exists_exact_case(const std::string& p, std::uint8_t* error = nullptr);
// Appends the entries of folder; with recursive, each sub-folder's entries follow it.
void list_directory(const std::string& folder, std::vector<std::string>& out, bool recursive);

// --- System folders and free space. --------------------------------------------------------

// The private working area of the user, with "/" appended (see application_folders.h).
std::string get_temp_folder();
// $XDG_DATA_HOME; empty when unknown.
std::string get_local_app_data_folder();
// The emulated Explorer Links folder; empty when unknown.
std::string get_links_folder();
bool get_free_disk_space(const std::string& p, std::uint64_t& free_bytes);

// --- Shortcuts and folder icons (emulated ".lnk" files and "desktop.ini"). -----------------

bool create_shortcut(const std::string& shortcut, const std::string& target,
                     const std::string& description, const std::string& icon_file,
                     int icon_index);
bool set_shortcut_icon(const std::string& shortcut, const std::string& icon_file, int icon_index);
bool get_shortcut_icon(const std::string& shortcut, std::string& icon_file, int& icon_index);
std::string get_shortcut_target(const std::string& shortcut);
bool set_folder_custom_icon(const std::string& folder, const std::string& icon_file,
                            int icon_index);

}  // namespace genericfilesystem
