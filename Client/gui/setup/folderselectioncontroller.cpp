/*
 * Keeps a tree of folders and their choice bits in step with a checkbox tree. root_ holds the
 * folders, entries_ leads from an item number to its folder and item_ids_ from a folder id to its
 * item number; the last two must change together. The view asks for the root and for children,
 * which come from the task's cache or from the platform, and its ticks return through
 * onItemStateChanged(). validate() then emits foldersSelected: for an existing task
 * updateSyncFolders() stores the differences from the flags at opening, while a new task is
 * written by save().
 */
#include "gui/setup/folderselectioncontroller.h"

#include "api/apimanager.h"
#include "api/foldersmanip.h"
#include "api/local_tree.h"
#include "api/model/folderinfo.h"
#include "api/model/pseudo_folders.h"
#include "core/logger.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/sync_change.h"
#include "engine/sync_changes.h"
#include "gui/foundation/gui_text.h"
#include "gui/setup/folder_selection_resources.h"
#include "gui/setup/treeselectionwidget.h"

#include <QDir>
#include <QPixmap>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {

// A folder's choice is three bits: 7 is fully chosen, 0 is not chosen, and 3 means that something
// below is chosen but not the folder's own files.
constexpr int bit_s = 1;
constexpr int bit_d = 2;
constexpr int bit_f = 4;
constexpr int all_bits = bit_s | bit_d | bit_f;
// Lies outside all_bits, so unticking keeps it: 0x17 becomes 0x10.
constexpr int space_bit = 0x10;

bool fully_chosen(int flags) { return (flags & all_bits) == all_bits; }

// A folder without its subfolders holds none that is synchronised, whatever the cache still
// says of them (a removal still being applied leaves their old bits below it).
void clear_below_unsynchronised(FolderInfo* folder) {
    for (FolderInfo* sub : folder->folders) {
        if (!(folder->sync_type & bit_d)) sub->sync_type &= ~all_bits;
        clear_below_unsynchronised(sub);
    }
}

void choose_whole(FolderInfo* folder) {
    folder->sync_type |= all_bits;
    for (FolderInfo* sub : folder->folders) choose_whole(sub);
}

// A folder fully synchronised with a folder below it that is not: it holds an exception the
// user made, which its checkbox shows as partly checked.
bool has_unchosen_below(const FolderInfo* folder) {
    // Only subfolders already in the tree are looked at. One that has not been listed yet is no
    // exception, and a folder without loaded subfolders gives false.
    for (const FolderInfo* sub : folder->folders)
        if (!fully_chosen(sub->sync_type) || has_unchosen_below(sub)) return true;
    return false;
}

void sort_subfolders(FolderInfo* folder) {
    // Names that differ only in case compare as equal, and the stable sort leaves those in the
    // order they came in.
    std::stable_sort(folder->folders.begin(), folder->folders.end(), folderNameLess);
}

}  // namespace

bool folderNameLess(const FolderInfo* a, const FolderInfo* b) {
    // Form D splits an accented letter into its base letter and the accent, so "Été" is compared
    // from a plain "e" and comes before "fable". Undivided, "é" would sort after "z".
    const QString left = QString::fromStdString(a->name).normalized(QString::NormalizationForm_D).toLower();
    const QString right = QString::fromStdString(b->name).normalized(QString::NormalizationForm_D).toLower();
    return left < right;
}

// Without a parent widget the view is a window of its own, for showModal().
FolderSelectionController::FolderSelectionController(int task_id)
    : WidgetController(new TreeSelectionWidget(nullptr), nullptr), task_id_(task_id) {
    construct();
}

FolderSelectionController::FolderSelectionController(QWidget* parent, int task_id)
    : WidgetController(new TreeSelectionWidget(parent), nullptr), task_id_(task_id) {
    construct();
}

FolderSelectionController::~FolderSelectionController() = default;

// Both constructors create a TreeSelectionWidget, so the cast needs no check. A null widget stays
// null, which save() tests for.
TreeSelectionWidget* FolderSelectionController::tree() const { return static_cast<TreeSelectionWidget*>(widget()); }

void FolderSelectionController::construct() {
    // Must come before the queued connections below, whose arguments include ItemId.
    register_folder_selection_types();
    register_folder_selection_resources();
    if (task_id_ != 0) {
        // The top of the task's cached tree: the platform's root for a task the setup made, the
        // remote folder itself for one made with a single folder.
        std::int64_t top = root_pseudo_folder_id;
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        for (const synctask& task : config.tasks)
            if (task.id == task_id_) top = task.remote_folder_Id;
        // If the configuration does not list the task, top is still the platform's root and the
        // task is not treated as a single-folder one.
        whole_folder_task_ = top != root_pseudo_folder_id;
        root_ = databasemanager::instance()->get_folder(top, task_id_, false);
        if (root_) {
            // Must come before registerFolder(), which copies the bits into initialFlags. The
            // other way round, additions still being applied would look like edits made by the
            // user.
            showChangesBeingApplied();
            registerFolder(root_.get());
        }
        // Only an existing task stores its selection on validation; for task 0 the signal is left
        // to whoever opened the page.
        connect(this, &FolderSelectionController::foldersSelected, this, &FolderSelectionController::updateSyncFolders);
    }
    TreeSelectionWidget* view = tree();
    const QPixmap folder(":/icons/folder");
    view->setIcons(folder, folder);

    // The view's requests are queued so that its own code has returned before the answers, which
    // are direct calls, change its items.
    connect(view, &TreeSelectionWidget::rootRequested, this, &FolderSelectionController::loadRoot, Qt::QueuedConnection);
    connect(this, &FolderSelectionController::rootLoaded, view, &TreeSelectionWidget::setRoot);
    connect(view, &TreeSelectionWidget::itemRequested, this, &FolderSelectionController::loadItem, Qt::QueuedConnection);
    connect(this, &FolderSelectionController::itemLoaded, view, &TreeSelectionWidget::setItem);
    connect(this, &FolderSelectionController::expandItem, view, &TreeSelectionWidget::expandItem);
    connect(this, &FolderSelectionController::hideItemHeader, view, &TreeSelectionWidget::hideItemHeader);
    connect(this, &FolderSelectionController::itemExpandable, view, &TreeSelectionWidget::setItemExpandable);
    connect(this, &FolderSelectionController::itemCheckable, view, &TreeSelectionWidget::setItemCheckable);
    connect(view, &TreeSelectionWidget::itemStateChanged, this, &FolderSelectionController::onItemStateChanged,
            Qt::QueuedConnection);
    connect(this, &FolderSelectionController::itemChecked, view, &TreeSelectionWidget::checkItem);
    connect(this, &FolderSelectionController::itemPartlyChecked, view, &TreeSelectionWidget::partlyCheckItem);
    connect(this, &FolderSelectionController::itemHoldsSyncedFiles, view, &TreeSelectionWidget::setItemHoldsSyncedFiles);
    connect(this, &FolderSelectionController::enableValidationButton, view,
            &TreeSelectionWidget::enableValidationButton);
    connect(view, &TreeSelectionWidget::itemSelected, this, &FolderSelectionController::validate);
    connect(view, &TreeSelectionWidget::canceled, this, &FolderSelectionController::canceled);
    // Saving and cancelling both end in finished. A failed save does not, so the selection stays
    // open with the error shown.
    connect(this, &FolderSelectionController::saved, this, &FolderSelectionController::finished);
    connect(this, &FolderSelectionController::canceled, this, &FolderSelectionController::finished);
    connect(this, &FolderSelectionController::saveFailed, view, &TreeSelectionWidget::showError);
}

void FolderSelectionController::showChangesBeingApplied() {
    // Below a folder whose addition is still being applied, the cache may not hold the new bits
    // of its subfolders yet: they come with it. Elsewhere each folder's own bits stand, since a
    // folder synchronised whole may hold a subfolder the user took out.
    QList<SyncChange> stored;
    databasemanager::instance()->getSyncChanges(task_id_, stored);
    for (const SyncChange& change : stored) {
        // Only a change that adds both parts brings a whole subtree; one with a single bit says
        // nothing about the folders below.
        if ((change.type & (add_d | add_f)) != (add_d | add_f)) continue;
        if (FolderInfo* target = foldersmanip::get_folder_by_id(root_.get(), change.target_id, true))
            choose_whole(target);
    }
    clear_below_unsynchronised(root_.get());
}

// Called only for fully chosen folders. The mark for synchronised files follows the flags at
// opening, not the current ones, so it does not depend on later ticks.
void FolderSelectionController::emitChoiceOf(ItemId item, const FolderInfo* folder) {
    if (entries_.value(item).initialFlags & bit_f) emit itemHoldsSyncedFiles(item);
    if (has_unchosen_below(folder))
        emit itemPartlyChecked(item);
    else
        emit itemChecked(item);
}

FolderInfo* FolderSelectionController::folderById(std::int64_t folder_id) const {
    const auto found = item_ids_.constFind(folder_id);
    if (found == item_ids_.constEnd()) return nullptr;
    return entries_.value(found.value()).folder;
}

// Can be called again on the same subtree: a known folder keeps its number and its initialFlags,
// yet the walk goes on below it and picks up subfolders merged in since. The root is item 0, and a
// folder gets its number before its own subfolders.
void FolderSelectionController::registerFolder(FolderInfo* folder) {
    if (!item_ids_.contains(folder->id)) {
        ItemId id = 0;
        if (folder != root_.get()) id = next_item_id_++;
        // While contentKnown is false, loadChildren() asks the platform even if subfolders are
        // cached. A folder with flags 3 is therefore listed once more, while one with 7 is taken
        // from the cache.
        FolderSelectionEntry entry;
        // The root listing brings the spaces whole: they are never listed again.
        entry.contentKnown = (folder->sync_type & (bit_d | bit_f)) == (bit_d | bit_f) || is_special_folder_id(folder->id);
        entry.folder = folder;
        entry.initialFlags = folder->sync_type;
        entries_.insert(id, entry);
        item_ids_.insert(folder->id, id);
    }
    for (FolderInfo* sub : folder->folders) registerFolder(sub);
}

// An unregistered folder also gives 0, the number of the root, so folders must be registered
// before their items are announced.
ItemId FolderSelectionController::itemIdOf(const FolderInfo* folder) const { return item_ids_.value(folder->id, 0); }

void FolderSelectionController::loadRoot() {
    emit rootLoaded(0,
                    whole_folder_task_ && root_ ? QString::fromStdString(root_->name)
                                                : gui_text("WIZZARD_FOLDERS_SELECT_ALL"),
                    false);
    // The depth counts down and stops at 0. Starting from -1 it never gets there, so a cached tree
    // is sent whole; a new listing starts at 1, which sends the root's subfolders and the level
    // below them.
    int depth = -1;
    if (!root_ && whole_folder_task_) {
        // A choice in the platform's root would not be this task's: wait for its first tree.
        logger::instance()->log("[GUI] Selection des dossiers : la tache " + std::to_string(task_id_) +
                                    " n'a pas encore d'arborescence",
                                loglevel::info);
        return;
    }
    if (!root_) {
        folder_tree_result listing = apimanager::instance()->get_api().get_folder_tree(root_pseudo_folder_id, 0, 2);
        if (listing.tree) {
            root_ = std::move(listing.tree);
            registerFolder(root_.get());
        } else {
            logger::instance()->log("[GUI] Selection des dossiers : la liste des dossiers n'a pas pu etre lue (" +
                                        std::to_string(static_cast<int>(listing.code)) + ")",
                                    loglevel::error);
        }
        depth = 1;
    }
    // After a failed listing root_ is still null, so the next request for the root asks the
    // platform again.
    if (!root_) return;
    sort_subfolders(root_.get());
    for (FolderInfo* sub : root_->folders) addFolderItem(0, sub, depth);
    // A folder synchronised whole with nothing below it checks no item that would check it.
    if (whole_folder_task_ && fully_chosen(root_->sync_type)) emitChoiceOf(0, root_.get());
    emit expandItem(0);
}

// The item is announced first, then its subfolders, and its own state last, so the loaded
// subfolders are already in the view when their parent is ticked.
void FolderSelectionController::addFolderItem(ItemId parent, FolderInfo* folder, int depth) {
    const ItemId item = itemIdOf(folder);
    emit itemLoaded(parent, item, QString::fromStdString(folder->name));
    if (folder->id == shared_space_id || folder->id == company_space_id) emit itemCheckable(item, false);
    // The announced number of subfolders is enough for an arrow, even before any of them is
    // loaded.
    if (folder->nb_d_folders != 0 || !folder->folders.empty()) emit itemExpandable(item, true);
    sort_subfolders(folder);
    if (depth != 0)
        for (FolderInfo* sub : folder->folders) addFolderItem(item, sub, depth - 1);
    // Flags 7 tick the item, 3 open it so that the chosen folders below can be seen, 1 only give
    // it an arrow, and 0 leave it alone.
    const int flags = folder->sync_type;
    if (fully_chosen(flags))
        emitChoiceOf(item, folder);
    else if ((flags & (bit_s | bit_d)) == (bit_s | bit_d))
        emit expandItem(item);
    else if (flags & bit_s)
        emit itemExpandable(item, true);
}

void FolderSelectionController::loadItem(ItemId id) {
    // The delayed call carries the number and not the folder, since a merge may delete the folder
    // in the meantime; loadChildren() looks it up again. With this as context, the call is dropped
    // if the controller is destroyed first.
    QTimer::singleShot(10, this, [this, id] { loadChildren(id); });
}

// Must run before the folder is deleted, because it reads the whole subtree. An entry goes only if
// it points to this very node, so another node with the same folder id keeps its own.
void FolderSelectionController::forget(FolderInfo* folder) {
    for (FolderInfo* sub : folder->folders) forget(sub);
    const auto found = item_ids_.find(folder->id);
    if (found != item_ids_.end() && entries_.value(found.value()).folder == folder) {
        entries_.remove(found.value());
        item_ids_.erase(found);
    }
}

// Takes over a new listing without losing choices. With A and B in the tree and B and C in the
// listing, B stays with its new counts, C is adopted, and A is forgotten and deleted. What is left
// in known after the loop is what the platform no longer lists.
void FolderSelectionController::mergeSubfolders(FolderInfo* folder, FolderInfo* fetched, int inherited_flags) {
    QHash<qint64, FolderInfo*> known;
    for (FolderInfo* sub : folder->folders) known.insert(sub->id, sub);
    std::vector<FolderInfo*> merged;
    for (FolderInfo*& sub : fetched->folders) {
        FolderInfo* kept = known.take(sub->id);
        if (kept) {
            // The node already chosen from keeps its choice and its own subtree.
            kept->nb_d_folders = sub->nb_d_folders;
            kept->size = sub->size;
            delete sub;
        } else {
            // The caller registers new nodes after the merge, so the bits set here also become
            // their initialFlags, and an untouched one is not taken for a change.
            kept = sub;
            // A folder inside a fully synchronised one is synchronised with it.
            if (fully_chosen(inherited_flags)) kept->sync_type = all_bits;
        }
        // The listing has to let go of each node that now belongs to folder, because the caller
        // destroys it afterwards.
        sub = nullptr;
        kept->parent = folder;
        kept->parent_id = folder->id;
        merged.push_back(kept);
    }
    fetched->folders.clear();
    // Folders the platform no longer lists leave the tree.
    for (FolderInfo* gone : known) {
        forget(gone);
        delete gone;
    }
    folder->folders = std::move(merged);
}

void FolderSelectionController::loadChildren(ItemId id) {
    const auto found = entries_.find(id);
    if (found == entries_.end() || !found->folder) return;
    FolderInfo* folder = found->folder;
    // With 5 subfolders announced and 2 loaded the platform is asked; with all 5 loaded and the
    // content known it is not. The lower bound of 0 matters because a negative count would turn
    // into a huge unsigned number and always force a listing.
    if (folder->folders.size() < static_cast<std::size_t>(std::max(0, folder->nb_d_folders)) || !found->contentKnown) {
        folder_tree_result listing = apimanager::instance()->get_api().get_folder_tree(folder->id, 1, 2);
        // On failure the tree stays as it is and contentKnown is not set, so opening the item
        // again makes a new attempt.
        if (!listing.tree) {
            logger::instance()->log("[GUI] Selection des dossiers : le contenu du dossier " + std::to_string(folder->id) +
                                        " n'a pas pu etre lu (" + std::to_string(static_cast<int>(listing.code)) + ")",
                                    loglevel::error);
            return;
        }
        mergeSubfolders(folder, listing.tree.get(), found->initialFlags);
        found->contentKnown = true;
    }
    sort_subfolders(folder);
    // The announced count can prove wrong; an item with nothing below it loses its arrow.
    if (folder->folders.empty()) {
        emit itemExpandable(id, false);
        return;
    }
    // Registered first, so that addFolderItem() finds the number. Depth 0 sends one level per
    // request.
    for (FolderInfo* sub : folder->folders) {
        registerFolder(sub);
        addFolderItem(id, sub, 0);
    }
}

void FolderSelectionController::onItemStateChanged(ItemId id, int state) {
    const auto found = entries_.constFind(id);
    if (found == entries_.constEnd() || !found->folder) return;
    FolderInfo* folder = found->folder;
    switch (state) {
    case Qt::Unchecked: folder->sync_type &= ~all_bits; break;
    // A subfolder ticked or unticked changes nothing else: the folder's own files stay as they
    // were when the selection opened.
    case Qt::PartiallyChecked:
        // A folder that opened with 7 stays at 7 when one subfolder is unticked, and the exception
        // is held by the subfolder alone. One that opened with 0 becomes 3.
        folder->sync_type = (folder->sync_type & ~bit_f) | bit_s | bit_d | (found->initialFlags & bit_f);
        break;
    case Qt::Checked: folder->sync_type |= all_bits; break;
    default: return;
    }
    // The root's tick stands for the whole selection: once it is unticked nothing is chosen, and
    // validation is switched off.
    if (folder == root_.get()) emit enableValidationButton(state != Qt::Unchecked);
}

// Writes as well as counts: spaces and the subfolders of partly chosen folders receive bits on the
// way. It must therefore run before updateSyncFolders() reads the flags, which the order in
// validate() ensures.
void FolderSelectionController::countSelection(FolderInfo* folder, qulonglong& count, qulonglong& size) {
    if (fully_chosen(folder->sync_type)) {
        // Only the top-most fully chosen folders count: their size holds what lies below.
        if (!folder->parent || !(folder->parent->sync_type & bit_f)) {
            // A chosen folder of size 100 holding a chosen one of size 40 gives a count of 1 and a
            // size of 100.
            ++count;
            size += folder->size;
        }
    } else if (folder->sync_type & space_bit) {
        folder->sync_type |= bit_s | bit_d;
    }
    for (FolderInfo* sub : folder->folders) {
        if ((folder->sync_type & (bit_s | bit_d)) == (bit_s | bit_d)) sub->sync_type |= bit_s;
        countSelection(sub, count, size);
    }
}

// Without a tree the signal still goes out, with zeros.
void FolderSelectionController::validate() {
    qulonglong count = 0;
    qulonglong size = 0;
    if (root_) countSelection(root_.get(), count, size);
    emit foldersSelected(count, size);
}

void FolderSelectionController::failSave(const QString& message) {
    logger::instance()->log("[GUI] Selection des dossiers : la tache n'a pas pu etre enregistree", loglevel::error);
    emit saveFailed(message);
}

void FolderSelectionController::save(const QString& rootPath, SyncDirection syncDirection) {
    if (TreeSelectionWidget* view = tree()) view->showError(QString());
    // Sorted by number, the chosen folders are stored in the order in which they were registered.
    QList<ItemId> ids = entries_.keys();
    std::sort(ids.begin(), ids.end());
    QList<qint64> chosen;
    for (ItemId id : ids) {
        const FolderInfo* folder = entries_.value(id).folder;
        if (!folder || is_special_folder_id(folder->id) || !fully_chosen(folder->sync_type) || !folder->parent)
            continue;
        // A folder is stored only if its parent does not already bring it. With A at 7 and B
        // inside it at 7 only A is stored; with A at 3, B is. Spaces and the root are never stored
        // themselves, so what lies directly below a special folder is stored on its own.
        if ((folder->parent->sync_type & all_bits) != all_bits || is_special_folder_id(folder->parent->id))
            chosen.append(folder->id);
    }

    // The local folder comes before the database: if it cannot be made, there is nothing to take
    // back. An existing folder is accepted.
    if (rootPath.isEmpty() || !QDir().mkpath(rootPath)) {
        failSave(gui_text("WIZZARD_FOLDERS_MKDIR_ERROR", QDir::toNativeSeparators(rootPath).toStdString()));
        return;
    }
    if (root_) local_tree::set_local_path(*root_, rootPath, true);

    synctask task;
    task.local_folder = QDir::toNativeSeparators(rootPath).toStdString();
    task.remote_folder_Id = root_ ? root_->id : root_pseudo_folder_id;
    task.override_mode = NoOverride;
    task.sync_mode = TwoWays;
    task.filewatchertype = Automatic;
    databasemanager* db = databasemanager::instance();
    // Each step runs only if the one before it succeeded. If the folders cannot be stored, for
    // example, the first-synchronisation record is never written and the offline property stays.
    const int new_task = db->addTask(task);
    bool stored = new_task > 0;
    if (stored) stored = db->addSyncFolders(new_task, chosen);
    if (stored) stored = db->addTaskSync(new_task, sync_priority_word(syncDirection), false);
    // Left in place, the offline mode would drop the new task at the next start and open the
    // setup again.
    if (stored) stored = db->deleteProperty("disconnectmode");
    if (!stored) {
        // A task without its folders or its first-synchronisation record would synchronise
        // the wrong content: take it back whole.
        if (new_task > 0) {
            db->deleteTaskSync(new_task);
            db->deleteTask(new_task);
        }
        failSave(gui_text("WIZZARD_FOLDERS_SAVE_ERROR"));
        return;
    }
    // Reloaded before saved is emitted, so that receivers find the new task in the configuration.
    configurationmanager::instance()->reload();
    emit saved();
}

// Compares each registered folder with its flags at opening. A change to 7 or to 0 ends the walk
// there, since it decides for everything below; a change from 7 to 3 is recorded and the walk goes
// on. An unchanged 7 is walked too, because a subfolder may have been taken out beneath it.
void FolderSelectionController::collectChanges(FolderInfo* folder, QList<SyncChange>& changes) {
    const auto found = item_ids_.constFind(folder->id);
    if (found != item_ids_.constEnd()) {
        const int initial = entries_.value(found.value()).initialFlags & all_bits;
        const int current = folder->sync_type & all_bits;
        if (initial != current) {
            compute_sync_state_changes(changes, folder, &initial, &current);
            const QString line = QString("'%1' id:%2").arg(QString::fromStdString(folder->name)).arg(folder->id);
            if (current == all_bits) {
                logger::instance()->log(("Selection dossier synchro : ajout " + line).toStdString(), loglevel::debug);
                return;
            }
            if (initial == all_bits)
                logger::instance()->log(("Selection dossier synchro : suppression " + line).toStdString(),
                                        loglevel::debug);
            if (current == 0) return;
        }
    }
    for (FolderInfo* sub : folder->folders) collectChanges(sub, changes);
}

QList<SyncChange> FolderSelectionController::changesStillWanted(const QList<SyncChange>& changes) const {
    QSet<qint64> targets;
    for (const SyncChange& change : changes) targets.insert(change.target_id);
    databasemanager* db = databasemanager::instance();
    QList<SyncChange> stored;
    db->getSyncChanges(task_id_, stored);
    QList<SyncChange> kept;
    for (const SyncChange& change : stored) {
        // A change of the same folder, or of a folder above it, decides for it now.
        bool superseded = false;
        qint64 folder = change.target_id;
        // Climbs from the stored change towards the root. If A holds B and A is changed now, an
        // older change of B is dropped. The limit of 256 steps ends the climb even if the stored
        // parents form a loop.
        for (int depth = 0; depth < 256 && folder != 0 && !is_special_folder_id(folder); ++depth) {
            if (targets.contains(folder)) {
                superseded = true;
                break;
            }
            folder = db->getFolderParentId(folder, task_id_, false);
        }
        if (superseded) continue;
        // Its queued work is cancelled with the old rows: stored again as new, it is resolved
        // again and brings what it still has to bring.
        SyncChange again;
        // Only the target, parent, type and task are copied; the other fields keep the values of a
        // new change.
        again.target_id = change.target_id;
        again.parent_id = change.parent_id;
        again.type = change.type;
        again.task_id = change.task_id;
        kept.append(again);
    }
    return kept;
}

void FolderSelectionController::updateSyncFolders() {
    QList<SyncChange> changes;
    if (root_) collectChanges(root_.get(), changes);
    // The new changes must be complete by now, as they decide which stored ones survive. Without a
    // tree there are none, and every stored change is kept.
    const QList<SyncChange> kept = changesStillWanted(changes);
    replace_folder_selection(task_id_, kept + changes);
    emit saved();
}

void FolderSelectionController::closeDialog() {
    // The view may sit inside another widget, so its top-level window is what gets closed.
    if (QWidget* view = widget()) view->window()->close();
}
