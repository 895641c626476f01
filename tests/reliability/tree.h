#pragma once

// What a side holds: the folders and the files with the MD5 of their content, by path
// relative to the synchronised folder ("a/b.txt").

#include <map>
#include <set>
#include <string>

namespace reliability {

struct tree {
    std::set<std::string> folders;
    std::map<std::string, std::string> files;

    bool operator==(const tree& other) const { return folders == other.folders && files == other.files; }
    bool operator!=(const tree& other) const { return !(*this == other); }
};

// The tree of a local folder, without the client's own marker files.
tree local_tree(const std::string& root);

// The entries that differ, one a line ("+ path" only in `right`, "- path" only in `left`,
// "~ path" different content), for a failure message.
std::string tree_difference(const tree& left, const tree& right);

}  // namespace reliability
