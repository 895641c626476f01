#pragma once

// The result of a folder-tree listing.

#include "api/model/apiresponse.h"
#include "api/model/folderinfo.h"

#include <cstdint>
#include <memory>
#include <vector>

// A folder below the listed one whose own listing failed: its node stays in the tree with
// only what the listing above it gave (no files, no sub-folders), so it must not be read as
// empty or deleted.
struct missing_branch {
    std::int64_t folder_id = 0;
    ApiResponse code = API_OTHER_ERROR;  // its listing's code; 11 when it never answered
};

struct folder_tree_result {
    // The listed folder with what was read below it; null when the folder itself could not be
    // listed.
    std::unique_ptr<FolderInfo> tree;
    // API_OK only when the folder and every branch below it were listed; the folder's own code
    // when it failed; API_OTHER_ERROR, with the tree and `missing` filled, when only branches
    // below it failed.
    ApiResponse code = API_OTHER_ERROR;
    std::vector<missing_branch> missing;
};
