#pragma once

// The sync state and lock state of every path below the local folder of each sync task, as one
// tree per task mirroring the folder: the source of the file manager's state icons. Every
// change is queued per path; the flush thread writes the queue to statescache.db at most once a
// second and tells the file manager which paths to redraw (a second time later, in one pass).
//
// Paths are taken in any separator form and put in generic form without a trailing "/". A path
// belongs to a task when it equals the task's root or continues it after a "/".
//
// Locks, in this order: tree_mutex_, roots_mutex_, pending_mutex_, thread_mutex_ (no other lock
// is taken while it is held). The flush thread never takes tree_mutex_, so setters wait for a
// flush only while they queue. With nothing queued the flush thread sleeps until a change comes.

#include "shellserver/state_node.h"

#include <QSet>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class FolderInfo;

class state_manager {
public:
    // Created on first use, which starts the flush thread.
    static state_manager* instance();
    // Stops the flush thread and deletes the manager; never from the flush thread.
    static void destroy_instance();

    // Registers the task's root (and the syncdir row) and gives it a fresh tree.
    void reset_task(int task_id, const std::string& local_folder);
    // Replaces the task's tree (without a root the tree is dropped) and queues every node not
    // stored yet; the file managers are told to draw every item again.
    void set_task_tree(int task_id, std::unique_ptr<state_node> tree);
    // Adds the nodes of the tree that the task's installed tree lacks (installs it when the task
    // has none) and queues them, then tells the file managers as set_task_tree does; the states
    // already known stay.
    void add_missing_nodes(int task_id, std::unique_ptr<state_node> tree);
    // Gives the target and, recursively, a child per file and sub-folder of the remote tree
    // the state; on a tree that is not installed yet, so without lock.
    static void fill_node_state(const FolderInfo* remote, int state, state_node& target);

    void set_path_state(int task_id, const std::string& path, int state, bool notify);
    void set_path_lockstate(int task_id, const std::string& path, int lock_state, bool notify);
    void set_path_state_and_lock(int task_id, const std::string& path, int state, int lock_state,
                                 bool notify);
    void set_subtree_states(int task_id, const std::string& path, const state_node& subtree,
                            bool apply_state, bool apply_lock, bool notify);
    void remove_path(int task_id, const std::string& path, bool notify);
    void move_path(int task_id, const std::string& old_path, const std::string& new_path, bool notify);
    // True with both values when the path has a node (a node not evaluated yet is evaluated).
    bool get_path_status(int task_id, const std::string& path, unsigned& state, int& lock_state);
    // Forgets the task's root (and its syncdir row) and tree; queued changes and rows stay.
    void remove_task(int task_id);
    // The task whose root holds the path (the root itself included); false when none does.
    bool find_task(const std::string& path, int& task_id);

    // --- Flush (flush thread) ---
    // One pass; true when rows were written or deleted.
    bool flush();
    // Forces a pass of the thread and waits for it.
    void flush_and_wait();
    // Test knob: passes that wrote or deleted rows since the manager was made.
    int write_passes();
    // Tells the file manager about the path and its existing parents, the file-system root
    // excepted; nothing when the path does not exist.
    static void notify_path_and_parents(const std::string& path);
    // The same within a pass over many paths: folders already found on disk in this pass are
    // not looked for again (the set gains the ones found now).
    static void notify_path_and_parents(const std::string& path, QSet<QString>& existing_folders);
    // Tells the file managers to draw every item again.
    static void tell_every_item();

    // The key form of a path: generic, without a trailing "/".
    static std::string key_of(const std::string& path);

    state_manager(const state_manager&) = delete;
    state_manager& operator=(const state_manager&) = delete;

private:
    state_manager();
    ~state_manager();

    struct walk {
        std::vector<state_node*> ancestors;  // the root first, the target's parent last
        std::vector<std::string> paths;      // the path of each ancestor
        state_node* target = nullptr;
        std::string target_path;
    };

    std::string root_of(int task_id);
    state_node* tree_of(int task_id);
    // The path relative to the root: false when the path is outside it.
    static bool relative_to(const std::string& root, const std::string& path, std::string& relative);
    // Walks (creating missing nodes when asked) to the path; false when outside, missing or the
    // relative path is empty.
    bool walk_to(int task_id, const std::string& path, bool create, walk& out);

    void set_state(int task_id, const std::string& path, const int* state, const int* lock_state,
                   bool notify);
    void set_subtree_states_unlocked(int task_id, const std::string& path, const state_node& subtree,
                                     bool apply_state, bool apply_lock, bool notify);
    void remove_path_unlocked(int task_id, const std::string& path, bool notify);
    // Takes the node of the path (a key) out of the tree, queues the removal of its rows and
    // re-evaluates its folders; null when the path has no node.
    std::unique_ptr<state_node> detach_path(int task_id, const std::string& path, bool notify);
    // From the target's parent up; with stop_when_unchanged the walk ends at the first folder
    // whose state does not change.
    void reevaluate_ancestors(const walk& w, bool stop_when_unchanged, bool notify);
    static int state_from_children(const state_node& folder);
    void queue_change(const std::string& path, int state, int lock_state, bool notify);
    void queue_subtree_removal(const state_node& node, const std::string& path, bool notify);
    void queue_unstored_subtree(state_node& node, const std::string& path);
    void merge_missing(state_node& target, state_node& source, const std::string& path);
    static void tell_once(state_node& node, const std::string& path, bool notify);

    void run();
    void stop_flush_thread();
    // Tells the flush thread that a change is queued (takes thread_mutex_): woken when it sleeps
    // until a change, or when a pass is due (flush_due, forced or a second since the last write).
    void wake_flush_thread(bool flush_due);
    // A second has passed since the last write (pending_mutex_ held).
    bool flush_due_locked() const;
    static std::int64_t now_us();

    std::mutex tree_mutex_;
    std::unordered_map<int, std::unique_ptr<state_node>> trees_;
    std::mutex roots_mutex_;
    std::unordered_map<int, std::string> roots_;

    std::mutex thread_mutex_;
    std::thread flush_thread_;
    bool stop_requested_ = false;
    // A change was queued since the flush thread last looked.
    bool change_queued_ = false;
    // The flush thread waits for a change with no time limit.
    bool sleeping_until_change_ = false;
    std::condition_variable wake_;

    std::mutex pending_mutex_;
    std::map<std::string, pending_state> pending_;
    std::int64_t last_flush_us_ = 0;
    bool force_flush_ = false;
    bool renotify_armed_ = false;
    std::int64_t last_renotify_ms_ = 0;
    std::int64_t renotify_deadline_ms_ = 0;
    std::set<std::string> renotify_paths_;
    int write_passes_ = 0;
};
