/*
 * Builds the pages of the setup and wires their signals so that each step leads to the next.
 * Sign-in opens the root page, whose request opens the selection page; the priority then passes
 * through the root page's own signal to setRoot and to the selection page's save slot, and saved
 * ends the flow. The selection page and the priority dialog come from a seam and may be null, so
 * the connections to them are guarded.
 */
#include "gui/setup/setupcontroller.h"

#include "core/logger.h"
#include "core/seam.h"
#include "gui/setup/platformcontroller.h"
#include "gui/setup/rootfoldercontroller.h"
#include "gui/setup/setup_folder_pages.h"
#include "gui/setup/setupwidget.h"
#include "shellserver/explorer_refresh.h"

#include <QCoreApplication>
#include <QWidget>
#include <QDialog>

SetupController::SetupController(QWidget* parent) : WidgetController(new SetupWidget(parent), nullptr) {
    // A queued connection can carry a SyncDirection only once the type is registered under the
    // name used in the signatures below.
    qRegisterMetaType<SyncDirection>("SyncDirection");
    SetupWidget* setup = form();
    platform_ = new PlatformController(setup);
    rootFolder_ = new RootFolderController(setup);
    if (const auto pages = seam<setup_folder_pages>::get()) {
        selection_ = pages->createFolderSelection(setup);
        priority_ = pages->createSyncPriorityDialog(setup);
    }
    // The pages live as long as the flow.
    platform_->setParent(this);
    rootFolder_->setParent(this);
    if (selection_) selection_->setParent(this);
    if (!selection_ || !priority_)
        logger::instance()->log("[GUI] Selection des dossiers non disponible dans ce programme", loglevel::error);

    connect(platform_, &PlatformController::connected, setup, &SetupWidget::goToNextPage);
    // Without a selection page there is nowhere to go from the root page.
    if (selection_)
        connect(rootFolder_, &RootFolderController::folderSelectionRequested, setup, &SetupWidget::goToNextPage);
    wireSelection();
    // Connected before save: direct slots run in connection order, so rootPath_ is set by the time
    // saved leads to addFolderAnchor.
    connect(rootFolder_, &RootFolderController::prioritySelected, this, &SetupController::setRoot);
    if (selection_)
        connect(rootFolder_, SIGNAL(prioritySelected(QString, SyncDirection)), selection_,
                SLOT(save(QString, SyncDirection)));
    if (selection_) {
        connect(selection_, SIGNAL(saved()), this, SIGNAL(finished()));
        connect(selection_, SIGNAL(saved()), this, SLOT(addFolderAnchor()));
    }
    connect(this, &SetupController::finished, this, &SetupController::close);
    connect(this, &WidgetController::rejected, QCoreApplication::instance(), &QCoreApplication::quit,
            Qt::DirectConnection);

    setup->addPage(PlatformPage, platform_->widget());
    setup->addPage(RootFolderPage, rootFolder_->widget());
    if (selection_) setup->addPage(FolderSelectionPage, selection_->widget());
    // When page 2 was not added, the pair (1, 2) is skipped and page 1 keeps its default next of
    // 0, the platform page.
    setup->setPageSequence({PlatformPage, RootFolderPage, FolderSelectionPage});
    setup->setCurrentPage(PlatformPage);
}

void SetupController::wireSelection() {
    if (!selection_) return;
    SetupWidget* setup = form();
    connect(selection_, SIGNAL(canceled()), setup, SLOT(goToPreviousPage()));
    connect(selection_, SIGNAL(foldersSelected(qulonglong, qulonglong)), rootFolder_, SLOT(checkExistingContent()));
    if (!priority_) return;
    connect(rootFolder_, SIGNAL(priorityRequested(QString)), priority_, SLOT(show(QString)));
    // Signal to signal: the dialog's answer leaves as the root page's own signal, so the
    // constructor's connections serve both sources.
    connect(priority_, SIGNAL(prioritySelected(QString, SyncDirection)), rootFolder_,
            SIGNAL(prioritySelected(QString, SyncDirection)));
}

SetupWidget* SetupController::form() const { return static_cast<SetupWidget*>(widget()); }

void SetupController::close() {
    QWidget* page = widget();
    if (!page) return;
    if (auto* window = qobject_cast<QDialog*>(page->window())) window->accept();
}

void SetupController::setRoot(QString rootPath) { rootPath_ = rootPath; }

// Relies on setRoot having stored the path earlier in the same flow.
void SetupController::addFolderAnchor() { add_navigation_pane_entry(rootPath_); }
