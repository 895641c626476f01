#pragma once

// The marker that gives each synchronised folder its remote id, read back after the folder was
// renamed or moved (while the client ran or was stopped): the platform layer's folder mark
// (platform/folder_mark.h), which puts nothing in the user's folder and reads as none on a copy.
//
// Older versions kept a hidden marker file in every folder: "." + the folder's remote id in
// decimal + ".kvd_cache". Only a name of exactly that form is one; a user's
// "notes.kvd_cache.txt" or a folder called "old.kvd_cache" is an ordinary element. The scans of
// a task's folder carry each such file over into its folder's mark and remove it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class FolderInfo;

// The folder id the name of an older version's marker file carries; nothing for any other name.
std::optional<std::int64_t> marker_folder_id(const std::string& name);

// The last element of the path is the name of an older version's marker file.
bool is_marker_path(const std::string& path);

// Gives the folder its marker; false when it could not be written.
bool mark_folder(const std::string& folder, std::int64_t folder_id);

// The folder at that path holds the marker of that folder id.
bool holds_marker(const std::string& folder, std::int64_t folder_id);

// The marker of that folder id is still at `from` and not at `to`: what moved from `from` to `to`
// was another folder.
bool marker_stayed_behind(std::int64_t folder_id, const std::string& from, const std::string& to);

// The id the folder's marker carries; 0 when it holds none (a copy's copied marker is none).
std::int64_t marker_id_in_folder(const std::string& folder);

// The place the trees of the task still give the folder of that marker id, when the folder at
// `holder`, which holds the marker, was moved there from it and that place is gone from disk; ""
// otherwise (an id the trees do not know, the same place, or an original still there).
std::string old_place_of_moved_folder(int task_id, std::int64_t marker_id, const std::string& holder);

// The task folder (or a folder of it) read from disk (scan_local_folder_utf8), after which every
// marker file of an older version below it has been carried over into its folder's marker, when
// that folder had none, and removed. A file whose marker could not be written stays for the next
// scan. `threads` as scan_local_folder_utf8 takes it.
std::unique_ptr<FolderInfo> scan_carrying_marker_files_over(const std::string& folder, unsigned threads = 0);

// Removes the older version's marker files the folder holds (a folder copied in with them), as
// the client's own deletions.
void remove_marker_files(const std::string& folder);
