// The folder selection (its tree loading, partly chosen and failing to save), the sync priority
// question, the remote folder chooser and the older setup wizard's pages. The trees are filled
// on the widgets; the platform is never asked.

#include "scenes.h"

#include "gui/foundation/stylesheetdialog.h"
#include "gui/setup/chooseremotefoldermodal.h"
#include "gui/setup/itemselectionwidget.h"
#include "gui/setup/syncprioritydialog.h"
#include "gui/setup/tessalywizardwindow.h"
#include "gui/setup/treeselectionwidget.h"
#include "gui/setup/wizard_data.h"
#include "gui/setup/wizardconnectionpage.h"
#include "gui/setup/wizardfolderspage.h"
#include "gui/foundation/gui_text.h"
#include "gui/settings/foldertreeitem.h"
#include "gui/settings/foldertreewidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Gives the window 100 ms of event processing before a grab. It waits for time, not for a
// condition, so anything slower is missing from the picture.
void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The two flags add up: without chosen the tree gets its icons but no items, which is the loading
// picture; failed puts the error on top of whatever the tree holds.
QImage render_selection(bool chosen, bool failed) {
    StyleSheetDialog dialog(nullptr, {}, Qt::Dialog);
    auto* tree = new TreeSelectionWidget(&dialog);
    // The layout without margins makes the tree fill the dialog, so the resize below sets the
    // tree's size as well.
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree);
    const QPixmap folder(":/icons/folder");
    tree->setIcons(folder, folder);
    if (chosen) {
        // Items are given as parent, own number and text, and a parent is added before its
        // children. Here 1, 4 and 6 hang under the root 0, then 2 and 3 under 1, 5 under 4, and 7
        // and 8 under 6.
        tree->setRoot(0, gui_text("WIZZARD_FOLDERS_SELECT_ALL"));
        tree->setItem(0, 1, gui_text("TL_GUI_CORPORATE_SPACE"));
        // Items 1 and 4 only group the folders below them, so they cannot be ticked themselves.
        tree->setItemCheckable(1, false);
        tree->setItem(1, 2, QStringLiteral("Comptabilité"));
        tree->setItem(1, 3, QStringLiteral("Direction"));
        tree->setItem(0, 4, gui_text("TL_GUI_SHARED_SPACE"));
        tree->setItemCheckable(4, false);
        tree->setItem(4, 5, QStringLiteral("Projets 2026"));
        // Marked as expandable although no child is added, as for a folder whose content has not
        // been listed.
        tree->setItemExpandable(5, true);
        tree->setItem(0, 6, QStringLiteral("camille.martin"));
        tree->setItem(6, 7, QStringLiteral("Archives"));
        tree->setItem(6, 8, QStringLiteral("Photos"));
        tree->setItemExpandable(8, true);
        tree->expandItem(0);
        tree->expandItem(1);
        tree->expandItem(4);
        tree->expandItem(6);
        // Ticks one child in each of two groups: 2 but not its neighbour 3, and 7 but not 8. This
        // gives the partly chosen tree.
        tree->checkItem(2);
        tree->checkItem(7);
        tree->expandItem(8);
        tree->enableValidationButton(true);
    }
    if (failed) tree->showError(gui_text("WIZZARD_FOLDERS_MKDIR_ERROR", "/home/camille/Kestrova"));
    dialog.resize(660, 600);
    dialog.show();
    settle();
    return dialog.grab().toImage();
}

QImage render_priority() {
    // Declared before the dialog and therefore destroyed after it. A parent that went first would
    // delete its child, which is a local variable here.
    QWidget owner;
    SyncPriorityDialog dialog(&owner, Qt::WA_DeleteOnClose);
    dialog.show(QStringLiteral("/home/camille/Kestrova"));
    settle();
    QImage image = dialog.grab().toImage();
    // Hiding takes the dialog off the screen without closing it, and a close is what
    // Qt::WA_DeleteOnClose acts on. The picture has to be taken before this.
    dialog.hide();
    return image;
}

QImage render_chooser() {
    ChooseRemoteFolderModal dialog(apifunctions(), nullptr);
    FolderTreeWidget* tree = dialog.tree();
    // Opened here without listing anything: the scene never asks the platform.
    QSignalBlocker quiet(tree);
    // The last argument is the tree or item that the new item hangs under, so the tree is built
    // from the top down. The blocker above lasts until the function returns and keeps the tree's
    // signals quiet during expandAll(), the selection and the event processing too.
    auto* mine = new FolderTreeItem("camille.martin", 101, true, tree);
    mine->writable = true;
    new FolderTreeItem("Archives", 102, false, mine);
    auto* projects = new FolderTreeItem("Projets", 103, true, mine);
    projects->writable = true;
    new FolderTreeItem("2026", 104, false, projects);
    auto* shared = new FolderTreeItem(gui_text("TL_GUI_SHARED_SPACE").toStdString(), 0, true, tree);
    auto* team = new FolderTreeItem("Équipe", 105, false, shared);
    // The only row below the team folder is the loading text, so once expanded that folder looks
    // as if its content were still being fetched.
    new FolderTreeItem(gui_text("TL_GUI_LOADING_MSG").toStdString(), team);
    tree->expandAll();
    // The current item and the selected item are separate states in a Qt item view, so both are
    // set for the same folder.
    tree->setCurrentItem(projects);
    projects->setSelected(true);
    dialog.show();
    settle();
    return dialog.grab().toImage();
}

QImage render_wizard(int step) {
    // The window and both pages hold this same object, so what one of them stores is there for the
    // others.
    auto data = std::make_shared<WizardData>();
    TessalyWizardWindow window(data, nullptr);
    window.addPage(new WizardConnectionPage(data, nullptr), gui_text("TL_GUI_HOST_FORM"));
    window.addPage(new WizardFoldersPage(data, nullptr), gui_text("WIZZARD_FOLDERS_SELECT"));
    window.show();
    window.start();
    // Only step 1 moves on, once and after start(); any other value stays on the page that start()
    // opens.
    if (step == 1) window.goToNextStep();
    settle();
    return window.grab().toImage();
}

}  // namespace

std::vector<scene> setup_folder_scenes() {
    const QString selection = QStringLiteral("folder-selection");
    const QString wizard = QStringLiteral("legacy-setup-wizard");
    return {
        {selection, QStringLiteral("loading"), [] { return render_selection(false, false); }},
        {selection, QStringLiteral("chosen"), [] { return render_selection(true, false); }},
        {selection, QStringLiteral("save-failed"), [] { return render_selection(true, true); }},
        {QStringLiteral("sync-priority"), QStringLiteral("question"), [] { return render_priority(); }},
        {QStringLiteral("remote-folder-chooser"), QStringLiteral("browse"), [] { return render_chooser(); }},
        {wizard, QStringLiteral("connection"), [] { return render_wizard(0); }},
        {wizard, QStringLiteral("folders"), [] { return render_wizard(1); }},
    };
}
