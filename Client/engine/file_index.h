#pragma once

// The file nodes of one task's trees by id (both trees) and the local tree's digests, so that
// the look-ups of every transfer do not walk the whole tree. The registry builds it when a
// look-up needs it and drops it whenever an operation may have changed file nodes; the few
// operations that do change them while it stands tell it of each change (add after linking a
// node; remove before, add after a change of id or digest).

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class FileInfo;
class FolderInfo;

class file_index {
public:
    // Whether the index was built at that generation of the registry's trees.
    bool stands_for(std::uint64_t generation) const { return built_ && generation == generation_; }
    // Counts a look-up that found no index standing; true once enough of them came at this
    // generation for a build to cost less than the walks it saves.
    bool worth_building(std::uint64_t generation);
    void build(const FolderInfo* local_root, const FolderInfo* remote_root, std::uint64_t generation);

    // What the tree holds with that id: no node, exactly one (in `node`), or several, or one left
    // of several (the caller then walks, for the first in the tree's order).
    enum class match { none, one, walk };
    match by_id(std::int64_t id, bool local, FileInfo*& node) const;
    // Whether some local-tree file may have that digest (digests are kept by their hash: a
    // collision only sends the caller to walk).
    bool local_digest_possible(const std::string& md5) const;

    void add(FileInfo* node, bool local);
    void remove(const FileInfo* node, bool local);

private:
    struct id_slot {
        FileInfo* node = nullptr;  // null once it no longer tells which node is left
        std::uint32_t count = 0;
    };
    void add_tree(const FolderInfo* folder, bool local);

    bool built_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t counted_generation_ = 0;
    int unindexed_lookups_ = 0;
    std::unordered_map<std::int64_t, id_slot> by_id_[2];
    std::unordered_map<std::size_t, std::uint32_t> local_digests_;
};
