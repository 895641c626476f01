#include "gui/setup/folder_selection_services.h"

#include "core/seam.h"
#include "gui/settings/foldersettings.h"
#include "gui/setup/folderselectioncontroller.h"
#include "gui/setup/setup_folder_pages.h"
#include "gui/setup/syncprioritydialog.h"

#include <memory>

namespace {

class folder_selection_dialog : public folder_selection_window {
public:
    void open_for_task(int task_id, QObject* owner) override {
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
        return new FolderSelectionController(parent, 0);
    }
    QDialog* createSyncPriorityDialog(QWidget* parent) override {
        return new SyncPriorityDialog(parent, Qt::WA_DeleteOnClose);
    }
};

}  // namespace

void install_setup_folder_pages() { seam<setup_folder_pages>::install(std::make_shared<setup_pages>()); }

void install_folder_selection_services() {
    seam<folder_selection_window>::install(std::make_shared<folder_selection_dialog>());
    install_setup_folder_pages();
}
