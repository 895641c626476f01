/*
 * Puts the folder selection behind seams, so that other windows can open it without knowing its
 * classes. The installed objects hold no state: each call makes a new controller or dialog.
 */
#include "gui/setup/folder_selection_services.h"

#include "api/apifunctions.h"
#include "core/seam.h"
#include "gui/settings/foldersettings.h"
#include "gui/settings/remote_folder_chooser.h"
#include "gui/setup/chooseremotefoldermodal.h"
#include "gui/setup/folderselectioncontroller.h"
#include "gui/setup/setup_folder_pages.h"
#include "gui/setup/syncprioritydialog.h"

#include <QFutureWatcher>
#include <QtConcurrent>

#include <memory>

namespace {

class folder_selection_dialog : public folder_selection_window {
public:
    void open_for_task(int task_id, QObject* owner) override {
        // The controller outlives this call and belongs to owner. It emits finished after saving
        // as well as after cancelling, and both close the window.
        auto* controller = new FolderSelectionController(task_id);
        controller->setParent(owner);
        QObject::connect(controller, &FolderSelectionController::finished, controller,
                         &FolderSelectionController::closeDialog);
        controller->showModal();
    }
};

class setup_pages : public setup_folder_pages {
public:
    WidgetController* createFolderSelection(QWidget* parent) override {
        // With task 0 the controller loads no cached tree and stores nothing on validation; the
        // new task is written by its save().
        return new FolderSelectionController(parent, 0);
    }
    QDialog* createSyncPriorityDialog(QWidget* parent) override {
        return new SyncPriorityDialog(parent, Qt::WA_DeleteOnClose);
    }
};

// The chooser gets the account from here, on the pool, while it already runs: it shows no folder
// before, but its Cancel works at once.
class remote_chooser : public remote_folder_chooser {
public:
    std::optional<remote_folder_choice> choose(QWidget* parent, const apifunctions& api) override {
        ChooseRemoteFolderModal dialog(api, parent);
        // The watcher is a child of the dialog, so an answer that comes after Cancel is dropped
        // with it and never reaches a dead dialog. While the dialog is open, its event loop
        // delivers the answer on this thread.
        auto* account = new QFutureWatcher<account_result>(&dialog);
        QObject::connect(account, &QFutureWatcher<account_result>::finished, &dialog, [&dialog, account] {
            genericcontainer<std::string> delivered;
            delivered.set("return_value", account->result());
            dialog.root_folders_generated(delivered);
        });
        // The client is copied into the task because the read can outlast this call, and with it
        // the caller's reference.
        account->setFuture(QtConcurrent::run([client = api]() mutable {
            auto read = client.get_account_infos();
            return account_result(std::shared_ptr<accountinfos>(std::move(read.first)), read.second);
        }));
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        remote_folder_choice choice;
        std::uint64_t id = 0;
        dialog.selectedFolder(id, choice.path);
        choice.folder_id = static_cast<std::int64_t>(id);
        return choice;
    }
};

}  // namespace

void install_remote_folder_chooser() { seam<remote_folder_chooser>::install(std::make_shared<remote_chooser>()); }

void install_setup_folder_pages() { seam<setup_folder_pages>::install(std::make_shared<setup_pages>()); }

void install_folder_selection_services() {
    seam<folder_selection_window>::install(std::make_shared<folder_selection_dialog>());
    install_setup_folder_pages();
    install_remote_folder_chooser();
}
