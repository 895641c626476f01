// The registry's entries and its look-ups.

#include "engine/folder_tree_registry.h"

#include "api/foldersmanip.h"
#include "core/lazy_instance.h"
#include "core/text_utils.h"
#include "engine/tree_walk.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {
// Answers questions about the tasks' local and remote trees. A look-up takes the lock, finds the
// task's entry, walks one of its trees and reduces what it finds to an id, a string, a flag or a
// copy before the lock is released. Look-ups use the file-keeping lock, which leaves the mutex's
// generation alone, so a file index built by one can serve the next. `add`, `remove_task` and
// `with_entry` take the plain lock, which moves the generation on and makes earlier indexes stale.
// The `_unlocked` helpers take no lock and rely on the caller holding it.
lazy_instance<folder_tree_registry> current;
using lock_type = std::lock_guard<registry_mutex>;

using tree_walk::file_in;
using tree_walk::folder_in;

// The digest is compared exactly, so one written in another letter case than the nodes' hashes
// finds nothing. Null children are skipped, and the recursion goes as deep as the folders are
// nested.
void collect_files_like(const folder_manager& entry, const FolderInfo* folder, const std::string& md5,
                        std::list<std::string>& out) {
    for (const FileInfo* file : folder->files)
        if (file && file->hash == md5) out.push_back(tree_walk::local_path_of(entry, file));
    for (const FolderInfo* sub : folder->folders)
        if (sub) collect_files_like(entry, sub, md5, out);
}
}  // namespace

folder_tree_registry* folder_tree_registry::instance() { return current.get(); }

// Pointers obtained from `instance()` earlier must not be used after this.
void folder_tree_registry::destroy_instance() { current.reset(); }

void folder_tree_registry::add(int task_id, const std::string& root_path, std::unique_ptr<FolderInfo> local_root,
                               std::unique_ptr<FolderInfo> remote_root) {
    // The entry is filled before the lock is taken, so the mutex is held only for the append. The
    // list stores pointers, so its growth does not move the entries themselves.
    auto entry = std::make_unique<folder_manager>();
    entry->task_id = task_id;
    entry->root_path = root_path;
    entry->local_root = std::move(local_root);
    entry->remote_root = std::move(remote_root);
    lock_type lock(mutex_);
    entries_.push_back(std::move(entry));
}

void folder_tree_registry::remove_task(int task_id) {
    std::unique_ptr<folder_manager> removed;  // freed once the lock is released
    // Has to be declared after `removed`: locals are destroyed in reverse order, so the mutex is
    // released first and the trees are freed afterwards.
    lock_type lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->task_id == task_id) {
            removed = std::move(*it);
            // Erasing invalidates `it`, so the loop must end here. A second entry of the same task
            // stays and becomes the one that look-ups find.
            entries_.erase(it);
            return;
        }
    }
}

std::vector<int> folder_tree_registry::task_ids() {
    files_kept_lock lock(mutex_);
    std::vector<int> ids;
    for (const auto& entry : entries_) ids.push_back(entry->task_id);
    return ids;
}

void folder_tree_registry::with_entry(int task_id, const std::function<void(folder_manager*)>& work) {
    // The plain lock, because the work may change file nodes: the generation goes from 4 to 5 here
    // and to 6 on release, for instance. The work must not call the registry's locking methods,
    // since the mutex cannot be taken twice by one thread.
    lock_type lock(mutex_);
    work(find_entry_unlocked(task_id));
}

// The list keeps ownership; the pointer holds only while the caller has the lock, as `remove_task`
// may free the entry afterwards.
folder_manager* folder_tree_registry::find_entry_unlocked(int task_id) const {
    for (const auto& entry : entries_)
        if (entry->task_id == task_id) return entry.get();
    return nullptr;
}

// Separate from `root_path` so that an operation already holding the mutex can ask too; locking it
// again on the same thread is not allowed.
std::string folder_tree_registry::root_path_unlocked(int task_id) const {
    const folder_manager* entry = find_entry_unlocked(task_id);
    return entry ? entry->root_path : std::string();
}

std::string folder_tree_registry::root_path(int task_id) {
    files_kept_lock lock(mutex_);
    return root_path_unlocked(task_id);
}

std::int64_t folder_tree_registry::root_id(int task_id, bool remote) {
    files_kept_lock lock(mutex_);
    const folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return 0;
    // `&&` binds tighter than `?:`, so a remote request for an entry without a remote tree is
    // answered with the local root's id.
    const FolderInfo* root = remote && entry->remote_root ? entry->remote_root.get() : entry->local_root.get();
    return root ? root->id : 0;
}

std::int64_t folder_tree_registry::id_by_path_unlocked(int task_id, const std::string& path, bool accept_file,
                                                       bool accept_folder, int tree) const {
    if (!accept_file && !accept_folder) return 0;
    const folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return 0;
    const auto end = tree_walk::walk(*entry, path, tree);
    if (!end) return 0;
    // The root path has no last element to look up, so its id is returned before the accept flags
    // are consulted.
    if (end->at_root) return end->folder->id;
    // With a folder of id 5 and a file of id 9 under the same name, both flags give 5, and
    // `accept_file` alone gives 9.
    if (accept_folder)
        if (const FolderInfo* folder = tree_walk::subfolder_named(end->folder, end->last)) return folder->id;
    if (accept_file)
        if (const FileInfo* file = tree_walk::file_named(end->folder, end->last)) return file->id;
    return 0;
}

std::int64_t folder_tree_registry::id_by_path(int task_id, const std::string& path, bool accept_file,
                                              bool accept_folder, int tree) {
    files_kept_lock lock(mutex_);
    return id_by_path_unlocked(task_id, path, accept_file, accept_folder, tree);
}

std::unique_ptr<FolderInfo> folder_tree_registry::folder_by_path(int task_id, const std::string& path, int tree) {
    files_kept_lock lock(mutex_);
    const folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return nullptr;
    const auto end = tree_walk::walk(*entry, path, tree);
    if (!end) return nullptr;
    const FolderInfo* found = end->at_root ? end->folder : tree_walk::subfolder_named(end->folder, end->last);
    // The copy is made while the lock is still held; the node itself may be gone as soon as it is
    // released.
    return found ? tree_walk::copy_of(*found) : nullptr;
}

std::unique_ptr<FileInfo> folder_tree_registry::file_by_path(int task_id, const std::string& path, int tree) {
    files_kept_lock lock(mutex_);
    const folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return nullptr;
    const auto end = tree_walk::walk(*entry, path, tree);
    if (!end || end->at_root) return nullptr;
    const FileInfo* found = tree_walk::file_named(end->folder, end->last);
    return found ? tree_walk::copy_of(*found) : nullptr;
}

std::string folder_tree_registry::folder_local_path(int task_id, std::int64_t folder_id, bool local) {
    files_kept_lock lock(mutex_);
    const folder_manager* entry = find_entry_unlocked(task_id);
    const FolderInfo* folder = folder_in(entry, folder_id, local);
    // `*entry` is reached only when a folder was found. This relies on `folder_in` answering null
    // for the null entry of an unknown task.
    return folder ? tree_walk::local_path_of(*entry, folder) : std::string();
}

std::string folder_tree_registry::file_local_path(int task_id, std::int64_t file_id, bool local) {
    files_kept_lock lock(mutex_);
    folder_manager* entry = find_entry_unlocked(task_id);
    const FileInfo* file = file_by_id_unlocked(entry, file_id, local);
    return file ? tree_walk::local_path_of(*entry, file) : std::string();
}

bool folder_tree_registry::local_file_by_id(std::int64_t file_id, std::string& path, std::uint64_t& size) {
    // 0 is this class's answer for "not found", so it is refused as an id. `path` and `size` are
    // written only on a hit and otherwise keep the caller's values.
    if (file_id == 0) return false;
    files_kept_lock lock(mutex_);
    for (const auto& entry : entries_) {
        if (const FileInfo* file = file_by_id_unlocked(entry.get(), file_id, true)) {
            path = tree_walk::local_path_of(*entry, file);
            size = file->size;
            return true;
        }
    }
    return false;
}

bool folder_tree_registry::local_file_by_id_bits(std::uint32_t low_bits, std::string& path, std::uint64_t& size) {
    if (low_bits == 0) return false;
    files_kept_lock lock(mutex_);
    for (const auto& entry : entries_) {
        // The index is asked by whole id, so this look-up walks each local tree instead. The cast
        // keeps the low 32 bits: ids 5 and 4294967301 (2^32 + 5) both match 5, and the first one
        // met is taken.
        const FileInfo* file = entry->local_root ? tree_walk::file_where(entry->local_root.get(), [&](const FileInfo& f) {
            return static_cast<std::uint32_t>(f.id) == low_bits;
        })
                                                 : nullptr;
        if (file) {
            path = tree_walk::local_path_of(*entry, file);
            size = file->size;
            return true;
        }
    }
    return false;
}

bool folder_tree_registry::has_file(int task_id, std::int64_t file_id, bool local) {
    files_kept_lock lock(mutex_);
    return file_by_id_unlocked(find_entry_unlocked(task_id), file_id, local) != nullptr;
}

bool folder_tree_registry::has_folder(int task_id, std::int64_t folder_id, bool local) {
    files_kept_lock lock(mutex_);
    return folder_in(find_entry_unlocked(task_id), folder_id, local) != nullptr;
}

std::int64_t folder_tree_registry::file_parent_id(int task_id, std::int64_t file_id, bool local) {
    files_kept_lock lock(mutex_);
    const FileInfo* file = file_by_id_unlocked(find_entry_unlocked(task_id), file_id, local);
    // 0 stands for an unknown file as well as for one without a parent link; the caller cannot
    // tell them apart.
    return file && file->parent ? file->parent->id : 0;
}

std::int64_t folder_tree_registry::parent_id_unlocked(int task_id, std::int64_t id, bool local) const {
    const FolderInfo* folder = folder_in(find_entry_unlocked(task_id), id, local);
    return folder && folder->parent ? folder->parent->id : 0;
}

std::int64_t folder_tree_registry::folder_parent_id(int task_id, std::int64_t folder_id, bool local) {
    files_kept_lock lock(mutex_);
    return parent_id_unlocked(task_id, folder_id, local);
}

tree_result folder_tree_registry::conflict_path_info(int task_id, const std::string& path, bool remote) {
    files_kept_lock lock(mutex_);
    const folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return {1, std::string()};
    const auto end = tree_walk::walk(*entry, path, remote ? remote_tree_index : local_tree_index);
    if (!end || end->at_root) return {1, std::string()};
    // The file is tested first, the reverse of `id_by_path_unlocked`: where a file and a folder
    // share the name, the answer is 0 with the hash, not 2.
    if (const FileInfo* file = tree_walk::file_named(end->folder, end->last)) return {0, file->hash};
    if (tree_walk::subfolder_named(end->folder, end->last)) return {2, std::string()};
    return {1, std::string()};
}

bool folder_tree_registry::remote_file_date(int task_id, const std::string& path, QDateTime& date) {
    files_kept_lock lock(mutex_);
    const folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry || !entry->remote_root) return false;
    const auto elements = tree_walk::elements_below(entry->root_path, path);
    if (!elements || elements->empty()) return false;
    const FolderInfo* current = entry->remote_root.get();
    // Descends through all elements but the last. For A/B/x.txt in a tree that has A but no B,
    // `current` stays at A and x.txt is then looked for there.
    for (std::size_t i = 0; i + 1 < elements->size(); ++i) {
        const std::string& element = (*elements)[i];
        if (const FolderInfo* exact = tree_walk::subfolder_named(current, element)) {
            current = exact;
            continue;
        }
        // A folder present only under another Unicode form ends the search, rather than being
        // passed over like an unknown one.
        if (tree_walk::subfolder_named_nfc(current, normalize_nfc(element))) return false;
        // An element the tree does not know is passed over.
    }
    const std::string& last = elements->back();
    if (tree_walk::subfolder_named(current, last)) return false;
    const FileInfo* file = tree_walk::file_named(current, last);
    // The exact name is preferred; the NFC comparison is only the second try.
    if (!file) file = tree_walk::file_named_nfc(current, normalize_nfc(last));
    if (!file) return false;
    datetimevalue modification = file->modification;
    const boost::posix_time::ptime time = modification.to_ptime();
    std::string text = time.is_not_a_date_time() ? std::string() : boost::posix_time::to_iso_extended_string(time);
    // "2024-03-05T14:07:09.123456" is cut to 19 characters, which drops the fraction, and the "T"
    // at index 10 becomes a space to fit the format below. Without a valid time the text is empty
    // and `date` comes out invalid, yet the result is true: it says that the file was found.
    if (text.size() > 19) text.resize(19);
    if (text.size() > 10) text[10] = ' ';
    date = QDateTime::fromString(QString::fromStdString(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // Relabels the parsed clock time as UTC without shifting it; a conversion would move it by the
    // local offset.
    date.setTimeSpec(Qt::UTC);
    return true;
}

bool folder_tree_registry::has_case_conflict(int task_id, const std::string& path) {
    files_kept_lock lock(mutex_);
    const folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry || !entry->local_root) return false;
    const auto elements = tree_walk::elements_below(entry->root_path, path);
    if (!elements) return false;
    const FolderInfo* current = entry->local_root.get();
    for (std::size_t i = 0; i < elements->size(); ++i) {
        const std::string& element = (*elements)[i];
        // An exact match wins and is descended into, even if a sibling has the same name in
        // another form.
        if (const FolderInfo* exact = tree_walk::subfolder_named(current, element)) {
            current = exact;
            continue;
        }
        const std::string wanted = normalize_nfc(element);
        if (tree_walk::subfolder_named_nfc(current, wanted)) return true;
        // Files count for the last element only, and an exactly named file rules the conflict out.
        // An element unknown in both forms leaves `current` where it is, and the next one is
        // compared in the same folder.
        if (i + 1 == elements->size() && !tree_walk::file_named(current, element) &&
            tree_walk::file_named_nfc(current, wanted))
            return true;
    }
    return false;
}

std::string folder_tree_registry::case_variant_in_folder(int task_id, std::int64_t folder_id,
                                                         const std::string& name) {
    files_kept_lock lock(mutex_);
    const FolderInfo* folder = folder_in(find_entry_unlocked(task_id), folder_id, true);
    if (!folder) return std::string();
    std::string variant;
    for (const FileInfo* file : folder->files) {
        if (!file) continue;
        // An exact match further down the list still cancels a variant found earlier, so the loop
        // cannot stop at the first variant.
        if (file->name == name) return std::string();
        // `name` is compared as it comes and so must already be in NFC; a decomposed name matches
        // no normalized one.
        if (normalize_nfc(file->name) == name) variant = file->name;
    }
    return variant;
}

std::list<std::string> folder_tree_registry::files_like(int task_id, const std::string& md5) {
    files_kept_lock lock(mutex_);
    std::list<std::string> paths;
    folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry || !entry->local_root) return paths;
    // Most digests are held by no file; those that are keep the walk's order.
    if (const file_index* index = standing_index(entry); index && !index->local_digest_possible(md5)) return paths;
    // The index only says that the digest is possible, so each file's hash is still compared and
    // the list may stay empty. Without an index the walk runs as well.
    collect_files_like(*entry, entry->local_root.get(), md5, paths);
    return paths;
}

file_index* folder_tree_registry::standing_index(folder_manager* entry) const {
    // The order matters: `keeps_files()` and `generation()` read plain members that only the
    // holder may read, so ownership is checked first. Under the plain lock nodes may be freed,
    // which would leave the index with dangling pointers.
    if (!entry || !mutex_.held_by_current_thread() || !mutex_.keeps_files()) return nullptr;
    if (!entry->files.stands_for(mutex_.generation())) {
        // Null here is no failure; the callers then walk the tree.
        if (!entry->files.worth_building(mutex_.generation())) return nullptr;
        entry->files.build(entry->local_root.get(), entry->remote_root.get(), mutex_.generation());
    }
    return &entry->files;
}

FileInfo* folder_tree_registry::file_by_id_unlocked(folder_manager* entry, std::int64_t id, bool local) const {
    const file_index* index = standing_index(entry);
    // A null entry gives a null index, and the short circuit then keeps `entry->tree` from being
    // reached.
    if (!index || !entry->tree(local ? local_tree_index : remote_tree_index)) return file_in(entry, id, local);
    FileInfo* node = nullptr;
    switch (index->by_id(id, local, node)) {
    // `none` is final and saves the walk; only `walk` leaves the decision to the tree.
    case file_index::match::none: return nullptr;
    case file_index::match::one: return node;
    case file_index::match::walk: break;
    }
    return file_in(entry, id, local);
}
