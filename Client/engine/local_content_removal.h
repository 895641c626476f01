#pragma once

// Removing a local folder because of someone else's action on the platform (a folder deleted
// there, a folder gone during a move, a read right lost): only what the trees record with the
// same content is deleted for good; every other entry (changed since it was synchronised, never
// synchronised, or unknown to the cache) goes to the recycle bin instead, and the user is told.

#include "api/model/folderinfo.h"

#include <string>
#include <vector>

struct content_removal {
    // The folder is gone from the disk (or was never there).
    bool complete = true;
    // Paths moved to the recycle bin, in the order they were met.
    std::vector<std::string> recycled;
};

// `synced` is the folder's node in the local tree (null: nothing of it is known), `folder` its
// path on disk. Symbolic links are moved, never followed; the client's own marker files are
// deleted. An entry that cannot be put in the recycle bin stays, and so does its folder.
content_removal remove_folder_keeping_unsynced(const FolderInfo* synced, const std::string& folder);

// One line per recycled path, and one notice to the user when there is any.
void report_recycled_content(const std::vector<std::string>& recycled);
