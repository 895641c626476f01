#pragma once

// The modal dialog in which the user picks the platform folder of a sync task: a lazily listed
// tree of the account's folders, where a folder can be created under a writable one, renamed
// while it is new by editing its name, and deleted by emptying its name. Every platform call
// runs on the global thread pool, one at a time, on values copied for it; requests that come
// while one runs wait in queues. Cancel stays usable in every state (loading, error, empty,
// a call running): a call still running when the dialog goes finishes on its own copies.

#include "api/accountinfos.h"
#include "api/apifunctions.h"
#include "api/model/apiresponse.h"
#include "core/genericcontainer.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QList>
#include <QPair>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

class FolderInfo;
class FolderTreeItem;
class FolderTreeWidget;
class QLabel;
class QTreeWidgetItem;
class TessalyButton;

// What root_folders_generated receives under "return_value".
using account_result = std::pair<std::shared_ptr<accountinfos>, accountreturntype>;

// What one platform call brought back.
struct chooser_job_result {
    std::shared_ptr<genericcontainer<std::string>> listing;
    std::shared_ptr<FolderInfo> folder;
    ApiResponse code = API_OTHER_ERROR;
};

class ChooseRemoteFolderModal : public QDialog {
    Q_OBJECT

public:
    ChooseRemoteFolderModal(const apifunctions& api, QWidget* parent);
    ~ChooseRemoteFolderModal() override;

    // Runs with the window-focus listener paused.
    int exec() override;
    void selectedFolder(std::uint64_t& id, std::string& path) const;

    FolderTreeWidget* tree() const { return tree_; }

    // Test knobs: the parts of this widget its tests drive.
    TessalyButton* acceptButtonWidget() const { return accept_button_; }
    TessalyButton* cancelButtonWidget() const { return cancel_button_; }
    TessalyButton* addButtonWidget() const { return add_button_; }
    bool sharesMode() const { return shares_mode_; }

    bool isBusy() const { return watcher_ != nullptr; }

signals:
    void folderHasBeenDeleted(QTreeWidgetItem* item);

public slots:
    void root_folders_generated(genericcontainer<std::string> return_value);

private slots:
    void selectedDirChanged();
    void acceptButton();
    void closeButton();
    void folderExpanded(QTreeWidgetItem* item);
    void listingFinished();
    void addButton();
    void itemChanged(QTreeWidgetItem* item, int column);
    void folderCreationFinished();
    void folderDeletionFinished();
    void folderRenameFinished();
    void folderDeleted(QTreeWidgetItem* item);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void setupUi();
    void listFolder(FolderTreeItem* item);
    void createFolder(FolderTreeItem* parent);
    void renameFolder(FolderTreeItem* item);
    void deleteFolder(FolderTreeItem* item, FolderTreeItem* former_parent);
    void runNextOperation();
    void endJob();
    void updateButtons(bool cancel_too = true);
    bool hasValidSelection() const;
    bool selectionIsWritable() const;
    FolderTreeItem* selectedItem() const;
    template <typename Job>
    void startJob(Job job, void (ChooseRemoteFolderModal::*finished)());
    void errorBox(const char* key, const std::string& name);
    FolderTreeItem* addLoadingChild(QTreeWidgetItem* parent);
    void clearChildren(QTreeWidgetItem* item);

    apifunctions api_;
    QFutureWatcher<chooser_job_result>* watcher_ = nullptr;
    std::int64_t job_folder_id_ = 0;
    FolderTreeItem* job_item_ = nullptr;
    FolderTreeItem* job_parent_item_ = nullptr;
    std::string job_name_;
    QList<FolderTreeItem*> listing_queue_;
    QList<FolderTreeItem*> creation_queue_;
    QList<FolderTreeItem*> rename_queue_;
    QList<QPair<FolderTreeItem*, FolderTreeItem*>> deletion_queue_;
    QList<QTreeWidgetItem*> removed_items_;
    std::shared_ptr<accountinfos> account_;
    bool shares_mode_ = false;
    FolderTreeItem* company_item_ = nullptr;
    FolderTreeItem* shared_item_ = nullptr;
    std::uint64_t selected_id_ = 0;
    std::string selected_path_;

    QLabel* title_ = nullptr;
    QLabel* add_label_ = nullptr;
    TessalyButton* cancel_button_ = nullptr;
    TessalyButton* accept_button_ = nullptr;
    TessalyButton* add_button_ = nullptr;
    FolderTreeWidget* tree_ = nullptr;
    QWidget* focus_sink_ = nullptr;
};
