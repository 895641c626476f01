#pragma once

// The cached trees of the 1.x line, in folderscache.db's tables `folder` and `file` (columns
// taskid, id, name, parentid, ..., localcache; "true" in `localcache` marks the local tree, any
// other value the remote one): loaded per task from its top folder, rid of duplicate names, and
// carried into the 2.x tables.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace legacy_trees {

struct node {
    sqlite3_int64 rowid = 0;
    std::string id, name, parent_id, size, hash, creation, modification;
    std::vector<node> folders;
    std::vector<node> files;
};

// Rows dropped from the trees, by table.
struct dropped_rows {
    std::vector<sqlite3_int64> folders;
    std::vector<sqlite3_int64> files;
};

// The tree of one side of a task below its top folder; false when the top folder has no row.
bool load(sqlite3* db, int task_id, const std::string& top_id, bool local, node& top);

// Of the node's files that share a name (compared in NFC), keeps the first whose MD5 equals that
// of the reference's file of that name, none when there is no such file; of sub-folders that
// share a name, drops them all and the reference's first of that name. Then the same below, each
// remaining sub-folder paired with the reference's sub-folder of its name. Every dropped node,
// with all below it, is listed in `dropped` (reference's nodes in `reference_dropped`).
void dedupe_folder_tree(node& tree, node* reference, dropped_rows& dropped, dropped_rows& reference_dropped);

// Deletes the listed rows of `folder` and `file`.
bool delete_rows(sqlite3* db, const dropped_rows& rows);

// Writes the tree into LocalFolders and LocalFiles (RemoteFolders and RemoteFiles when not
// local), parents first, the top folder without parent.
bool insert_2x(sqlite3* db, int task_id, bool local, const node& top);

}  // namespace legacy_trees
