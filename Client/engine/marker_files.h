#pragma once

// The hidden marker file the client keeps in every synchronised folder: "." + the folder's
// remote id in decimal + ".kvd_cache". Only a name of exactly that form is a marker; a user's
// "notes.kvd_cache.txt" or a folder called "old.kvd_cache" is an ordinary element.

#include <cstdint>
#include <optional>
#include <string>

std::string marker_file_name(std::int64_t folder_id);

// The folder id a marker name carries; nothing for any other name.
std::optional<std::int64_t> marker_folder_id(const std::string& name);

// The last element of the path is a marker name.
bool is_marker_path(const std::string& path);

// The folder at that path holds the marker of that folder id.
bool holds_marker(const std::string& folder, std::int64_t folder_id);

// The marker of that folder id is still at `from` and not at `to`: what moved from `from` to `to`
// was another folder.
bool marker_stayed_behind(std::int64_t folder_id, const std::string& from, const std::string& to);

// The id the marker file inside the folder carries; 0 when it holds none.
std::int64_t marker_id_in_folder(const std::string& folder);

// The place the trees of the task still give the folder of that marker id, when the folder at
// `holder`, which holds the marker, was moved there from it and that place is gone from disk; ""
// otherwise (an id the trees do not know, the same place, or an original still there: a copy).
std::string old_place_of_moved_folder(int task_id, std::int64_t marker_id, const std::string& holder);
