#pragma once

// The choice of which remote folders are synchronised, behind a TreeSelectionWidget. The
// choice lives in the sync-state bits of each folder node (S 1, D 2, F 4): checked is 7 (the
// folder with all its content), unchecked 0, and partly checked is the folder with its chosen
// subfolders (S and D), its own files as they were when the selection opened: ticking or
// unticking a subfolder never adds or removes the files of the folders above it. A folder of 7
// with a folder below it that is not synchronised shows partly checked. Two forms:
//  - setup (task id 0, the tree as a child of the setup page): the tree comes from the platform,
//    one level per opened folder; `save` creates the sync task with its chosen folders;
//  - folder settings (an existing task's id, no parent): the tree comes from the task's cached
//    remote tree; validating turns the changed bits into the task's selective-sync changes.

#include "gui/foundation/widgetcontroller.h"
#include "gui/setup/folder_selection_types.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class FolderInfo;
class TreeSelectionWidget;
struct SyncChange;

struct FolderSelectionEntry {
    // The folder had D and F set when registered: its subfolders are complete in the tree.
    bool contentKnown = false;
    FolderInfo* folder = nullptr;  // a node of the controller's tree, not owned
    int initialFlags = 0;
};

class FolderSelectionController : public WidgetController {
    Q_OBJECT

public:
    // Folder settings form.
    explicit FolderSelectionController(int task_id);
    // Setup form.
    FolderSelectionController(QWidget* parent, int task_id);
    ~FolderSelectionController() override;

    TreeSelectionWidget* tree() const;
    int taskId() const { return task_id_; }
    // Test knob: the node registered under that folder id, or null.
    FolderInfo* folderById(std::int64_t folder_id) const;

signals:
    void rootLoaded(ItemId id, const QString& text, bool isHidden = false);
    void itemLoaded(ItemId parentId, ItemId id, const QString& text);
    void expandItem(ItemId id);
    void hideItemHeader(ItemId id);
    void itemExpandable(ItemId id, bool expandable);
    void itemCheckable(ItemId id, bool checkable);
    void itemChecked(ItemId id);
    void itemPartlyChecked(ItemId id);
    void itemHoldsSyncedFiles(ItemId id);
    void enableValidationButton(bool enable);
    void foldersSelected(qulonglong folderCount, qulonglong sizeInBytes);
    void saved();
    // The new task could not be stored; nothing of it is left behind. The text is also shown
    // on the tree.
    void saveFailed(const QString& message);
    void canceled();
    void finished();

public slots:
    void save(const QString& rootPath, SyncDirection syncDirection);
    void updateSyncFolders();
    void closeDialog();

private slots:
    void loadRoot();
    void loadItem(ItemId id);
    void onItemStateChanged(ItemId id, int state);
    void validate();

private:
    void construct();
    void registerFolder(FolderInfo* folder);
    void addFolderItem(ItemId parent, FolderInfo* folder, int depth);
    void loadChildren(ItemId id);
    // Puts a fresh listing of `folder`'s subfolders in place, keeping the nodes (and choices)
    // of folders already known.
    void mergeSubfolders(FolderInfo* folder, FolderInfo* fetched, int inherited_flags);
    void forget(FolderInfo* folder);
    // The bits a change still being applied will give, shown in its place (see construct()).
    void showChangesBeingApplied();
    // Checked, or partly checked for a folder of 7 with a folder below it not synchronised.
    void emitChoiceOf(ItemId item, const FolderInfo* folder);
    ItemId itemIdOf(const FolderInfo* folder) const;
    void collectChanges(FolderInfo* folder, QList<SyncChange>& changes);
    void countSelection(FolderInfo* folder, qulonglong& count, qulonglong& size);
    // The stored changes of the task that the new ones do not supersede.
    QList<SyncChange> changesStillWanted(const QList<SyncChange>& changes) const;
    void failSave(const QString& message);

    QHash<ItemId, FolderSelectionEntry> entries_;
    QHash<qint64, ItemId> item_ids_;
    ItemId next_item_id_ = 1;
    std::unique_ptr<FolderInfo> root_;
    int task_id_ = 0;
    // The task synchronises one remote folder (made without the setup's selection): the tree's
    // top is that folder, shown by its name.
    bool whole_folder_task_ = false;
};

// Order of folders in the tree: names decomposed (Unicode form D), lower-cased, compared as
// UTF-16 code units.
bool folderNameLess(const FolderInfo* a, const FolderInfo* b);
