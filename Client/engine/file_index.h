#pragma once

// The file nodes of one task's trees by id (both trees) and the local tree's digests, so that
// the look-ups of every transfer do not walk the whole tree. The registry builds it when a
// look-up needs it and drops it whenever an operation may have changed file nodes; the few
// operations that do change them while it stands tell it of each change (add before, remove
// after linking; remove before, add after a change of id or digest).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class FileInfo;
class FolderInfo;

class file_index {
public:
    // Whether the index was built at that generation of the registry's trees.
    bool stands_for(std::uint64_t generation) const { return built_ && generation == generation_; }
    void build(const FolderInfo* local_root, const FolderInfo* remote_root, std::uint64_t generation);

    // What the tree holds with that id: no node, exactly one (in `node`), or several (the caller
    // then walks, for the first in the tree's order).
    enum class match { none, one, several };
    match by_id(std::int64_t id, bool local, FileInfo*& node) const;
    // How many local-tree files have that digest.
    std::size_t local_digest_count(const std::string& md5) const;

    void add(FileInfo* node, bool local);
    void remove(const FileInfo* node, bool local);

private:
    void add_tree(const FolderInfo* folder, bool local);

    bool built_ = false;
    std::uint64_t generation_ = 0;
    std::unordered_map<std::int64_t, std::vector<FileInfo*>> by_id_[2];
    std::unordered_map<std::string, std::size_t> local_digests_;
};
