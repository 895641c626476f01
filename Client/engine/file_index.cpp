#include "engine/file_index.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"

#include <algorithm>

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
    if (found == ids.end() || found->second.empty()) return match::none;
    if (found->second.size() > 1) return match::several;
    node = found->second.front();
    return match::one;
}

std::size_t file_index::local_digest_count(const std::string& md5) const {
    const auto found = local_digests_.find(md5);
    return found == local_digests_.end() ? 0 : found->second;
}

void file_index::add(FileInfo* node, bool local) {
    by_id_[local ? 0 : 1][node->id].push_back(node);
    if (local) ++local_digests_[node->hash];
}

void file_index::remove(const FileInfo* node, bool local) {
    auto& ids = by_id_[local ? 0 : 1];
    const auto found = ids.find(node->id);
    if (found != ids.end()) {
        auto& nodes = found->second;
        nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
        if (nodes.empty()) ids.erase(found);
    }
    if (!local) return;
    const auto digest = local_digests_.find(node->hash);
    if (digest != local_digests_.end() && --digest->second == 0) local_digests_.erase(digest);
}
