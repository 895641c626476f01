/*
 * Resolves paths to nodes of a task's local or remote tree, and copies, searches and detaches such
 * nodes. Paths are cut into elements by next_element; below_root uses it to strip the root, and
 * walk follows what is left down the folder lists. Remote look-ups compare names in NFC, local
 * ones byte for byte. Returned raw pointers still belong to the tree, while the copies belong to
 * the caller.
 */
#include "engine/tree_walk.h"

#include "api/foldersmanip.h"
#include "core/text_utils.h"
#include "engine/folder_tree_registry.h"
#include "filesystem/genericfilesystem.h"

namespace tree_walk {

namespace {
// The size test leaves "/" as it is, so a path made only of slashes never becomes empty.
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

// The next element of the path ("/" runs and "." elements skipped); false at the end.
bool next_element(std::string_view& rest, std::string_view& element) {
    while (!rest.empty()) {
        const std::size_t end = rest.find('/');
        element = rest.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and the last element would be found again
        // for ever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!element.empty() && element != ".") return true;
    }
    return false;
}

// What follows the root's elements in the path; nothing when the path is not at or below it.
std::optional<std::string_view> below_root(std::string_view root, std::string_view path) {
    // An absolute root never matches a relative path, nor the reverse; the element loop alone
    // would miss this, as it skips leading slashes.
    if (root.empty() || (root.front() == '/') != (!path.empty() && path.front() == '/')) return std::nullopt;
    std::string_view root_element, path_element;
    // Whole elements are compared, not characters: under root "/a/b" the path "/a//b/c" leaves
    // "c", while "/a/bc" is refused. A ".." is compared as an ordinary name, not resolved.
    while (next_element(root, root_element)) {
        if (!next_element(path, path_element) || path_element != root_element) return std::nullopt;
    }
    return path;
}

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}
}  // namespace

std::optional<std::vector<std::string>> elements_below(const std::string& root, const std::string& path) {
    auto rest = below_root(root, path);
    if (!rest) return std::nullopt;
    std::vector<std::string> elements;
    std::string_view element;
    while (next_element(*rest, element)) elements.emplace_back(element);
    return elements;
}

std::string remote_form(const std::string& element) {
    return is_ascii(element) ? element : normalize_nfc(element);  // ASCII is its own NFC form
}

FolderInfo* subfolder_named(const FolderInfo* folder, std::string_view name) {
    for (FolderInfo* sub : folder->folders)
        if (sub && sub->name == name) return sub;
    return nullptr;
}

FileInfo* file_named(const FolderInfo* folder, std::string_view name) {
    for (FileInfo* file : folder->files)
        if (file && file->name == name) return file;
    return nullptr;
}

// The caller passes a name already in NFC: only the children's names are converted here, so a
// decomposed argument would match nothing.
FolderInfo* subfolder_named_nfc(const FolderInfo* folder, const std::string& nfc_name) {
    for (FolderInfo* sub : folder->folders)
        if (sub && remote_form(sub->name) == nfc_name) return sub;
    return nullptr;
}

FileInfo* file_named_nfc(const FolderInfo* folder, const std::string& nfc_name) {
    for (FileInfo* file : folder->files)
        if (file && remote_form(file->name) == nfc_name) return file;
    return nullptr;
}

std::optional<walk_end> walk(const folder_manager& entry, const std::string& path, int tree) {
    FolderInfo* current = entry.tree(tree);
    if (!current) return std::nullopt;
    auto rest = below_root(entry.root_path, path);
    if (!rest) return std::nullopt;
    const bool remote = tree == remote_tree_index;
    std::string_view element;
    if (!next_element(*rest, element)) return walk_end{current, std::string(), true};
    std::string_view following;
    // Reads one element ahead, so the last one is returned without being looked up and may name
    // something that does not exist yet. For "a/b/c" the loop enters a, then b, and ends with c in
    // hand.
    while (next_element(*rest, following)) {
        // Only the wanted name is converted; the remote children are compared as stored. ASCII
        // names skip the conversion and its string copy.
        current = remote && !is_ascii(element) ? subfolder_named(current, normalize_nfc(std::string(element)))
                                               : subfolder_named(current, element);
        if (!current) return std::nullopt;
        element = following;
    }
    std::string last(element);
    return walk_end{current, remote ? remote_form(last) : last, false};
}

FolderInfo* folder_in(const folder_manager* entry, std::int64_t id, bool local) {
    FolderInfo* root = entry ? entry->tree(local ? local_tree_index : remote_tree_index) : nullptr;
    return root ? foldersmanip::get_folder_by_id(root, id, true) : nullptr;
}

FileInfo* file_in(const folder_manager* entry, std::int64_t id, bool local) {
    FolderInfo* root = entry ? entry->tree(local ? local_tree_index : remote_tree_index) : nullptr;
    return root ? foldersmanip::get_file_by_id(root, id, true) : nullptr;
}

FileInfo* file_where(const FolderInfo* folder, const std::function<bool(const FileInfo&)>& accept) {
    for (FileInfo* file : folder->files)
        if (file && accept(*file)) return file;
    // Reached only when none of the folder's own files was accepted; the first hit in a subfolder
    // ends the whole search.
    for (const FolderInfo* sub : folder->folders)
        if (FileInfo* found = sub ? file_where(sub, accept) : nullptr) return found;
    return nullptr;
}

std::string join(const std::string& folder, const std::string& relative) {
    if (relative.empty()) return folder;
    std::string base = without_closing_slash(folder);
    // The separator is added below, so keeping "/" as base would give "//x" for the relative path
    // "x".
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
    // The copy gets its own lock object; copying the pointer would leave two nodes sharing one.
    if (node.lock) copy->lock = new lockinfo(*node.lock);
    return copy;
}

bool lies_inside(const FolderInfo* node, const FolderInfo* folder) {
    // Starts at the node itself, so a folder lies inside itself; a null node lies in nothing.
    for (const FolderInfo* at = node; at; at = at->parent)
        if (at == folder) return true;
    return false;
}

int inherited_sync_type(int own, const FolderInfo* parent) {
    const int bits = parent ? parent->sync_type : 0;
    // Tested before the mask 3, which 7 also satisfies. A parent with 3 gives 1; a parent with 5
    // matches neither mask, so the folder keeps its own value.
    if ((bits & 7) == 7) return 7;
    if ((bits & 3) == 3) return 1;
    return own;
}

bool unlink(FileInfo* node, bool destroy) {
    // A tree's root has no parent and is therefore refused, as is a null node.
    if (!node || !node->parent) return false;
    return foldersmanip::remove_file(node->parent, node, destroy);
}

bool unlink(FolderInfo* node, bool destroy) {
    if (!node || !node->parent) return false;
    return foldersmanip::remove_folder(node->parent, node, destroy);
}

}  // namespace tree_walk
