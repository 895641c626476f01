// The older settings window with the setup library's services installed, against the emulator:
// the user tab holds the real sign-in form, and a task row of the folders tab asks the real
// remote folder chooser, which lists the account over HTTP.

#include "api/apimanager.h"
#include "api/support/call_support.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/messages/messages_services.h"
#include "gui/settings/folderstabsettings.h"
#include "gui/settings/foldertreeitem.h"
#include "gui/settings/foldertreewidget.h"
#include "gui/settings/tasklist.h"
#include "gui/settings/taskwidget.h"
#include "gui/settings/userinfospanel.h"
#include "gui/settings/usertabsettings.h"
#include "gui/setup/chooseremotefoldermodal.h"
#include "gui/setup/connectionpanel.h"
#include "gui/setup/folder_selection_services.h"
#include "gui/setup/setup_services.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Builds parts of the settings window with the setup library's services installed and checks them
// against an emulator account that apimanager is already connected to. One test takes the user tab
// offline and uses the sign-in form inside it. The other opens the remote folder chooser from a
// task row; as that dialog blocks its caller, chooser_answer works from a timer inside the
// dialog's own event loop, waits for the listing, finds the folder with item_of and acts on it.
// Services are installed before the tab that uses them is built.
FolderTreeItem* item_of(QTreeWidget* tree, std::int64_t folder_id) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        auto* item = dynamic_cast<FolderTreeItem*>(*it);
        if (item && item->folder_id == folder_id) return item;
    }
    return nullptr;
}

// Acts on the chooser once it is open with its listing done and the folder shown; records
// what it found so the test can fail plainly when the chooser never came.
class chooser_answer {
public:
    // Create it before the call that opens the chooser: that call returns only once the dialog has
    // closed, so nothing after it could answer the dialog.
    chooser_answer(std::int64_t folder_id, std::function<void(ChooseRemoteFolderModal&, FolderTreeItem&)> act)
        : folder_id_(folder_id), act_(std::move(act)) {
        timer_.setInterval(20);
        // Capturing this is sound because the timer is a member: the connection ends with the
        // object.
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    bool acted() const { return acted_; }
    QWidget* parent_seen() const { return parent_; }

private:
    void poll() {
        // The cast gives null both when no modal window is open and when it is another kind of
        // dialog; either way the next tick tries again.
        auto* dialog = qobject_cast<ChooseRemoteFolderModal*>(QApplication::activeModalWidget());
        // While the listing is still running the tree may lack the folder, so the dialog is left
        // alone.
        if (!dialog || dialog->isBusy()) return;
        FolderTreeItem* item = item_of(dialog->tree(), folder_id_);
        if (!item) return;
        // Stopped before acting, because the action may turn the event loop and a further tick
        // would act a second time.
        timer_.stop();
        acted_ = true;
        // Noted before the action, which closes the dialog; the pointer may not be used after
        // that.
        parent_ = dialog->parentWidget();
        act_(*dialog, *item);
    }
    std::int64_t folder_id_;
    std::function<void(ChooseRemoteFolderModal&, FolderTreeItem&)> act_;
    QTimer timer_;
    bool acted_ = false;
    QWidget* parent_ = nullptr;
};

void click(TessalyButton* button) { QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); }

class SettingsWindowServicesTest : public api_test::CallTest {
protected:
    void SetUp() override {
        api_test::CallTest::SetUp();
        translations::instance()->set_language("en");
        translations::instance()->load();
        // The tests open and close windows; by default Qt would ask the application to quit when
        // the last one closes, which would disturb the event loops of later tests.
        QApplication::setQuitOnLastWindowClosed(false);
        install_messages_services();
        configurationmanager* holder = configurationmanager::instance();
        holder->set_config_locked(false);
        // Stores a complete connection with the token of the fixture's client, so
        // connect_from_config needs no browser sign-in.
        holder->set_login_settings("127.0.0.1", emulator->port(), GetParam(), "", "alice", client.get_token(), "",
                                   true, "", proxyconfig(), false, true);
        holder->save();
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without a
        // connection.
        ASSERT_EQ(apimanager::instance()->connect_from_config(holder, false), connect_ok);
    }
    void TearDown() override {
        // The singleton is connected to this test's emulator, so the next test must start with a
        // new one.
        apimanager::destroy_instance();
        QApplication::setQuitOnLastWindowClosed(true);
    }
    // The path the chooser shows for a folder right under the private root.
    std::string path_under_root(const std::string& name) {
        // The root's name is read from the emulator instead of being written here: for a root
        // called "Files", the folder "Alpha" gives "/Files/Alpha".
        const QString root_name = api_test::emulator_tree(*emulator, root).value("name").toString();
        EXPECT_FALSE(root_name.isEmpty());
        return "/" + root_name.toStdString() + "/" + name;
    }
};

TEST_P(SettingsWindowServicesTest, TheUserTabHoldsTheRealSignInFormWhileOffline) {
    // Comes before the tab is built, so that the tab can obtain its form from the installed
    // services.
    install_setup_services();
    UserTabSettings tab(nullptr);
    tab.show();
    auto* panel = qobject_cast<ConnectionPanel*>(tab.connectionPanel());
    // Null would mean that the tab holds some other widget than the setup library's panel.
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), &tab);
    EXPECT_EQ(panel->geometry(), QRect(0, 0, 280, 325));

    tab.refresh();  // connected: the account, not the form
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(tab.accountPanel()->isVisible());

    apimanager::instance()->set_disconnect_mode();
    // The tab is refreshed after the change of mode, and this is where the form takes the place of
    // the account.
    tab.refresh();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_FALSE(tab.accountPanel()->isVisible());
    EXPECT_TRUE(panel->connectButton()->isVisible());
    EXPECT_TRUE(panel->loginField()->isEnabled());

    // The form inside the tab works: an empty form is reported at once, nothing sent.
    const std::size_t before = api_test::requests(*emulator).size();
    QSignalSpy done(&panel->serverCheck(), &GuiConnection::finished);
    // Return in the login field starts the check. An empty form is answered before the key event
    // ends, so no wait is needed.
    QTest::keyClick(panel->loginField(), Qt::Key_Return);
    ASSERT_EQ(done.count(), 1);
    EXPECT_FALSE(done.last().at(0).toBool());
    EXPECT_EQ(panel->statusLabel()->text().toStdString(),
              translations::instance()->tr("TL_GUI_MISSINGFIELD_IN_CONNECTION_FORM"));
    EXPECT_EQ(api_test::requests(*emulator).size(), before);
}

TEST_P(SettingsWindowServicesTest, ATaskRowTakesTheFolderChosenAndKeepsItWhenTheChooserIsClosed) {
    // Both folders have to exist on the platform before the chooser lists the account.
    const std::int64_t alpha = make_folder(root, "Alpha");
    const std::int64_t beta = make_folder(root, "Beta");
    ASSERT_NE(alpha, 0);
    ASSERT_NE(beta, 0);
    install_remote_folder_chooser();
    FoldersTabSettings tab(nullptr);
    tab.show();
    tab.taskList()->addNewTask();
    // A new task is added at the end of the list, so the last row is the one just created.
    TaskWidget* row = tab.taskList()->rows().back();
    QSignalSpy chosen(row, &TaskWidget::remoteDirectoryChosen);

    {
        chooser_answer pick(alpha, [](ChooseRemoteFolderModal& dialog, FolderTreeItem& item) {
            item.setSelected(true);
            click(dialog.acceptButtonWidget());
        });
        // The signal is emitted directly and runs the whole dialog: by the time it returns, the
        // answerer has acted and the row has its result.
        emit row->remoteFolderButton()->clicked();
        ASSERT_TRUE(pick.acted());
        EXPECT_EQ(pick.parent_seen(), row);
    }
    const std::string alpha_path = path_under_root("Alpha");
    // One choice gives one signal, and the id, the name, the field and its tooltip all agree on
    // the same folder.
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(row->remoteFolderId(), alpha);
    EXPECT_EQ(row->remoteFolderName(), alpha_path);
    EXPECT_EQ(row->remoteFolderEdit()->text().toStdString(), alpha_path);
    EXPECT_EQ(row->remoteFolderEdit()->toolTip().toStdString(), alpha_path);
    EXPECT_FALSE(row->remoteChooserOpen());

    // Another folder selected, then the chooser closed by its Cancel button or its window.
    struct close_case {
        const char* name;
        std::function<void(ChooseRemoteFolderModal&)> close;
    };
    const close_case cases[] = {
        {"cancel button", [](ChooseRemoteFolderModal& dialog) { click(dialog.cancelButtonWidget()); }},
        {"window closed", [](ChooseRemoteFolderModal& dialog) { dialog.close(); }},
    };
    for (const close_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Beta is selected on purpose: were the selection taken over on closing, the row would no
        // longer show Alpha.
        chooser_answer leave(beta, [&c](ChooseRemoteFolderModal& dialog, FolderTreeItem& item) {
            item.setSelected(true);
            c.close(dialog);
        });
        emit row->remoteFolderButton()->clicked();
        ASSERT_TRUE(leave.acted());
        // Still the single signal from the first choice: leaving the chooser announces nothing.
        EXPECT_EQ(chosen.count(), 1);
        EXPECT_EQ(row->remoteFolderId(), alpha);
        EXPECT_EQ(row->remoteFolderName(), alpha_path);
        EXPECT_EQ(row->remoteFolderEdit()->text().toStdString(), alpha_path);
        EXPECT_FALSE(row->remoteChooserOpen());
    }
    // What the save would get from the tab is the chosen folder.
    const TaskChanges changes = tab.getTasks();
    // Only one task was added, and the check is fatal because the lines below read its first
    // entry.
    ASSERT_EQ(changes.added.size(), 1u);
    EXPECT_EQ(changes.added[0].remote_folder_id, alpha);
    EXPECT_EQ(changes.added[0].remote_folder_name, alpha_path);
}

INSTANTIATE_TEST_SUITE_P(Http, SettingsWindowServicesTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
