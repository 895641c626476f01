/*
 * Builds one folder tree out of several remote listings, which may overlap. buildTree queues the
 * root, then the numeric parts of each selected folder's path and that folder itself; it lists
 * each queued id, strips files where SyncF is missing and flattens the result into a table keyed
 * by id. linkTree then joins the table by parent_id, so the nesting of the listings is not relied
 * on. The table, the queue and root_ are working state, empty between builds.
 */
#include "gui/foundation/platformmapper.h"

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "engine/sync_state_flags.h"

#include <algorithm>
#include <memory>

namespace {

constexpr int fully_synced = SyncS | SyncD | SyncF;
constexpr qint64 root_id = -1;

}  // namespace

PlatformMapper::PlatformMapper(apifunctions* client, QObject* parent) : QObject(parent), client_(client) {}

PlatformMapper::~PlatformMapper() = default;

// Keeps ids unique in the queue, so an ancestor shared by several selected folders is listed once.
void PlatformMapper::enqueue(qint64 id, int bits) {
    if (folders_.contains(id)) return;
    for (const auto& queued : queue_)
        if (queued.first == id) return;
    queue_.append({id, bits});
}

FolderInfo* PlatformMapper::buildTree(QList<qint64> selectedIds) {
    selectedIds_ = std::move(selectedIds);
    complete_ = true;
    enqueue(root_id, SyncS | SyncD);
    for (const qint64 selected : selectedIds_) {
        folder_tree_result alone = client_->get_folder_tree(selected, 0, 2);
        if (alone.code != API_OK || !alone.tree) {
            // A folder the platform no longer has is simply not synchronised any more.
            if (alone.code != API_NOT_FOUND) complete_ = false;
            continue;
        }
        for (const QString& part : alone.tree->path.split('/', Qt::SkipEmptyParts)) {
            bool number = false;
            const qint64 ancestor = part.toLongLong(&number);
            if (number) enqueue(ancestor, SyncS | SyncD);
        }
        enqueue(selected, fully_synced);
    }

    while (!queue_.isEmpty()) {
        const auto [id, bits] = queue_.takeFirst();
        const bool full = (bits & fully_synced) == fully_synced;
        // The root is requested with depth 0, a selected folder with -1 and an ancestor with 1.
        // Bits 7 pass the full test; an ancestor's 3 lacks SyncF.
        const int depth = id == root_id ? 0 : (full ? -1 : 1);
        folder_tree_result listed = client_->get_folder_tree(id, depth, 0);
        if (listed.code != API_OK || !listed.tree) {
            if (listed.code != API_NOT_FOUND || id == root_id) complete_ = false;
            continue;
        }
        FolderInfo* folder = listed.tree.release();
        // Must precede applyStateFlags, which fills in only a sync_type of 0: an ancestor keeps 3
        // while its subfolders still at 0 get 1.
        folder->sync_type = bits;
        applyStateFlags(folder, full ? fully_synced : SyncS);
        mergeFolder(folder);
    }
    linkTree();
    FolderInfo* root = root_;
    if (!root) {
        // Nothing is linked to a missing root: the nodes are freed here.
        for (FolderInfo* node : folders_) {
            if (!node->parent) delete node;
        }
        complete_ = false;
    }
    // The caller owns the root from here on. Dropping the table and root_ leaves the mapper with
    // no pointers into that tree and ready for another build.
    folders_.clear();
    root_ = nullptr;
    return root;
}

void PlatformMapper::applyStateFlags(FolderInfo* folder, int bits) {
    if (folder->sync_type == 0) folder->sync_type = bits;
    if (!(folder->sync_type & SyncF)) {
        for (FileInfo* file : folder->files) delete file;
        folder->files.clear();
    }
    for (FolderInfo* sub : folder->folders) applyStateFlags(sub, bits);
}

void PlatformMapper::mergeFolder(FolderInfo* folder) {
    FolderInfo* kept = folders_.value(folder->id, nullptr);
    if (!kept) {
        folders_.insert(folder->id, folder);
        kept = folder;
    } else if (kept != folder) {
        // A kept node's subfolders already sit in the table by themselves; its files are replaced.
        for (FileInfo* file : kept->files) delete file;
        // kept->folders was emptied when kept entered the table, so no node is lost by this
        // assignment. Clearing both lists of the duplicate afterwards means its deletion cannot
        // touch what kept now holds.
        kept->folders = std::move(folder->folders);
        kept->files = std::move(folder->files);
        folder->folders.clear();
        folder->files.clear();
        for (FileInfo* file : kept->files) file->parent = kept;
        kept->sync_type = folder->sync_type;
        delete folder;
    }
    // Copied because the member is emptied before the loop: each subfolder becomes a table entry
    // of its own, and linkTree refills the lists.
    const std::vector<FolderInfo*> subs = kept->folders;
    kept->folders.clear();
    for (FolderInfo* sub : subs) {
        sub->parent = nullptr;
        mergeFolder(sub);
    }
}

void PlatformMapper::linkTree() {
    for (auto it = folders_.begin(); it != folders_.end(); ++it) {
        FolderInfo* node = it.value();
        if (node->id == root_id) {
            root_ = node;
            continue;
        }
        FolderInfo* parent = folders_.value(node->parent_id, nullptr);
        if (!parent) {
            // Its parent never arrived: the branch cannot be placed.
            logger::instance()->log("[DBG] Dossier distant sans parent foid=" + std::to_string(node->id),
                                    loglevel::warn);
            complete_ = false;
            continue;
        }
        node->parent = parent;
        if (std::find(parent->folders.begin(), parent->folders.end(), node) == parent->folders.end())
            parent->folders.push_back(node);
    }
    // Nodes that found no place are not part of the returned tree.
    for (auto it = folders_.begin(); it != folders_.end(); ++it) {
        FolderInfo* node = it.value();
        if (node != root_ && !node->parent && root_) delete node;
    }
}
