#include "engine/tree_walk.h"

#include "api/foldersmanip.h"
#include "core/text_utils.h"
#include "engine/folder_tree_registry.h"
#include "filesystem/genericfilesystem.h"

namespace tree_walk {

namespace {
std::string without_closing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void copy_base(const BaseFileInfo& from, BaseFileInfo& to) {
    to.name = from.name;
    to.id = from.id;
    to.parent_id = from.parent_id;
    to.local_path = from.local_path;
    to.can_download = from.can_download;
    to.can_read = from.can_read;
    to.can_write = from.can_write;
    to.can_edit = from.can_edit;
    to.can_delete = from.can_delete;
    to.can_share = from.can_share;
    to.modification = from.modification;
    to.creation = from.creation;
}
}  // namespace

std::optional<std::vector<std::string>> elements_below(const std::string& root, const std::string& path) {
    const std::string base = without_closing_slash(genericfilesystem::generic_path_utf8(root));
    const std::string full = without_closing_slash(genericfilesystem::generic_path_utf8(path));
    if (base.empty()) return std::nullopt;
    std::size_t start = 0;
    if (full == base) {
        start = full.size();
    } else if (base == "/") {
        if (full.empty() || full[0] != '/') return std::nullopt;
        start = 1;
    } else if (full.size() > base.size() && full.compare(0, base.size(), base) == 0 && full[base.size()] == '/') {
        start = base.size() + 1;
    } else {
        return std::nullopt;
    }
    std::vector<std::string> elements;
    while (start < full.size()) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        if (end > start) {
            std::string element = full.substr(start, end - start);
            if (element != ".") elements.push_back(std::move(element));
        }
        start = end + 1;
    }
    return elements;
}

std::string remote_form(const std::string& element) {
    for (const char c : element)
        if (static_cast<unsigned char>(c) >= 0x80) return normalize_nfc(element);
    return element;  // ASCII is its own NFC form
}

FolderInfo* subfolder_named(const FolderInfo* folder, const std::string& name) {
    for (FolderInfo* sub : folder->folders)
        if (sub && sub->name == name) return sub;
    return nullptr;
}

FileInfo* file_named(const FolderInfo* folder, const std::string& name) {
    for (FileInfo* file : folder->files)
        if (file && file->name == name) return file;
    return nullptr;
}

std::optional<walk_end> walk(const folder_manager& entry, const std::string& path, int tree) {
    FolderInfo* current = entry.tree(tree);
    if (!current) return std::nullopt;
    const auto elements = elements_below(entry.root_path, path);
    if (!elements) return std::nullopt;
    if (elements->empty()) return walk_end{current, std::string(), true};
    const bool remote = tree == remote_tree_index;
    for (std::size_t i = 0; i + 1 < elements->size(); ++i) {
        current = subfolder_named(current, remote ? remote_form((*elements)[i]) : (*elements)[i]);
        if (!current) return std::nullopt;
    }
    return walk_end{current, remote ? remote_form(elements->back()) : elements->back(), false};
}

FolderInfo* folder_in(const folder_manager* entry, std::int64_t id, bool local) {
    FolderInfo* root = entry ? entry->tree(local ? local_tree_index : remote_tree_index) : nullptr;
    return root ? foldersmanip::get_folder_by_id(root, id, true) : nullptr;
}

FileInfo* file_in(const folder_manager* entry, std::int64_t id, bool local) {
    FolderInfo* root = entry ? entry->tree(local ? local_tree_index : remote_tree_index) : nullptr;
    return root ? foldersmanip::get_file_by_id(root, id, true) : nullptr;
}

std::string join(const std::string& folder, const std::string& relative) {
    if (relative.empty()) return folder;
    std::string base = without_closing_slash(folder);
    if (base == "/") base.clear();
    return relative.front() == '/' ? base + relative : base + "/" + relative;
}

std::string local_path_of(const folder_manager& entry, const BaseFileInfo* node) {
    return join(entry.root_path, foldersmanip::get_path(node, 1));
}

std::unique_ptr<FolderInfo> copy_of(const FolderInfo& node) {
    auto copy = std::make_unique<FolderInfo>();
    copy_base(node, *copy);
    copy->flags = node.flags;
    copy->nb_d_folders = node.nb_d_folders;
    copy->size = node.size;
    copy->sync_type = node.sync_type;
    copy->path = node.path;
    copy->owner_id = node.owner_id;
    return copy;
}

std::unique_ptr<FileInfo> copy_of(const FileInfo& node) {
    auto copy = std::make_unique<FileInfo>();
    copy_base(node, *copy);
    copy->guid = node.guid;
    copy->size = node.size;
    copy->hash = node.hash;
    if (node.lock) copy->lock = new lockinfo(*node.lock);
    return copy;
}

bool unlink(FileInfo* node, bool destroy) {
    if (!node || !node->parent) return false;
    return foldersmanip::remove_file(node->parent, node, destroy);
}

bool unlink(FolderInfo* node, bool destroy) {
    if (!node || !node->parent) return false;
    return foldersmanip::remove_folder(node->parent, node, destroy);
}

}  // namespace tree_walk
