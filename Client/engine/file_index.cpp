/*
 * Answers look-ups by id and by digest from hash tables filled in one pass over a task's two
 * trees. The caller first asks whether a build pays off, then builds, and keeps the tables in step
 * through add and remove. Nodes are borrowed from the trees, so the index must not be used once
 * they are freed.
 */
#include "engine/file_index.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"

#include <functional>

namespace {
// A build costs about as much as this many walks of the trees (measured with 20,000 files):
// trees changed between most look-ups are walked, so the index never costs more than the
// walks it would save.
constexpr int lookups_before_building = 16;

std::size_t digest_key(const std::string& md5) { return std::hash<std::string>()(md5); }
}  // namespace

// The count restarts with each new generation; within one, the first 16 calls return false and the
// 17th returns true.
bool file_index::worth_building(std::uint64_t generation) {
    if (generation != counted_generation_) {
        counted_generation_ = generation;
        unindexed_lookups_ = 0;
    }
    return ++unindexed_lookups_ > lookups_before_building;
}

void file_index::build(const FolderInfo* local_root, const FolderInfo* remote_root, std::uint64_t generation) {
    for (auto& ids : by_id_) ids.clear();
    local_digests_.clear();
    if (local_root) add_tree(local_root, true);
    if (remote_root) add_tree(remote_root, false);
    built_ = true;
    generation_ = generation;
}

void file_index::add_tree(const FolderInfo* folder, bool local) {
    for (FileInfo* file : folder->files)
        if (file) add(file, local);
    for (const FolderInfo* sub : folder->folders)
        if (sub) add_tree(sub, local);
}

file_index::match file_index::by_id(std::int64_t id, bool local, FileInfo*& node) const {
    const auto& ids = by_id_[local ? 0 : 1];
    const auto found = ids.find(id);
    if (found == ids.end()) return match::none;
    if (found->second.count != 1 || !found->second.node) return match::walk;
    node = found->second.node;
    return match::one;
}

bool file_index::local_digest_possible(const std::string& md5) const {
    return local_digests_.count(digest_key(md5)) != 0;
}

// A second node with the same id clears the pointer for good: after two adds and one remove the
// count is 1 but the node is null, so by_id answers walk.
void file_index::add(FileInfo* node, bool local) {
    id_slot& slot = by_id_[local ? 0 : 1][node->id];
    slot.node = slot.count == 0 ? node : nullptr;
    ++slot.count;
    if (local) ++local_digests_[digest_key(node->hash)];
}

// Finds its entries through the node's current id and hash, so it has to run before either
// changes.
void file_index::remove(const FileInfo* node, bool local) {
    auto& ids = by_id_[local ? 0 : 1];
    const auto found = ids.find(node->id);
    if (found != ids.end()) {
        id_slot& slot = found->second;
        if (--slot.count == 0) ids.erase(found);
        else if (slot.node == node) slot.node = nullptr;
    }
    if (!local) return;
    const auto digest = local_digests_.find(digest_key(node->hash));
    if (digest != local_digests_.end() && --digest->second == 0) local_digests_.erase(digest);
}
