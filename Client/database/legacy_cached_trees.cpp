/*
 * Reads one side of a task's 1.x folder and file rows into a nested tree of nodes, removes
 * duplicate names from it, and writes a tree into the 2.x tables. Loading groups rows by parent id
 * and then hangs them recursively below the top folder. Deduplication changes the trees in memory
 * and only collects rowids, so the old tables stay as they were until those lists are passed to
 * the deletion. Inserting walks the tree parents first and stops at the first failure. No
 * transaction is opened here, so rows written or deleted before a failure stay unless the caller
 * rolls back.
 */
#include "database/legacy_cached_trees.h"

#include "core/text_utils.h"
#include "database/sqldb.h"

#include <map>
#include <set>

namespace legacy_trees {

namespace {

// Children rows by parent id, in row order.
struct rows_by_parent {
    std::multimap<std::string, node> folders;
    std::multimap<std::string, node> files;
};

// The select must return the columns in the order read below, with size and hash last and present
// only when `files` is set.
bool read_rows(sqlite3* db, const std::string& select, int task_id, bool local, bool files,
               std::multimap<std::string, node>& out) {
    sqldb::statement st;
    if (!st.prepare(db, select))
        return false;
    st.bind(1, static_cast<std::int64_t>(task_id));
    st.bind(2, std::string("true"));
    // `IS` yields 0 for a NULL `localcache` as for any text other than "true", so such rows match
    // when 0 is bound here and load with the remote tree.
    st.bind(3, static_cast<std::int64_t>(local ? 1 : 0));
    while (st.step() == SQLITE_ROW) {
        node n;
        n.rowid = st.int64(0);
        n.id = st.text(1);
        n.name = st.text(2);
        n.parent_id = st.text(3);
        n.creation = st.text(4);
        n.modification = st.text(5);
        if (files) {
            n.size = st.text(6);
            n.hash = st.text(7);
        }
        // The key is copied from `n.parent_id` before the node is moved, as a pair builds its
        // first member first. Equal keys keep their insertion order, hence the selects' ORDER BY
        // rowid.
        out.emplace(n.parent_id, std::move(n));
    }
    st.finalize();
    // The loop ends on an error as well as after the last row, so the outcome is checked before
    // the rows are used.
    return sqldb::last_ok(db);
}

// Copies the rows whose parent id is this node's id, then recurses. With folder 5 under 9 and 9
// under 5, starting at 5 attaches 9, then finds 5 already in `seen` and stops; without that set
// the recursion would not end.
void attach_children(node& parent, rows_by_parent& rows, std::set<sqlite3_int64>& seen) {
    for (auto [at, end] = rows.files.equal_range(parent.id); at != end; ++at)
        parent.files.push_back(at->second);
    for (auto [at, end] = rows.folders.equal_range(parent.id); at != end; ++at) {
        if (!seen.insert(at->second.rowid).second)
            continue;  // a parent loop in the rows
        parent.folders.push_back(at->second);
    }
    // Recursing only once the vector is complete keeps the `child` references valid, since a later
    // push_back could move the nodes.
    for (node& child : parent.folders)
        attach_children(child, rows, seen);
}

// Only records rowids; the caller takes the folder out of its tree.
void list_subtree(const node& folder, dropped_rows& out) {
    out.folders.push_back(folder.rowid);
    for (const node& file : folder.files)
        out.files.push_back(file.rowid);
    for (const node& child : folder.folders)
        list_subtree(child, out);
}

// Names shared by more than one of the nodes, in NFC.
std::set<std::string> shared_names(const std::vector<node>& nodes) {
    std::map<std::string, int> counts;
    // A name stored once composed and once decomposed counts as 2 under a single key, so it is
    // reported as shared.
    for (const node& n : nodes)
        ++counts[normalize_nfc(n.name)];
    std::set<std::string> shared;
    for (const auto& [name, count] : counts)
        if (count > 1)
            shared.insert(name);
    return shared;
}

// OR IGNORE makes a row that collides with an existing unique key a success without changing the
// existing one. The parent comes from the argument, not from `n.parent_id`; an empty one is stored
// as NULL.
bool insert_node(sqlite3* db, const std::string& table, const node& n, int task_id, const std::string& parent,
                 bool file) {
    const std::string sql =
        file ? "INSERT OR IGNORE INTO " + table +
                   " (task_id, id, guid, name, parent_id, size, hash, creation, modification) "
                   "VALUES(?, ?, '', ?, ?, ?, ?, ?, ?)"
             : "INSERT OR IGNORE INTO " + table +
                   " (task_id, id, name, parent_id, creation, modification) VALUES(?, ?, ?, ?, ?, ?)";
    sqldb::statement st;
    if (!st.prepare(db, sql))
        return false;
    int i = 1;
    st.bind(i++, static_cast<std::int64_t>(task_id));
    st.bind(i++, static_cast<std::int64_t>(std::stoll(n.id.empty() ? "0" : n.id)));
    st.bind(i++, n.name);
    if (parent.empty())
        st.bind_null(i++);
    else
        st.bind(i++, static_cast<std::int64_t>(std::stoll(parent)));
    if (file) {
        st.bind(i++, static_cast<std::int64_t>(std::stoll(n.size.empty() ? "0" : n.size)));
        st.bind(i++, n.hash);
    }
    st.bind(i++, n.creation);
    st.bind(i++, n.modification);
    return st.step() == SQLITE_DONE;
}

// The folder's row goes in before its files and sub-folders, which name its id as their parent.
bool insert_folder(sqlite3* db, const std::string& side, const node& folder, int task_id,
                   const std::string& parent) {
    if (!insert_node(db, side + "Folders", folder, task_id, parent, false))
        return false;
    for (const node& file : folder.files)
        if (!insert_node(db, side + "Files", file, task_id, folder.id, true))
            return false;
    for (const node& child : folder.folders)
        if (!insert_folder(db, side, child, task_id, folder.id))
            return false;
    return true;
}

// Accepts an optional minus sign followed by digits: "-12" passes, while "", "-", "+5" and " 5" do
// not.
bool is_number(const std::string& text) {
    if (text.empty())
        return false;
    std::size_t at = text[0] == '-' ? 1 : 0;
    if (at == text.size())
        return false;
    for (; at < text.size(); ++at)
        if (text[at] < '0' || text[at] > '9')
            return false;
    return true;
}

// Checks the whole tree before anything is written, so one unreadable id deep down does not leave
// half a tree behind.
bool ids_readable(const node& folder) {
    if (!is_number(folder.id))
        return false;
    for (const node& file : folder.files)
        if (!is_number(file.id))
            return false;
    for (const node& child : folder.folders)
        if (!ids_readable(child))
            return false;
    return true;
}

}  // namespace

bool load(sqlite3* db, int task_id, const std::string& top_id, bool local, node& top) {
    // `localcache` = "true" for the local tree: the second parameter, compared with the third.
    const std::string side = "((localcache IS ?2) = ?3)";
    rows_by_parent rows;
    if (!read_rows(db,
                   "SELECT rowid, id, name, parentid, creation, modification FROM folder WHERE taskid = ?1 AND " +
                       side + " ORDER BY rowid",
                   task_id, local, false, rows.folders) ||
        !read_rows(db,
                   "SELECT rowid, id, name, parentid, creation, modification, size, hash FROM file WHERE "
                   "taskid = ?1 AND " + side + " ORDER BY rowid",
                   task_id, local, true, rows.files))
        return false;
    for (auto& [parent, folder] : rows.folders) {
        if (folder.id != top_id)
            continue;
        top = folder;
        // The top folder counts as seen from the start, so a row below it cannot attach it again.
        std::set<sqlite3_int64> seen{top.rowid};
        attach_children(top, rows, seen);
        return true;
    }
    return false;
}

// Files of this level come first, then duplicate sub-folders, then the recursion, which therefore
// skips branches already dropped. A null reference means no counterpart, so every file sharing a
// name with a sibling is dropped.
void dedupe_folder_tree(node& tree, node* reference, dropped_rows& dropped, dropped_rows& reference_dropped) {
    for (const std::string& name : shared_names(tree.files)) {
        const node* counterpart = nullptr;
        if (reference)
            for (const node& file : reference->files)
                if (file.name == name) {
                    counterpart = &file;
                    break;
                }
        bool kept = false;
        std::vector<node> remaining;
        for (node& file : tree.files) {
            if (normalize_nfc(file.name) != name) {
                // With hashes h1, h2, h2 and a counterpart of h2, the first file is dropped, the
                // second kept and the third dropped because `kept` is already set.
                remaining.push_back(std::move(file));
            } else if (!kept && counterpart && file.hash == counterpart->hash) {
                kept = true;
                remaining.push_back(std::move(file));
            } else {
                dropped.files.push_back(file.rowid);
            }
        }
        tree.files = std::move(remaining);
    }

    for (const std::string& name : shared_names(tree.folders)) {
        if (reference) {
            for (auto at = reference->folders.begin(); at != reference->folders.end(); ++at) {
                if (at->name != name)
                    continue;
                list_subtree(*at, reference_dropped);
                reference->folders.erase(at);
                // Erasing invalidates the iterator, so the loop must end here.
                break;
            }
        }
        std::vector<node> remaining;
        for (node& folder : tree.folders) {
            if (normalize_nfc(folder.name) == name)
                list_subtree(folder, dropped);
            else
                remaining.push_back(std::move(folder));
        }
        tree.folders = std::move(remaining);
    }

    for (node& folder : tree.folders) {
        node* pair = nullptr;
        if (reference)
            for (node& candidate : reference->folders)
                if (normalize_nfc(candidate.name) == normalize_nfc(folder.name)) {
                    // The pointer stays valid during the recursion, which erases only from the
                    // pair's own sub-folders, not from the vector holding it.
                    pair = &candidate;
                    break;
                }
        dedupe_folder_tree(folder, pair, dropped, reference_dropped);
    }
}

bool delete_rows(sqlite3* db, const dropped_rows& rows) {
    for (const auto& [table, ids] : {std::make_pair("folder", &rows.folders), std::make_pair("file", &rows.files)}) {
        for (const sqlite3_int64 rowid : *ids) {
            sqldb::statement st;
            if (!st.prepare(db, std::string("DELETE FROM ") + table + " WHERE rowid = ?"))
                return false;
            st.bind(1, static_cast<std::int64_t>(rowid));
            // A rowid that no longer exists still ends in SQLITE_DONE, so only a real error
            // returns false.
            if (st.step() != SQLITE_DONE)
                return false;
        }
    }
    return true;
}

bool insert_2x(sqlite3* db, int task_id, bool local, const node& top) {
    // A tree whose ids are not numbers cannot be keyed in the 2.x tables: it is left for the
    // next synchronisation to rebuild.
    if (!ids_readable(top))
        return true;
    return insert_folder(db, local ? "Local" : "Remote", top, task_id, std::string());
}

}  // namespace legacy_trees
