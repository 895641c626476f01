// The first run from end to end against the emulator, offscreen: signing in (through the
// setup's browser sign-in, or through the login and password form of the older settings
// window), choosing the local folder, selecting two of three remote folders in the real tree,
// and the engine's first synchronisation, which brings exactly those folders.

#include "api/model/folderinfo.h"
#include "api/model/pseudo_folders.h"
#include "api/support/call_support.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/taskmanager.h"
#include "engine/applicationinitialisation.h"
#include "engine/engine_seams.h"
#include "engine/event_queue.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/folder_watcher.h"
#include "engine/lock_manager.h"
#include "engine/raw_event_queue.h"
#include "engine/watcher_registry.h"
#include "filesystem/name_filters.h"
#include "gui/foundation/platform_mapper_tree_builder.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/settings/settingcontroller.h"
#include "gui/settings/settingwidget.h"
#include "gui/setup/connectionpanel.h"
#include "gui/setup/folder_selection_services.h"
#include "gui/setup/itemselectionwidget.h"
#include "gui/setup/platformcontroller.h"
#include "gui/setup/platformwidget.h"
#include "gui/setup/rootfoldercontroller.h"
#include "gui/setup/rootfolderwidget.h"
#include "gui/setup/setupcontroller.h"
#include "gui/setup/setupwidget.h"
#include "gui/setup/treeselectionwidget.h"
#include "setup_test_support.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

namespace {

using api_test::pump_while_not;

// The match is on the exact text of an item at whatever depth, the first hit winning. A null
// result means the item is not in the tree yet, so the tests call this repeatedly inside
// pump_while_not while the folders load.
ItemSelectionWidget* find_item(QWidget* tree, const QString& text) {
    for (ItemSelectionWidget* item : tree->findChildren<ItemSelectionWidget*>())
        if (item->text() == text) return item;
    return nullptr;
}

// Direct children only: a recursive search could return the box of an item nested below this one.
// The item must not be null.
QCheckBox* box(ItemSelectionWidget* item) { return item->findChild<QCheckBox*>("checkBox", Qt::FindDirectChildrenOnly); }

// Decides which of the two sign-in helpers the first-run test calls.
enum class SignIn { Browser, PasswordForm };

// How the user signs in, to a platform on HTTPS or on plain HTTP (as the demo platform of
// scripts/run), with the address typed as given ("%1" stands for the platform's port).
struct first_run_case {
    SignIn sign_in;
    // The emulator is started with this value, and the first-run test expects the stored useSsl to
    // equal it.
    bool tls;
    const char* typed;
    // Becomes the suffix of the test's name through case_name, so it must be unique within its
    // suite and hold just letters, digits or underscores.
    const char* name;
};

std::string case_name(const ::testing::TestParamInfo<first_run_case>& info) { return info.param.name; }

class SetupEndToEnd : public ::testing::TestWithParam<first_run_case> {
protected:
    void SetUp() override {
        translations::instance()->set_language("en");
        translations::instance()->load();
        applicationinitialisation::set_startup_retries(3, std::chrono::milliseconds(10), std::chrono::milliseconds(50));
        EventManager::setIdlePause(std::chrono::milliseconds(20));
        // The platform holds an event request 0.2 s: an answer that long is its own, not a failure.
        EventManager::setPollPause(std::chrono::milliseconds(100));
        emulator = std::make_unique<kestro_test::Emulator>(api_test::emulator_options(GetParam().tls));
        api_test::set_settings(*emulator, R"({"event_hold_seconds":0.2})");
        setup_test::reset_client_state();
        // Each case starts as a client that had chosen to stay offline. The first-run test expects
        // the setup to have removed this property by its end; the test without the setup windows
        // deletes it itself.
        ASSERT_TRUE(databasemanager::instance()->addProperty("disconnectmode", "true"));
        browser = std::make_unique<setup_test::following_browser>(*emulator);
        // The launcher is handed over as a raw pointer to an object the fixture owns, so TearDown
        // sets it back to null before the browser is destroyed.
        plat::set_launcher(browser.get());
        // Must come before a SetupController is built: without registered folder pages its
        // folderSelectionPage() is null.
        install_setup_folder_pages();

        // Alice's private space holds three folders, each with a file.
        client = api_test::signed_in_client(*emulator, "alice");
        const auto account = client.get_account_infos();
        ASSERT_TRUE(account.first && !account.first->roots.empty());
        private_root = account.first->roots.front();
        folder_tree_result listing = client.get_folder_tree(root_pseudo_folder_id, 0, 2);
        ASSERT_TRUE(listing.tree);
        // A std::function, because the lambda calls itself through the captured name. It walks the
        // whole listing and compares the id of each subfolder with private_root, since the account
        // gives the id of the private space but the tests need the name shown in the tree and used
        // on disk.
        std::function<void(const FolderInfo&)> find = [&](const FolderInfo& folder) {
            for (const FolderInfo* sub : folder.folders) {
                if (sub->id == private_root) private_name = QString::fromStdString(sub->name);
                find(*sub);
            }
        };
        find(*listing.tree);
        ASSERT_FALSE(private_name.isEmpty());
        ASSERT_NE(private_root, 0);
        // Each folder gets one file named after it, so "Projects" holds Projects.txt with the text
        // "content of Projects". The expected maps in both tests are written from this pattern.
        for (const char* name : {"Projects", "Photos", "Archive"}) {
            const auto made = client.create_folder(name, private_root, false, nullptr, false);
            ASSERT_TRUE(made.first);
            const std::string file = kestro_test::make_temp_dir("content") + "/" + name + ".txt";
            kestro_test::write_file(file, std::string("content of ") + name);
            ASSERT_TRUE(client.upload_whole_file(file, made.first->id, true)) << name;
        }
        // Just a path at this point: the temporary parent exists, the folder itself does not, and
        // each test creates it when it needs it.
        local_root = QString::fromStdString(kestro_test::make_temp_dir("home")) + "/Kestrova";
    }
    void TearDown() override {
        // The engine goes first, while the emulator, the browser and the API manager it may still
        // use are in place.
        stop_engine();
        browser->wait();
        plat::set_launcher(nullptr);
        set_oauth_relay_port(0);
        apimanager::destroy_instance();
    }

    // The login and password form of the older settings window signs in, as a user who chose
    // to stay offline would; the setup then starts after the sign-in page.
    void sign_in_with_password_form(SetupController& setup) {
        ConnectionPanel panel(nullptr);
        panel.resize(280, 325);
        panel.show();
        // The spy is attached before the form is filled in and sent, so the result cannot be
        // missed.
        QSignalSpy done(&panel.serverCheck(), &GuiConnection::finished);
        panel.addressField()->setText(typed());
        // Written with a capital here, while the fixture's client signs in as "alice". The later
        // steps find the private space by name, so both spellings have to reach the same account.
        panel.loginField()->setText(QStringLiteral("Alice"));
        panel.passwordField()->setText(QStringLiteral("secret"));
        QTest::keyClick(panel.passwordField(), Qt::Key_Return);
        ASSERT_TRUE(pump_while_not([&] { return done.count() == 1; }));
        ASSERT_TRUE(done.at(0).at(0).toBool()) << panel.statusLabel()->text().toStdString();
        // This path does not go through the setup's platform page, so the shared API manager is
        // connected here from the stored settings and the flow is moved to the root folder page by
        // hand.
        ASSERT_EQ(apimanager::instance()->connect_from_config(configurationmanager::instance(), false), connect_ok);
        setup.form()->setCurrentPage(SetupController::RootFolderPage);
    }

    // Success is seen from the flow itself moving on to the root folder page; on a timeout the
    // page's error text is printed. The checks after it require one single browser round trip.
    void sign_in_with_browser(SetupController& setup) {
        PlatformWidget* page = setup.platformPage()->form();
        page->addressField()->setText(typed());
        QTest::mouseClick(page->connectButton(), Qt::LeftButton);
        ASSERT_TRUE(pump_while_not([&] { return setup.form()->currentPage() == SetupController::RootFolderPage; }))
            << page->errorLabel()->text().toStdString();
        EXPECT_EQ(browser->delivered(), 1);
        ASSERT_EQ(browser->opened().size(), 1u);
        ASSERT_EQ(browser->authorize_urls().size(), 1u);
        EXPECT_EQ(browser->authorize_urls()[0].rfind(emulator->base_url() + "/oauth2/authorize?", 0), 0u)
            << browser->authorize_urls()[0];
    }
    QString typed() const { return QString::fromUtf8(GetParam().typed).arg(emulator->port()); }

    // The seams, including the remote tree builder, are put in place before initialise runs. Its
    // return value is the result; the report_error flag is not looked at.
    bool start_engine() {
        install_engine_seams();
        seam<remote_tree_builder>::install(std::make_shared<platform_mapper_tree_builder>());
        bool report_error = false;
        return applicationinitialisation::instance()->initialise(report_error);
    }
    // The initialisation object, the watchers and the event manager are destroyed before the tasks
    // are removed, and the registry, locks and queues they work with come last. TearDown calls
    // this even when a test ended before start_engine.
    void stop_engine() {
        applicationinitialisation::destroy_instance();
        watcher_registry::destroy_instance();
        EventManager::destroy_instance();
        for (TaskInfo* task : TaskManager::instance()->getTasks())
            if (task) TaskManager::instance()->removeTask(task->task_id);
        folder_tree_registry::destroy_instance();
        lock_manager::destroy_instance();
        event_queue::destroy_instance();
        raw_event_queue::destroy_instance();
    }
    // True when the phase is 3, the six queues are empty and no transfer runs. The queues are read
    // one after another as separate copies, so a single true answer is a snapshot and not yet
    // proof of rest; settle builds on it.
    bool idle() {
        EventManager* m = EventManager::instance();
        if (m->syncPhase() != 3) return false;
        if (!m->remoteEventQueueCopy().isEmpty() || !m->heldRemoteEventsCopy().isEmpty() ||
            !m->localEventQueueCopy().isEmpty() || !m->heldLocalEventsCopy().isEmpty() ||
            !m->downloadQueueCopy().isEmpty() || !m->uploadQueueCopy().isEmpty())
            return false;
        return m->runningDownloadCount() == 0 && m->runningUploadCount() == 0;
    }
    bool settle(int max_ms = 120000) {
        // Counting starts at the call, so an engine that has not begun its work yet is not taken
        // for a finished one: even if idle from the first check, it must stay so for more than a
        // second. Busy again at 800 ms, the earliest end moves to just after 1800 ms.
        auto quiet_since = std::chrono::steady_clock::now();
        return pump_while_not(
            [&] {
                if (!idle()) {
                    quiet_since = std::chrono::steady_clock::now();
                    return false;
                }
                return std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(1000);
            },
            max_ms);
    }
    // Every file below the local folder, relative, with its content.
    std::map<std::string, std::string> local_files() {
        std::map<std::string, std::string> files;
        // Hidden files are included, so a stray one left by the client would show up in the
        // comparison, unless its name is among those the client ignores. Directories are not
        // listed.
        QDirIterator it(local_root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const std::string path = it.next().toStdString();
            if (is_ignored_name_local(path)) continue;
            // Cuts the root and the slash after it: with the root "/tmp/h/Kestrova" (15
            // characters), "/tmp/h/Kestrova/Projects.txt" is cut at 16 and gives "Projects.txt".
            // The size counts UTF-16 units while the path is UTF-8, so the root has to be plain
            // ASCII.
            files[path.substr(local_root.size() + 1)] = kestro_test::read_file(path);
        }
        return files;
    }

    // Declared before the browser, which is built on it, so that it is destroyed after it.
    std::unique_ptr<kestro_test::Emulator> emulator;
    std::unique_ptr<setup_test::following_browser> browser;
    apifunctions client;
    std::int64_t private_root = 0;
    QString private_name;
    QString local_root;
};

TEST_P(SetupEndToEnd, FirstRunBringsExactlyTheChosenFolders) {
    SetupController setup(nullptr);
    QSignalSpy finished(&setup, &SetupController::finished);
    setup.show();
    // A guarded pointer, because the dialog may already be deleted when the flow has ended; the
    // check after the end accepts a null pointer as closed.
    QPointer<QDialog> window = setup.dialog();
    ASSERT_TRUE(setup.folderSelectionPage());

    if (GetParam().sign_in == SignIn::Browser)
        sign_in_with_browser(setup);
    else
        sign_in_with_password_form(setup);
    // A failed ASSERT inside a helper returns from the helper alone, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;
    if (const auto signed_in = databasemanager::instance()->getConfig()) {
        EXPECT_EQ(signed_in->apiHost, "127.0.0.1");
        EXPECT_EQ(signed_in->port, emulator->port());
        EXPECT_EQ(signed_in->useSsl, GetParam().tls);
    } else {
        ADD_FAILURE() << "no settings stored";
    }

    // The local folder: chosen in the directory chooser, not there yet.
    RootFolderController* root = setup.rootFolderPage();
    // Created so that the chooser has something to pick, and removed again once picked, so that
    // the rest of the setup meets a chosen folder that does not exist.
    QDir().mkpath(local_root);
    {
        // The answer must be waiting before the click, because the click opens the modal chooser.
        // seen() then proves that the chooser really came up.
        setup_test::modal_answer<QFileDialog> pick(true, [&](QFileDialog* d) { setup_test::pick_folder(d, local_root); });
        QTest::mouseClick(root->form()->changeButton(), Qt::LeftButton);
        ASSERT_TRUE(pick.seen());
    }
    ASSERT_EQ(root->rootPath(), local_root);
    QDir(local_root).removeRecursively();
    QTest::mouseClick(root->form()->selectionButton(), Qt::LeftButton);
    ASSERT_EQ(setup.form()->currentPage(), SetupController::FolderSelectionPage);

    // Two of the three folders, in the real tree.
    QWidget* tree = setup.folderSelectionPage()->widget();
    ItemSelectionWidget* mine = nullptr;
    // The assignment inside the condition leaves the found item in mine once the wait succeeds.
    ASSERT_TRUE(pump_while_not([&] { return (mine = find_item(tree, private_name)) != nullptr; }, 30000));
    mine->expand();
    ItemSelectionWidget* projects = nullptr;
    ItemSelectionWidget* photos = nullptr;
    // Archive is awaited too, though it is never ticked: its later absence from the local files
    // then comes from the choice and not from a tree that had not finished loading.
    ASSERT_TRUE(pump_while_not(
        [&] {
            projects = find_item(tree, "Projects");
            photos = find_item(tree, "Photos");
            return projects && photos && find_item(tree, "Archive");
        },
        30000));
    box(projects)->click();
    box(photos)->click();
    auto* synchronise = tree->findChild<QPushButton*>("selectBtn");
    ASSERT_TRUE(synchronise);
    // Qt ignores click() on a disabled button, so without this wait the click could be lost and
    // the test would hang on the finished signal until its timeout.
    ASSERT_TRUE(pump_while_not([&] { return synchronise->isEnabled(); }, 10000));
    QTest::qWait(50);
    synchronise->click();

    // The local folder was empty: the task is stored without the priority question.
    ASSERT_TRUE(pump_while_not([&] { return finished.count() == 1; }, 30000));
    const QDialog* closed = window.data();
    EXPECT_TRUE(closed == nullptr || !closed->isVisible());
    serverconfig stored;
    configurationmanager::instance()->get_config(&stored);
    ASSERT_EQ(stored.tasks.size(), 1u);
    EXPECT_EQ(QString::fromStdString(stored.tasks[0].local_folder), local_root);
    // The task is stored on the root pseudo folder and not on the two chosen ones, so the choice
    // itself does not show here; the files synchronised below prove it.
    EXPECT_EQ(stored.tasks[0].remote_folder_Id, root_pseudo_folder_id);
    std::string value;
    bool found = true;
    // The return value says that the lookup worked, found whether the property exists. The setup
    // must have removed the offline mark written in SetUp.
    ASSERT_TRUE(databasemanager::instance()->getProperty("disconnectmode", value, found));
    EXPECT_FALSE(found);

    // The engine's first synchronisation.
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const std::string base = private_name.toStdString() + "/";
    const std::map<std::string, std::string> expected{
        {base + "Projects/Projects.txt", "content of Projects"},
        {base + "Photos/Photos.txt", "content of Photos"},
    };
    // The maps must be equal, so a file too many, such as Archive/Archive.txt, fails the test just
    // as a missing one does.
    EXPECT_EQ(local_files(), expected);
    // The folder left out keeps its place beside its chosen siblings, without its content.
    const QDir archive(local_root + "/" + private_name + "/Archive");
    // Both outcomes pass: no Archive folder, or an empty one. local_files lists files only and
    // would not show an empty folder.
    if (archive.exists()) {
        EXPECT_TRUE(archive.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // The settings' Folders page lists the task with the folders chosen, and only those.
    SettingController* settings = SettingController::open(nullptr, 255, nullptr);
    ASSERT_NE(settings, nullptr);
    settings->show();
    // The page is reached by its index in the stack and the list by its object name, so reordering
    // the pages or renaming the list breaks this lookup.
    auto* listed = settings->settingWidget()->pages()->widget(2)->findChild<QListWidget*>("taskList");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->count(), 1);
    const QString row = listed->item(0)->text();
    EXPECT_TRUE(row.startsWith(QDir::toNativeSeparators(local_root))) << row.toStdString();
    EXPECT_TRUE(row.contains("Projects")) << row.toStdString();
    EXPECT_TRUE(row.contains("Photos")) << row.toStdString();
    EXPECT_FALSE(row.contains("Archive")) << row.toStdString();
    settings->settingWidget()->window()->close();
    // Deferred deletions normally wait for the event loop. Sending them here destroys the closed
    // window at once, so that isOpen() can be checked and nothing is left for the next case.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(SettingController::isOpen());
}

// A task made without the setup windows (by kestro-setup or the demo) synchronises one remote
// folder whole. After its first synchronisation the settings' Folders page lists it, and its
// folder selection shows that folder and what lies in it as synchronised.
using TaskMadeElsewhere = SetupEndToEnd;

// No setup window takes part: the test stores the login and the task through the configuration
// manager, lets the engine synchronise, and then works through the settings window on the result.
TEST_P(TaskMadeElsewhere, TheSettingsListItAndShowItsFolderSynchronised) {
    folder_tree_result mine = client.get_folder_tree(private_root, 1, 2);
    ASSERT_TRUE(mine.tree);
    std::int64_t projects = 0;
    for (const FolderInfo* sub : mine.tree->folders)
        if (sub->name == "Projects") projects = sub->id;
    ASSERT_NE(projects, 0);
    // Both stay empty, so they add items to the selection tree but no entry to local_files.
    for (const char* name : {"Drafts", "Notes"})
        ASSERT_TRUE(client.create_folder(name, projects, false, nullptr, false).first);
    configurationmanager* holder = configurationmanager::instance();
    // The account id and token come from the fixture's client, which is already signed in, so no
    // browser or password is needed.
    holder->set_login_settings("127.0.0.1", emulator->port(), true, client.get_account_infos().first->id,
                               "alice", client.get_token(), "", false, "", proxyconfig(), false, true);
    ASSERT_TRUE(holder->save());
    ASSERT_TRUE(databasemanager::instance()->deleteProperty("disconnectmode"));
    QDir().mkpath(local_root);
    // The task's remote folder is Projects itself, so its content lands directly in the local
    // root: the file is expected as "Projects.txt", without a "Projects/" in front.
    const int task = holder->add_task(local_root.toStdString(), projects, TwoWays, NoOverride);
    ASSERT_GT(task, 0);
    ASSERT_EQ(apimanager::instance()->connect_from_config(holder, false), connect_ok);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    ASSERT_EQ(local_files(), (std::map<std::string, std::string>{{"Projects.txt", "content of Projects"}}));

    install_folder_selection_services();
    SettingController* settings = SettingController::open(nullptr, 255, nullptr);
    ASSERT_NE(settings, nullptr);
    settings->show();
    QWidget* page = settings->settingWidget()->pages()->widget(2);
    auto* listed = page->findChild<QListWidget*>("taskList");
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(listed->count(), 1);
    EXPECT_TRUE(listed->item(0)->text().contains(QDir::toNativeSeparators(local_root)))
        << listed->item(0)->text().toStdString();
    EXPECT_TRUE(listed->item(0)->text().contains("Projects")) << listed->item(0)->text().toStdString();

    auto* configure = page->findChild<QPushButton*>("configBtn");
    ASSERT_TRUE(configure && configure->isEnabled());
    configure->click();
    QPointer<TreeSelectionWidget> tree;
    // The selection opens in a top-level window of its own, so each pass searches the
    // application's windows and takes a tree whose window is visible. The guarded pointer turns
    // null if the tree is deleted on closing, which the wait after Synchronise accepts as closed.
    ASSERT_TRUE(pump_while_not([&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* found = window->findChild<TreeSelectionWidget*>())
                if (window->isVisible()) tree = found;
        return !tree.isNull();
    }));
    ItemSelectionWidget* drafts = nullptr;
    ASSERT_TRUE(
        pump_while_not([&] { return (drafts = find_item(tree.data(), "Drafts")) != nullptr; }, 10000));
    EXPECT_EQ(tree->rootItem()->text(), "Projects");
    EXPECT_EQ(box(tree->rootItem())->checkState(), Qt::Checked);
    EXPECT_EQ(box(drafts)->checkState(), Qt::Checked);
    EXPECT_EQ(box(find_item(tree.data(), "Notes"))->checkState(), Qt::Checked);
    auto* synchronise = tree->findChild<QPushButton*>("selectBtn");
    ASSERT_TRUE(synchronise);
    EXPECT_TRUE(pump_while_not([&] { return synchronise->isEnabled(); }, 5000));

    // Leaving a folder out of it is stored as that folder's change for this task.
    box(drafts)->click();
    EXPECT_EQ(box(tree->rootItem())->checkState(), Qt::PartiallyChecked);
    QTest::qWait(50);
    ASSERT_TRUE(synchronise->isEnabled());
    synchronise->click();
    ASSERT_TRUE(pump_while_not([&] { return tree.isNull() || !tree->isVisible(); }, 10000));
    QList<SyncChange> changes;
    ASSERT_TRUE(databasemanager::instance()->getSyncChanges(task, changes));
    // The change is recognised by the folder id that the database holds for the local path of
    // Drafts in this task. The kind of change is not compared.
    const auto drafts_change = std::find_if(changes.begin(), changes.end(), [&](const SyncChange& change) {
        return change.target_id ==
               databasemanager::instance()->getFolderIdByPath(task, local_root + "/Drafts");
    });
    EXPECT_NE(drafts_change, changes.end());
    settings->settingWidget()->window()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(SettingController::isOpen());
}

// One case is enough, since this test reads neither the way of signing in nor the typed address.
INSTANTIATE_TEST_SUITE_P(Emulator, TaskMadeElsewhere,
                         ::testing::Values(first_run_case{SignIn::Browser, true, "https://127.0.0.1:%1/",
                                                          "OnHttps"}),
                         case_name);

// The cases also vary the typed address: with a closing slash, without one, as bare host and port,
// and with http in front. The two without TLS both go through the browser.
INSTANTIATE_TEST_SUITE_P(
    Emulator, SetupEndToEnd,
    ::testing::Values(first_run_case{SignIn::Browser, true, "https://127.0.0.1:%1/", "BrowserSignIn"},
                      first_run_case{SignIn::PasswordForm, true, "https://127.0.0.1:%1", "PasswordForm"},
                      first_run_case{SignIn::Browser, false, "127.0.0.1:%1", "DemoPlatformHostAndPort"},
                      first_run_case{SignIn::Browser, false, "http://127.0.0.1:%1", "DemoPlatformHttpAddress"}),
    case_name);

}  // namespace
