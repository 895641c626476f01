#pragma once

// Lists a folder tree in breadth-first slices no deeper than the platform's forced depth. A
// slice that times out or fails is asked again with a smaller depth (-1 becomes 4, then one
// less each time) until the depth reaches 0. Folders at the edge of a slice that came without
// sub-folders are listed again on their own with what remains of the wanted depth.
// One lister per listing; it runs on the caller's thread with the caller's client.

#include "api/folder_tree_result.h"

#include <cstdint>
#include <deque>
#include <memory>

class apifunctions;

class folder_lister {
public:
    explicit folder_lister(apifunctions& api);

    // depth: levels wanted below the folder, -1 for all; kind: the listing kind.
    folder_tree_result run(std::int64_t folder_id, int depth, int kind);

private:
    struct item {
        std::int64_t folder_id = 0;
        int depth = 0;              // levels still wanted below the folder; -1 all
        FolderInfo* node = nullptr;  // its placeholder in the tree; null for the first item
    };

    void list_item(const item& it);
    // The listed tree in its place (the result, or in place of the placeholder); null when
    // it had no place and was dropped.
    FolderInfo* attach_listing(const item& it, std::unique_ptr<FolderInfo> tree);
    void queue_frontier(FolderInfo* node, int levels, int remaining);
    static int step_down_depth(int depth);

    apifunctions& api_;
    int forced_depth_ = -1;
    int kind_ = 0;
    std::deque<item> queue_;
    folder_tree_result result_;
};
