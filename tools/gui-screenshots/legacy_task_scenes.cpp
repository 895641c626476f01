// The older settings window's user and folders tabs, the task rows and the remote folder tree.
// Every value shown is set on the widgets; nothing is written and the platform is never asked
// (the client is not connected, so the folders tab lists nothing by itself).

#include "scenes.h"

#include "core/translations.h"
#include "database/serverconfig.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/settings/foldertreedelegate.h"
#include "gui/settings/foldertreeitem.h"
#include "gui/settings/foldertreewidget.h"
#include "gui/settings/folderstabsettings.h"
#include "gui/settings/legacy_settings_resources.h"
#include "gui/settings/tasklist.h"
#include "gui/settings/tessalysettingswindow.h"
#include "gui/settings/tessalytabmenu.h"
#include "gui/settings/userinfospanel.h"
#include "gui/settings/usertabsettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <memory>

namespace {

// Renders the user and folders tabs, both inside the whole settings window and alone in a small
// frame, and the remote folder tree. Each scene callback creates its widgets, fills them with
// sample accounts, tasks or folders, calls settle to process events for about 100 ms, and grabs
// the result. Order matters throughout: loading settings or selecting a tab can change what is
// displayed, so the sample values are applied after those steps.
void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

TaskListEntry entry(const char* local, int id, const char* remote, std::int64_t remote_id) {
    TaskListEntry e;
    e.local_folder = local;
    e.task_id = id;
    e.remote_folder_name = remote;
    e.remote_folder_id = remote_id;
    return e;
}

serverconfig account() {
    serverconfig settings;
    settings.apiHost = "files.example.org";
    settings.username = "camille.martin";
    return settings;
}

// The tab as a completed load leaves it, with two saved tasks and a new row.
void fill_tasks(FoldersTabSettings* tab) {
    // This comes first so that the visibility chosen below has the last word over whatever the tab
    // sets for itself.
    tab->setSettings(serverconfig(), false);
    tab->messageLabel()->hide();
    tab->taskList()->show();
    tab->addButton()->show();
    // The remote id 4294967301 is 2^32 + 5, too large for 32 bits; cut to 32 bits it would turn
    // into 5.
    tab->taskList()->addSavedTask(entry("/home/camille/Kestrova Derav/Projets", 1, "Projets", 4294967301LL));
    // This row shows the translated "not found" text where the remote folder's name would be. The
    // string behind c_str() lives until the end of the statement, long enough for the call.
    tab->taskList()->addSavedTask(
        entry("/home/camille/Documents", 2, translations::instance()->tr("TL_GUI_TASK_REMOTE_FOLDER_NOT_FOUND").c_str(),
              12));
    tab->taskList()->addNewTask();
    tab->taskList()->scrollToTop();
}

QImage render_window_tab(TessalySettingsWindow::tab which) {
    TessalySettingsWindow window(nullptr);
    // Selecting a tab refreshes it: the values are set afterwards.
    window.tabMenu()->selectTab(window.tabIndex(which), false);
    // Both tabs are filled whichever one is selected, so one function serves the two window
    // scenes.
    window.userTab()->accountPanel()->setInfos(account());
    window.userTab()->accountPanel()->show();
    fill_tasks(window.foldersTab());
    window.resize(440, 460);
    settle();
    return window.grab().toImage();
}

// The page must be allocated with new and have no other owner: the frame becomes its parent and
// deletes it on return. A page on the caller's stack would be destroyed wrongly.
QImage render_page(QWidget* page) {
    QWidget frame;
    // The style is set on the frame and reaches the page as its child, since the page is shown
    // here without the settings window around it.
    frame.setStyleSheet(legacy_settings_style());
    frame.resize(280, 325);
    page->setParent(&frame);
    page->move(0, 0);
    // Changing a widget's parent hides it, so it has to be shown again or the frame would be
    // grabbed empty.
    page->show();
    settle();
    return frame.grab().toImage();
}

QImage render_folders_message(const char* key, bool pending) {
    auto* tab = new FoldersTabSettings(nullptr);
    tab->setSettings(serverconfig(), pending);
    // With a null key the message stays as setSettings left it, which is what the "loading" and
    // "pending" scenes show; they differ only in the pending flag.
    if (key) tab->messageLabel()->setText(gui_text(key));
    return render_page(tab);
}

QImage render_account(bool long_address) {
    auto* panel = new UserInfosPanel(nullptr);
    serverconfig settings = account();
    // A long host name shows how the panel copes with text wider than the usual address.
    if (long_address) settings.apiHost = "sync.files.a-rather-long-platform-address.example.org";
    panel->setInfos(settings);
    return render_page(panel);
}

QImage render_tree() {
    register_legacy_settings_resources();
    FolderTreeWidget tree;
    tree.setColumnCount(1);
    tree.setHeaderHidden(true);
    // A view does not take ownership of its delegate, so the tree is also made its parent and
    // deletes it.
    tree.setItemDelegate(new FolderTreeDelegate(&tree));
    tree.setStyleSheet(QStringLiteral("QTreeWidget { background: white; border: none; }"));
    // Items are attached through the parent given to their constructor, and the tree deletes them
    // with itself, so nothing is freed here.
    auto* root = new FolderTreeItem(gui_text("TL_GUI_TASK_REMOTEFOLDER").toStdString(), 1, true, &tree);
    new FolderTreeItem("Archives", 2, false, root);
    auto* projects = new FolderTreeItem("Projets", 3, true, root);
    new FolderTreeItem("2026", 4, false, projects);
    new FolderTreeItem("Clients", 5, false, projects);
    auto* photos = new FolderTreeItem("photos", 6, false, root);
    // A child made from a text alone, with no id, gives "photos" something to expand.
    new FolderTreeItem("...", photos);
    tree.setSortingEnabled(true);
    // Expanding affects only items that already exist, so it follows the last insertion.
    tree.expandAll();
    tree.resize(300, 220);
    tree.show();
    tree.setCurrentItem(projects);
    settle();
    return tree.grab().toImage();
}

}  // namespace

// The callbacks capture nothing and build everything anew, so they can run again for each
// language.
std::vector<scene> legacy_task_scenes() {
    using tab = TessalySettingsWindow::tab;
    const QString window = QStringLiteral("legacy-settings-window");
    const QString folders = QStringLiteral("legacy-folders-tab");
    const QString user = QStringLiteral("legacy-user-tab");
    return {
        {window, QStringLiteral("user"), [] { return render_window_tab(tab::user); }},
        {window, QStringLiteral("folders"), [] { return render_window_tab(tab::folders); }},
        {folders, QStringLiteral("loading"), [] { return render_folders_message(nullptr, false); }},
        {folders, QStringLiteral("pending"), [] { return render_folders_message(nullptr, true); }},
        {folders, QStringLiteral("must-connect"), [] { return render_folders_message("TL_GUI_MUST_CONNECT", false); }},
        {folders, QStringLiteral("error"), [] { return render_folders_message("TL_GUI_CONNECTION_ERROR2", false); }},
        {user, QStringLiteral("account"), [] { return render_account(false); }},
        {user, QStringLiteral("long-address"), [] { return render_account(true); }},
        {QStringLiteral("remote-folder-tree"), QStringLiteral("browse"), [] { return render_tree(); }},
    };
}
