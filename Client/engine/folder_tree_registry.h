#pragma once

// The in-memory folder trees of the sync tasks: for every running task its local root path, the
// tree of what exists locally and the tree of what exists on the platform. It answers which id
// lies behind a local path, which local path an id has, what is at a path, whether a name is
// present only under another Unicode form; and it keeps the trees, the cache tables of
// folderscache.db and the disk in step when elements are added, moved or removed.
//
// One mutex guards the list and every tree; each operation holds it from start to end,
// database writes, platform requests and disk work included. Nodes never leave the registry:
// the look-ups hand out copies (a node without parent link or children), and a caller that
// needs more runs its work under the lock (with_entry). The "_unlocked" forms are for the
// registry's own operations, which already hold the lock.
//
// Paths are UTF-8 with "/" separators. A path belongs to a task only at or below its root
// (boundary "/"). Walks of the remote tree bring each path element to Unicode NFC before they
// compare it with the nodes' names; walks of the local tree compare bytes as they come.

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "engine/file_index.h"
#include "engine/tree_result.h"

#include <QDateTime>

#include <boost/date_time/posix_time/posix_time_types.hpp>

class apifunctions;

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What the registry does with the disk when it removes an element. `delete_synced_only`: a
// folder's synced content is deleted for good and everything else stays where it is.
enum disk_mode : int { leave_disk = 0, delete_for_good = 1, to_recycle_bin = 2, delete_synced_only = 3 };

// Which tree a look-up walks.
enum tree_index : int { local_tree_index = 0, remote_tree_index = 1 };

// One sync task's trees.
struct folder_manager {
    int task_id = 0;
    std::string root_path;
    std::unique_ptr<FolderInfo> local_root;
    std::unique_ptr<FolderInfo> remote_root;
    // Used only under a lock that keeps the file nodes (registry_mutex::keeps_files).
    file_index files;

    FolderInfo* tree(int index) const { return index == remote_tree_index ? remote_root.get() : local_root.get(); }
};

// A mutex that knows which thread holds it, so that the look-ups a lower layer makes while one
// of the registry's operations runs on the same thread do not wait for themselves.
//
// It also counts the holds that may change the trees: lock() and unlock() each move the
// generation on, so an index of the file nodes built before, or during, such a hold no longer
// stands. Holds that leave every file node as it is (look-ups, folder additions, and the
// recording of a transferred file, which tells the index itself) take lock_keeping_files().
class registry_mutex {
public:
    void lock() {
        mutex_.lock();
        owner_.store(std::this_thread::get_id());
        ++generation_;
    }
    void unlock() {
        ++generation_;
        owner_.store(std::thread::id());
        mutex_.unlock();
    }
    void lock_keeping_files() {
        mutex_.lock();
        owner_.store(std::this_thread::get_id());
        keeping_files_ = true;
    }
    void unlock_keeping_files() {
        keeping_files_ = false;
        owner_.store(std::thread::id());
        mutex_.unlock();
    }
    bool held_by_current_thread() const { return owner_.load() == std::this_thread::get_id(); }
    // Only for the holder.
    bool keeps_files() const { return keeping_files_; }
    std::uint64_t generation() const { return generation_; }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    std::uint64_t generation_ = 0;
    bool keeping_files_ = false;
};

// A scoped lock_keeping_files(), which may end early.
class files_kept_lock {
public:
    explicit files_kept_lock(registry_mutex& mutex) : mutex_(&mutex) { mutex.lock_keeping_files(); }
    ~files_kept_lock() { unlock(); }
    void unlock() {
        if (mutex_) mutex_->unlock_keeping_files();
        mutex_ = nullptr;
    }
    files_kept_lock(const files_kept_lock&) = delete;
    files_kept_lock& operator=(const files_kept_lock&) = delete;

private:
    registry_mutex* mutex_;
};

template <class T>
class lazy_instance;

class folder_tree_registry {
public:
    // Created during the engine's single-threaded start-up, on first use.
    static folder_tree_registry* instance();
    // Frees every entry with its trees (end of the engine, and between tests).
    static void destroy_instance();

    // --- Entries. ---
    // Appends an entry that owns both trees; look-ups keep finding the first entry of a task.
    void add(int task_id, const std::string& root_path, std::unique_ptr<FolderInfo> local_root,
             std::unique_ptr<FolderInfo> remote_root);
    // Removes (and frees) the first entry of the task.
    void remove_task(int task_id);
    std::vector<int> task_ids();

    // Runs the work under the registry's lock with the task's entry (null when unknown). The
    // nodes it reaches are valid only inside the work.
    void with_entry(int task_id, const std::function<void(folder_manager*)>& work);

    // --- Look-ups; an unknown task or element gives 0, "", false or null. ---
    std::string root_path(int task_id);
    std::int64_t root_id(int task_id, bool remote);
    // A folder wins over a file of the same name; neither accept flag gives 0.
    std::int64_t id_by_path(int task_id, const std::string& path, bool accept_file, bool accept_folder,
                            int tree);
    // Copies of the node at the path (the tree's root for the root path).
    std::unique_ptr<FolderInfo> folder_by_path(int task_id, const std::string& path, int tree);
    std::unique_ptr<FileInfo> file_by_path(int task_id, const std::string& path, int tree);
    // The local path of the folder, placed by the local tree (true) or the remote tree (false).
    std::string folder_local_path(int task_id, std::int64_t folder_id, bool local = true);
    // The file of the local tree (true) or the remote tree (false).
    std::string file_local_path(int task_id, std::int64_t file_id, bool local);
    // The first task (in list order) whose local tree holds the file.
    bool local_file_by_id(std::int64_t file_id, std::string& path, std::uint64_t& size);
    // The same for the first file whose id has these low 32 bits.
    bool local_file_by_id_bits(std::uint32_t low_bits, std::string& path, std::uint64_t& size);
    bool has_file(int task_id, std::int64_t file_id, bool local);
    bool has_folder(int task_id, std::int64_t folder_id, bool local);
    std::int64_t file_parent_id(int task_id, std::int64_t file_id, bool local);
    std::int64_t folder_parent_id(int task_id, std::int64_t folder_id, bool local);
    // 0 with the file's MD5 when a file of the last element's name is there, else 2 when a
    // folder of that name is, else 1.
    tree_result conflict_path_info(int task_id, const std::string& path, bool remote);
    bool remote_file_date(int task_id, const std::string& path, QDateTime& date);
    // Some element of the path exists in the local tree only under another Unicode form.
    bool has_case_conflict(int task_id, const std::string& path);
    // The name of the last file of the local folder whose NFC form equals the name when no file
    // has exactly that name; "" otherwise.
    std::string case_variant_in_folder(int task_id, std::int64_t folder_id, const std::string& name);
    // Local paths of every local-tree file with that MD5, a folder's files before its
    // subfolders, depth first.
    std::list<std::string> files_like(int task_id, const std::string& md5);

    // --- Tree updates. ---
    // In the remote tree; true whenever the task is known, also when the folder is not.
    bool set_sync_bits(int task_id, std::int64_t folder_id, const int* bits);
    bool clear_sync_bits(int task_id, std::int64_t folder_id, const int* bits);
    bool rename_local_folder(int task_id, std::int64_t folder_id, const std::string& name);
    bool rename_remote_folder(int task_id, std::int64_t folder_id, const std::string& name);
    // Removes the file from the remote tree and its row.
    bool remove_file(int task_id, std::int64_t file_id);
    tree_result remove_remote_folder(int task_id, std::int64_t folder_id);
    // Removes the node at the path from the local tree and its rows; with a disk mode the path
    // itself is deleted too, whether or not a node was there. False for an unknown task.
    bool remove_by_path(int task_id, const std::string& path, int mode);
    // Re-hangs a folder under another parent in one tree and rewrites its row.
    bool move_local_folder(int task_id, std::int64_t folder_id, std::int64_t new_parent_id);
    bool move_remote_folder(int task_id, std::int64_t folder_id, std::int64_t new_parent_id);

    // --- Removals that act on the disk. ---
    // Deletes the local file only when its content is the one the tree records; the node and
    // its row go in every case but a failed deletion.
    tree_result delete_local_file(int task_id, std::int64_t file_id, int mode);
    // Deletes the local folder; for good only what the trees record with the same content,
    // every other entry goes to the recycle bin (its paths in `recycled`, the user told once),
    // or with `delete_synced_only` stays on disk, and the folders that hold it too.
    tree_result delete_local_folder(int task_id, std::int64_t folder_id, int mode,
                                    std::vector<std::string>* recycled = nullptr);

    // The element at the local path (a folder wins over a file) leaves the remote tree and its
    // rows; with on_platform it is deleted there first and stays when the platform refuses
    // (Conflicted: the platform holds a newer content of the file). Ok also when nothing is
    // there.
    tree_result delete_remote_element(int task_id, const std::string& path, apifunctions* api, bool on_platform);
    // The same without the platform.
    tree_result forget_remote_element(int task_id, const std::string& path);
    // The platform's rights of a folder now apply: the local rights follow them; without the
    // download right its synced files go; without the read right the whole folder goes (what is
    // not the synced content to the recycle bin). False when the platform could not be asked or
    // the task is gone.
    bool apply_folder_rights(int task_id, std::int64_t folder_id, apifunctions* api);

    // --- A rename or move made on the platform, carried to the disk and both trees. ---
    // Never onto an existing local entry (DestinationExists with that path); a name that cannot
    // be a local name gives InvalidName.
    tree_result apply_remote_file_move(int task_id, std::int64_t file_id, std::int64_t new_parent_id,
                                       apifunctions* api);
    // With register_old_sub_paths the old paths of the entries below the folder are announced as
    // own deletions too. The task's top folder renamed changes the remote tree only.
    tree_result apply_remote_folder_move(int task_id, std::int64_t folder_id, std::int64_t new_parent_id,
                                         bool register_old_sub_paths, apifunctions* api);
    // An entry at the path that the local tree does not know (made here, not sent yet) takes a
    // conflict name, so that a platform move onto its name can land; it and everything in it are
    // queued as local creations under the new name. The new path, or "" when nothing moved.
    std::string set_aside_unsent_entry(int task_id, const std::string& path);
    // A folder the trees know, renamed or moved here onto a name the platform holds for another
    // folder, takes a conflict name on disk (announced as the client's own move); the trees are
    // left to the rename that follows. What it holds that the trees do not know yet is queued as
    // local creations under the new name. The new path, or "" when nothing moved.
    std::string set_aside_renamed_folder(int task_id, std::int64_t folder_id, const std::string& path);

    // --- Folder additions (local side). ---
    // Creates the folder (and missing parents) on disk and in the local tree.
    tree_result add_folder_to_local_list(int task_id, std::int64_t folder_id, int create);
    bool ensure_local_folders(int task_id, const std::string& path, int create);

    // --- Folder additions (platform side; platform requests under the lock). ---
    // Fetches the folder and hangs it under its parent in the remote tree; a folder the user may
    // not write queues a rights event at the front of the remote queue.
    tree_result add_folder_to_remote_list(int task_id, std::int64_t folder_id, std::int64_t parent_id,
                                          apifunctions* api);
    // Creates on the platform every folder of the path the remote tree lacks. The ids of the
    // folder and of its parent; without a folder both 0 and the status (TaskNotFound, or the
    // platform call's ApiResponse).
    remote_folder_ids ensure_remote_folders(int task_id, const std::string& path, apifunctions* api);
    // Records a file that has just been uploaded or downloaded in both trees and caches,
    // creating its missing parent folders on disk and on the platform. An upload gives the write
    // time the file had when it was read for sending: a rewrite made while it was sent is then
    // still a change for the next start-up's comparison.
    void add_file_to_lists(int task_id, const std::string& local_path, std::unique_ptr<FileInfo> file,
                           apifunctions* api,
                           std::optional<boost::posix_time::ptime> sent_write_time = std::nullopt);

    folder_tree_registry(const folder_tree_registry&) = delete;
    folder_tree_registry& operator=(const folder_tree_registry&) = delete;

private:
    friend class registry_tree_lookup;
    friend class lazy_instance<folder_tree_registry>;
    folder_tree_registry() = default;

    // For the look-ups a lower layer makes through its seam: they may run inside one of the
    // registry's own operations, on the thread that already holds the lock.
    template <class Work>
    auto read_reentrant(Work&& work) {
        if (mutex_.held_by_current_thread()) return work();
        files_kept_lock lock(mutex_);
        return work();
    }

    // The file of the tree with that id, through the entry's index when the lock held keeps the
    // file nodes, else by walking the tree; the first in the tree's order when several share it.
    FileInfo* file_by_id_unlocked(folder_manager* entry, std::int64_t id, bool local) const;
    // The entry's index, built when it does not stand for the trees; null when the lock held may
    // change file nodes.
    file_index* standing_index(folder_manager* entry) const;

    folder_manager* find_entry_unlocked(int task_id) const;
    std::string root_path_unlocked(int task_id) const;
    std::int64_t id_by_path_unlocked(int task_id, const std::string& path, bool accept_file,
                                     bool accept_folder, int tree) const;
    std::int64_t parent_id_unlocked(int task_id, std::int64_t id, bool local) const;
    bool rename_folder_unlocked(int task_id, std::int64_t folder_id, const std::string& name, bool local);
    bool move_folder_unlocked(int task_id, std::int64_t folder_id, std::int64_t new_parent_id, bool local);
    tree_result delete_local_file_unlocked(int task_id, std::int64_t file_id, int mode);
    tree_result delete_local_folder_unlocked(int task_id, std::int64_t folder_id, int mode,
                                             std::vector<std::string>* recycled);
    // Finds the element at the path in the remote tree: a folder wins over a file. Null for the
    // root path, a missing element or a path outside the task.
    BaseFileInfo* remote_element_at(const folder_manager& entry, const std::string& path) const;
    void forget_remote_node(int task_id, BaseFileInfo* node);
    // Unlinks the node from its parent, hangs it under the new parent with the source's name
    // (and dates) and rewrites its row.
    bool move_file_node(int task_id, bool local, FileInfo* node, FolderInfo* new_parent,
                        const FileInfo* source);
    bool move_folder_node(int task_id, bool local, FolderInfo* node, FolderInfo* new_parent,
                          const FolderInfo* source);
    remote_padd_result padd_folder_to_remote_list(folder_manager* entry, const std::string& path,
                                                  apifunctions* api);
    local_padd_result padd_folder_to_local_list(folder_manager* entry, const std::string& path, int create,
                                                int normalise);

    registry_mutex mutex_;
    std::vector<std::unique_ptr<folder_manager>> entries_;
};
