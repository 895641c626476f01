#pragma once

// Small routines other parts call: a path helper, the engine's request to the GUI for a new
// password, and two look-ups of the link dialogs.

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class apifunctions;

// True when the iterator points at the path's last element.
bool path_iterator_is_last(boost::filesystem::path::iterator it, const boost::filesystem::path& p);

// Asks the GUI to let the user enter the password again; the user's answer. The GUI's answer
// is waited for at most `timeout`; without an answer (no GUI, a dialog left open) false.
bool ask_gui_password_reset(std::chrono::milliseconds timeout = std::chrono::minutes(30));

// The ids of the platform file versions whose content equals that of the local files; true
// when at least one was found.
bool resolve_link_targets(const std::vector<std::string>& local_paths, int task_id, apifunctions& api,
                          std::vector<std::int64_t>& version_ids);

// The upload-link window's question whether a local folder has a remote folder; always false.
bool lookup_remote_folder_of_path(const std::string& local_path, int task_id);
