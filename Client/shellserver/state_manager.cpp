/*
 * Keeps the sync and lock states of each task in a tree and queues changes to them for the flush
 * thread. The public setters lock tree_mutex_; set_state then puts the path in key form, has
 * walk_to find or create the nodes, writes the target and lets reevaluate_ancestors carry the
 * effect upwards. Removing and moving go through detach_path, which works up the same way. The
 * stored flag links tree and queue: while it is false, a node's values still have to be queued. A
 * task needs reset_task first, because changes to a task without a root are ignored.
 */
#include "shellserver/state_manager.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "database/databasemanager.h"
#include "engine/sync_state_flags.h"
#include "filesystem/genericfilesystem.h"
#include "platform/shell_notify.h"

#include <QFileInfo>
#include <QString>

namespace {

state_manager* g_instance = nullptr;
std::mutex g_instance_mutex;

// Stops at the first empty part, so "a/b" gives "a" and "b", "a/" gives just "a" and an empty
// string gives nothing.
std::vector<std::string> components_of(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = relative.find('/', start);
        const std::string part = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty()) break;
        parts.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

state_manager* state_manager::instance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (!g_instance) g_instance = new state_manager();
    return g_instance;
}

// Stopping comes before the delete because the defaulted destructor does not join, and destroying
// a std::thread that is still joinable terminates the process.
void state_manager::destroy_instance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (!g_instance) return;
    g_instance->stop_flush_thread();
    delete g_instance;
    g_instance = nullptr;
}

state_manager::state_manager() : last_flush_us_(now_us()) {
    flush_thread_ = std::thread([this] { run(); });
}

state_manager::~state_manager() = default;

std::string state_manager::key_of(const std::string& path) {
    std::string key = genericfilesystem::generic_path_utf8(path);
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

// An unknown task yields an empty string, which relative_to rejects, so callers need no separate
// test. Must not be called with roots_mutex_ held.
std::string state_manager::root_of(int task_id) {
    std::lock_guard<std::mutex> lock(roots_mutex_);
    const auto it = roots_.find(task_id);
    return it == roots_.end() ? std::string() : it->second;
}

// The caller holds tree_mutex_ and drops the pointer with it: another thread may then replace or
// erase the tree.
state_node* state_manager::tree_of(int task_id) {
    const auto it = trees_.find(task_id);
    return it == trees_.end() ? nullptr : it->second.get();
}

// For root "/Sync", the path "/Sync/a/b" gives "a/b", and "/Sync" itself gives true with an empty
// string, so callers that cannot act on the root test for that.
bool state_manager::relative_to(const std::string& root, const std::string& path, std::string& relative) {
    if (root.empty() || path.compare(0, root.size(), root) != 0) return false;
    if (path.size() == root.size()) {
        relative.clear();
        return true;
    }
    // A sibling that only starts with the root's name ("/Sync2" for "/Sync") is not inside it.
    if (path[root.size()] != '/' && root.back() != '/') return false;
    relative = path.substr(root.back() == '/' ? root.size() : root.size() + 1);
    return true;
}

bool state_manager::find_task(const std::string& path, int& task_id) {
    const std::string key = key_of(path);
    std::lock_guard<std::mutex> lock(roots_mutex_);
    std::string relative;
    int found = 0;
    // Zero doubles as "none found", since relative_to never accepts an empty root and a match is
    // at least 1 long.
    std::size_t best = 0;
    for (const auto& [id, root] : roots_) {
        // The deepest root wins when roots are nested, and the lowest id among equals.
        if (relative_to(root, key, relative) && (root.size() > best || (root.size() == best && id < found))) {
            found = id;
            best = root.size();
        }
    }
    if (best == 0) return false;
    task_id = found;
    return true;
}

// Expects a path in key form and tree_mutex_ held. For root "/S" and path "/S/a/b", ancestors
// holds the nodes of "/S" and "/S/a", paths those two strings, and target is b. After a false
// return out may be partly filled and must not be used.
bool state_manager::walk_to(int task_id, const std::string& path, bool create, walk& out) {
    const std::string root = root_of(task_id);
    state_node* node = tree_of(task_id);
    std::string relative;
    if (!node || !relative_to(root, path, relative) || relative.empty()) return false;
    const std::vector<std::string> parts = components_of(relative);
    if (parts.empty()) return false;
    std::string current = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out.ancestors.push_back(node);
        out.paths.push_back(current);
        current += "/" + parts[i];
        if (create) {
            node = &node->child(parts[i]);
        } else {
            const auto it = node->children.find(parts[i]);
            if (it == node->children.end()) return false;
            node = it->second.get();
        }
    }
    out.target = node;
    out.target_path = current;
    return true;
}

// Serves requests that change nothing and so queue nothing: the file manager is still told, but
// the flag stops further repeats.
void state_manager::tell_once(state_node& node, const std::string& path, bool notify) {
    if (notify && !node.notified) {
        notify_path_and_parents(path);
        node.notified = true;
    }
}

// All three locks are held together so that no other thread sees the new root with the old tree.
void state_manager::reset_task(int task_id, const std::string& local_folder) {
    std::lock_guard<std::mutex> trees(tree_mutex_);
    std::lock_guard<std::mutex> roots(roots_mutex_);
    std::lock_guard<std::mutex> pending(pending_mutex_);
    roots_[task_id] = key_of(local_folder);
    trees_[task_id] = std::make_unique<state_node>();
    databasemanager::instance()->addSyncDir(local_folder);
}

void state_manager::remove_task(int task_id) {
    std::lock_guard<std::mutex> trees(tree_mutex_);
    std::lock_guard<std::mutex> roots(roots_mutex_);
    std::lock_guard<std::mutex> pending(pending_mutex_);
    const auto root = roots_.find(task_id);
    if (root != roots_.end()) {
        databasemanager::instance()->deleteSyncDir(root->second);
        roots_.erase(root);
    }
    trees_.erase(task_id);
}

void state_manager::set_task_tree(int task_id, std::unique_ptr<state_node> tree) {
    if (!tree) return;
    {
        // The root is read under tree_mutex_, so remove_task cannot slip in between this check and
        // the installation.
        std::lock_guard<std::mutex> lock(tree_mutex_);
        const std::string root = root_of(task_id);
        if (root.empty()) return;
        state_node& installed = *(trees_[task_id] = std::move(tree));
        queue_unstored_subtree(installed, root);
    }
    tell_every_item();
}

void state_manager::add_missing_nodes(int task_id, std::unique_ptr<state_node> tree) {
    if (!tree) return;
    {
        std::lock_guard<std::mutex> lock(tree_mutex_);
        const std::string root = root_of(task_id);
        if (root.empty()) return;
        std::unique_ptr<state_node>& installed = trees_[task_id];
        if (!installed) {
            installed = std::move(tree);
            queue_unstored_subtree(*installed, root);
        } else {
            merge_missing(*installed, *tree, root);
        }
    }
    tell_every_item();
}

// A whole tree comes in at a task's start, often after the file manager asked what it shows
// (its extension asks everything again as soon as a restarted client answers): it asks again.
void state_manager::tell_every_item() { plat::current_shell_notifier().all_associations_changed(); }

// A node present in both trees keeps its installed values and only its children are compared; a
// missing one takes over the incoming subtree whole. With "a" installed as synchronised and an
// incoming unknown "a" holding "b", "a" stays synchronised and gains "b". Moved entries leave null
// pointers in source, so it must be discarded afterwards.
void state_manager::merge_missing(state_node& target, state_node& source, const std::string& path) {
    for (auto& [name, child] : source.children) {
        const std::string child_path = path + "/" + name;
        auto& slot = target.children[name];
        if (slot) {
            merge_missing(*slot, *child, child_path);
            continue;
        }
        slot = std::move(child);
        queue_unstored_subtree(*slot, child_path);
    }
}

// Descends below stored nodes too, since an unstored one can sit underneath. The flag is raised on
// queueing, not when the row is written.
void state_manager::queue_unstored_subtree(state_node& node, const std::string& path) {
    if (!node.stored) {
        node.stored = true;
        queue_change(path, node.state, node.lockstate, false);
    }
    for (auto& [name, child] : node.children) queue_unstored_subtree(*child, path + "/" + name);
}

// The top folder's name is not used, as target already stands for it. Stored flags stay as they
// are, so new nodes are still queued once the tree is installed.
void state_manager::fill_node_state(const FolderInfo* remote, int state, state_node& target) {
    if (!remote) return;
    target.state = state;
    for (const FileInfo* file : remote->files)
        if (file) target.child(file->name).state = state;
    for (const FolderInfo* folder : remote->folders)
        if (folder) fill_node_state(folder, state, target.child(folder->name));
}

void state_manager::set_path_state(int task_id, const std::string& path, int state, bool notify) {
    std::lock_guard<std::mutex> lock(tree_mutex_);
    set_state(task_id, path, &state, nullptr, notify);
}

void state_manager::set_path_lockstate(int task_id, const std::string& path, int lock_state, bool notify) {
    std::lock_guard<std::mutex> lock(tree_mutex_);
    set_state(task_id, path, nullptr, &lock_state, notify);
}

void state_manager::set_path_state_and_lock(int task_id, const std::string& path, int state, int lock_state,
                                            bool notify) {
    std::lock_guard<std::mutex> lock(tree_mutex_);
    set_state(task_id, path, &state, &lock_state, notify);
}

void state_manager::set_state(int task_id, const std::string& raw_path, const int* state,
                              const int* lock_state, bool notify) {
    if (!state && !lock_state) return;
    const std::string path = key_of(raw_path);
    const std::string root = root_of(task_id);
    state_node* root_node = tree_of(task_id);
    std::string relative;
    if (!root_node || !relative_to(root, path, relative)) return;

    // The stored test matters for nodes just made by walk_to: they start as unknown (3) and not
    // locked (1), so setting exactly these values would otherwise look like no change and never be
    // queued.
    const auto same = [&](const state_node& node) {
        return node.stored && (!state || *state == node.state) && (!lock_state || *lock_state == node.lockstate);
    };
    const auto write = [&](state_node& node) {
        if (state) node.state = *state;
        if (lock_state) node.lockstate = *lock_state;
        node.stored = true;
    };

    if (relative.empty()) {
        if (same(*root_node)) {
            tell_once(*root_node, root, notify);
            return;
        }
        write(*root_node);
        // With notify the queued change carries the notice, so repeating the same value need not
        // tell again; without it, the next repeat that asks for a notice does.
        root_node->notified = notify;
        queue_change(root, root_node->state, root_node->lockstate, notify);
        return;
    }

    walk w;
    if (!walk_to(task_id, path, true, w)) return;

    if (state && *state == SyncStateSynchronising) {
        // The whole chain shows that work is under way below it; nothing is re-evaluated.
        const auto mark = [&](state_node& node, const std::string& node_path) {
            if (same(node)) {
                tell_once(node, node_path, notify);
                return;
            }
            write(node);
            queue_change(node_path, node.state, node.lockstate, notify);
        };
        for (std::size_t i = 0; i < w.ancestors.size(); ++i) mark(*w.ancestors[i], w.paths[i]);
        mark(*w.target, w.target_path);
        return;
    }

    if (same(*w.target)) {
        tell_once(*w.target, w.target_path, notify);
        return;
    }
    write(*w.target);
    queue_change(w.target_path, w.target->state, w.target->lockstate, notify);
    // A folder's state follows from its children's states, not their locks, so a pure lock change
    // ends at the target.
    if (state) reevaluate_ancestors(w, false, notify);
}

// Unknown children are skipped and a synchronising one decides at once. Otherwise the first child
// in name order sets the result, and a synchronised one anywhere overrides it for good. Children
// 6, 4 give 6; children 6, 1, 4 give 1; a folder that is empty or has only unknown children gives
// 1.
int state_manager::state_from_children(const state_node& folder) {
    int result = SyncStateSynchronised;
    bool first_met = false;
    for (const auto& [name, child] : folder.children) {
        const int s = child->state;
        if (s == SyncStateUnknown) continue;
        if (s == SyncStateSynchronising) return SyncStateSynchronising;
        if (!first_met) {
            result = s;
            first_met = true;
        } else if (s == SyncStateSynchronised) {
            result = SyncStateSynchronised;
        }
    }
    return result;
}

// Works from the parent up because each folder's result depends on the one below. If "/S", a and b
// are all 1 and "/S/a/b" is the only file, setting b to 6 turns a and then the root to 6.
void state_manager::reevaluate_ancestors(const walk& w, bool stop_when_unchanged, bool notify) {
    // Once a folder keeps its state, this update cannot change anything above it, so no more
    // states are worked out. Unless the walk stops there, the upper folders are still visited to
    // queue unstored ones and pass on the notice.
    bool propagate = true;
    for (std::size_t i = w.ancestors.size(); i-- > 0;) {
        state_node& folder = *w.ancestors[i];
        bool unchanged = !propagate;
        if (propagate) {
            const int result = state_from_children(folder);
            // An offline folder stays offline when its content is fine again.
            if (result == folder.state || (result == SyncStateSynchronised && folder.state == SyncStateOffline)) {
                propagate = false;
                unchanged = true;
            } else {
                folder.state = result;
                folder.stored = false;
            }
        }
        if (!folder.stored) {
            folder.stored = true;
            queue_change(w.paths[i], folder.state, folder.lockstate, notify);
        } else {
            tell_once(folder, w.paths[i], notify);
        }
        if (stop_when_unchanged && unchanged) break;
    }
}

void state_manager::set_subtree_states(int task_id, const std::string& path, const state_node& subtree,
                                       bool apply_state, bool apply_lock, bool notify) {
    std::lock_guard<std::mutex> lock(tree_mutex_);
    set_subtree_states_unlocked(task_id, path, subtree, apply_state, apply_lock, notify);
}

// Sets a folder before its children, so its own value is not final: a child whose state then
// changes re-evaluates it. An offline folder (4) with only synchronised children (1) keeps 4
// through the exception in reevaluate_ancestors.
void state_manager::set_subtree_states_unlocked(int task_id, const std::string& path, const state_node& subtree,
                                                bool apply_state, bool apply_lock, bool notify) {
    if (!apply_state && !apply_lock) return;
    set_state(task_id, path, apply_state ? &subtree.state : nullptr, apply_lock ? &subtree.lockstate : nullptr,
              notify);
    const std::string base = key_of(path);
    for (const auto& [name, child] : subtree.children)
        set_subtree_states_unlocked(task_id, base + "/" + name, *child, apply_state, apply_lock, notify);
}

void state_manager::remove_path(int task_id, const std::string& path, bool notify) {
    std::lock_guard<std::mutex> lock(tree_mutex_);
    remove_path_unlocked(task_id, path, notify);
}

void state_manager::remove_path_unlocked(int task_id, const std::string& raw_path, bool notify) {
    detach_path(task_id, key_of(raw_path), notify);
}

// The root cannot be detached, as walk_to refuses it, so a parent always exists here. The node is
// erased before the re-evaluation so that it no longer counts among its folder's children.
std::unique_ptr<state_node> state_manager::detach_path(int task_id, const std::string& path, bool notify) {
    walk w;
    if (!walk_to(task_id, path, false, w)) return nullptr;
    queue_subtree_removal(*w.target, w.target_path, notify);
    auto& siblings = w.ancestors.back()->children;
    const auto slot = siblings.find(w.target_path.substr(w.target_path.rfind('/') + 1));
    std::unique_ptr<state_node> detached = std::move(slot->second);
    siblings.erase(slot);
    reevaluate_ancestors(w, true, notify);
    return detached;
}

// Queues one deletion per node because the queue is keyed by full path. Each entry replaces a
// change still waiting for that path, so the removed item is not written back.
void state_manager::queue_subtree_removal(const state_node& node, const std::string& path, bool notify) {
    for (const auto& [name, child] : node.children) queue_subtree_removal(*child, path + "/" + name, notify);
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        pending_[path] = pending_state{0, 1, notify, true};
        due = flush_due_locked();
    }
    wake_flush_thread(due);
}

void state_manager::move_path(int task_id, const std::string& old_raw, const std::string& new_raw, bool notify) {
    const std::string old_path = key_of(old_raw);
    const std::string new_path = key_of(new_raw);
    if (old_path == new_path) return;
    std::lock_guard<std::mutex> lock(tree_mutex_);
    const std::string root = root_of(task_id);
    std::string old_relative;
    std::string new_relative;
    if (!tree_of(task_id) || !relative_to(root, old_path, old_relative) || !relative_to(root, new_path, new_relative) ||
        old_relative.empty())
        return;

    // Detached before the new path is cleared, because that path may be a folder above the old
    // one: moving "/S/a/b" to "/S/a" would otherwise destroy the states to carry over.
    const std::unique_ptr<state_node> moved = detach_path(task_id, old_path, notify);
    if (moved || !notify) {
        // Clears the new path so that its former children do not mix with the moved ones. No
        // notice is needed: moved states bring their own, and otherwise the caller asked for none.
        remove_path_unlocked(task_id, new_path, false);
        if (moved) set_subtree_states_unlocked(task_id, new_path, *moved, true, true, true);
    } else {
        remove_path_unlocked(task_id, new_path, true);
    }
}

bool state_manager::get_path_status(int task_id, const std::string& raw_path, unsigned& state, int& lock_state) {
    const std::string path = key_of(raw_path);
    std::lock_guard<std::mutex> lock(tree_mutex_);
    const std::string root = root_of(task_id);
    state_node* node = tree_of(task_id);
    std::string relative;
    if (!node || !relative_to(root, path, relative)) return false;
    for (const std::string& part : components_of(relative)) {
        const auto it = node->children.find(part);
        if (it == node->children.end()) return false;
        node = it->second.get();
    }
    // Evaluated under tree_mutex_, so other callers wait for the disk and database look-ups. The
    // result stays in the node; nothing is queued and the folders above are not re-evaluated.
    if (!relative.empty() && node->state == SyncStateNotEvaluated) {
        const QString qpath = QString::fromStdString(path);
        const QFileInfo info(qpath);
        // isFile follows a link to its target, hence the extra test: links take the other branch,
        // together with folders and missing paths.
        if (info.isFile() && !info.isSymLink())
            node->state = databasemanager::instance()->fileExists(qpath, task_id, true) ? SyncStateSynchronised
                                                                                       : SyncStateError;
        else
            node->state = sync_state_overlay_code_of_path(task_id, qpath);
    }
    state = static_cast<unsigned>(node->state);
    lock_state = node->lockstate;
    return true;
}

// A later change to the same path overwrites the waiting one, so several changes between two
// passes end as one entry.
void state_manager::queue_change(const std::string& path, int state, int lock_state, bool notify) {
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        pending_[path] = pending_state{state, lock_state, notify, false};
        due = flush_due_locked();
    }
    wake_flush_thread(due);
}
