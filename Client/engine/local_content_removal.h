#pragma once

// Removing a local folder because of someone else's action on the platform (a folder deleted
// there, a folder gone during a move, a read right lost): only what the trees record with the
// same content is deleted for good; every other entry (changed since it was synchronised, never
// synchronised, or unknown to the cache) either goes to the recycle bin, and the user is told, or
// stays where it is, with the folders that hold it, to be sent to the platform again.

#include "api/model/folderinfo.h"

#include <string>
#include <vector>

// What becomes of an entry that is not the synced content.
enum class unsynced_entries { recycle, keep };

struct content_removal {
    // Everything that was to go is gone (with `keep`, the folder itself may stay for what it holds).
    bool complete = true;
    // Paths moved to the recycle bin, in the order they were met.
    std::vector<std::string> recycled;
};

// `synced` is the folder's node in the local tree (null: nothing of it is known), `folder` its
// path on disk. Symbolic links are moved, never followed; the client's own marker files are
// deleted. An entry that cannot be put in the recycle bin stays, and so does its folder.
content_removal remove_folder_keeping_unsynced(const FolderInfo* synced, const std::string& folder,
                                               unsynced_entries unsynced = unsynced_entries::recycle);

// One line per recycled path, and one notice to the user when there is any.
void report_recycled_content(const std::vector<std::string>& recycled);
