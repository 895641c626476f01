// The folder selection behind the tree, offscreen, on the real databases and, for the setup
// form, against the platform emulator over HTTP: what is listed and when, the order of the
// folders, which folders a new task stores, failed writes, and the selective-sync changes of
// an existing task (queued changes of untouched folders included).

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/model/folderinfo.h"
#include "api/model/pseudo_folders.h"
#include "api/support/api_support.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/sync_change.h"
#include "engine/sync_changes.h"
#include "filesystem/application_folders.h"
#include "gui/foundation/gui_text.h"
#include "gui/settings/foldersettings.h"
#include "gui/setup/folder_selection_services.h"
#include "gui/setup/folderselectioncontroller.h"
#include "gui/setup/itemselectionwidget.h"
#include "gui/setup/treeselectionwidget.h"
#include "setup_test_support.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs the event loop in short slices until done() holds, and returns false once max_ms have
// passed. The condition is tested before the clock, so one that already holds returns true without
// running an event, and one that becomes true in the last slice still counts.
bool pump_until(const std::function<bool()>& done, int max_ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > max_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets the queued state changes and the 10 ms listing timers run.
void settle() {
    // A fixed wait, for checks that something does not happen (no second request, no children):
    // there is no condition to wait for, so a late event gets 60 ms to show itself before the
    // check.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Searches the whole widget tree below `tree`, closed nodes included, and returns the first item
// with exactly this text, or null. Folder names in a test must therefore differ from each other.
ItemSelectionWidget* find_item(QWidget* tree, const QString& text) {
    for (ItemSelectionWidget* item : tree->findChildren<ItemSelectionWidget*>())
        if (item->text() == text) return item;
    return nullptr;
}

// Throws when the item has not appeared after the 10 seconds of pump_until, so callers can use the
// result without a null check; the exception fails the test with the missing name.
ItemSelectionWidget* wait_item(QWidget* tree, const QString& text) {
    ItemSelectionWidget* found = nullptr;
    pump_until([&] { return (found = find_item(tree, text)) != nullptr; });
    if (!found) throw std::runtime_error("no item " + text.toStdString());
    return found;
}

// Looks among the direct children only, so a checkbox deeper in the widget tree is not taken for
// this item's own.
QCheckBox* box(ItemSelectionWidget* item) {
    return item->findChild<QCheckBox*>("checkBox", Qt::FindDirectChildrenOnly);
}

// Keeps the order in which the item holds its children; the sorting check relies on it.
std::vector<QString> child_texts(ItemSelectionWidget* item) {
    std::vector<QString> texts;
    for (ItemSelectionWidget* child : item->children()) texts.push_back(child->text());
    return texts;
}

// Counts the listings logged since the last clear_requests. rfind with position 0 is a "starts
// with" test: "/api/folder/12" counts, "/x/api/folder" does not. The method is compared too, so
// creating a folder with another method is not counted.
int listing_requests(const kestro_test::Emulator& emulator) {
    int count = 0;
    for (const api_test::logged_request& request : api_test::requests(emulator)) {
        if (request.method == "GET" && request.target.rfind("/api/folder", 0) == 0) ++count;
    }
    return count;
}

// Each test gets its own emulator and is logged in as alice. The configuration and database
// managers are singletons that outlive a test, so tasks stored by one test can still be there in
// the next. `api` is the tests' own client for preparing folders; the connection of apimanager is
// a separate one.
class SetupSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests compare with English texts such as "Select all", so the language is fixed
        // first.
        translations::instance()->set_language("en");
        translations::instance()->load();
        emulator = std::make_unique<kestro_test::Emulator>();
        api = std::make_unique<apifunctions>();
        api->set_base_url(emulator->base_url());
        // Has to come before the settings are stored: the token saved with them is the one this
        // login obtains.
        ASSERT_EQ(api->authenticate("", "alice", "secret"), 0);
        configurationmanager* holder = configurationmanager::instance();
        holder->set_login_settings("127.0.0.1", emulator->port(), false, "", "alice", api->get_token(), "", true,
                                   "", proxyconfig(), false, true);
        holder->save();
        // Connects from the settings just stored, so it follows them. A fatal failure in SetUp
        // keeps the test body from running.
        ASSERT_EQ(apimanager::instance()->connect_from_config(holder, false), connect_ok);
        private_root = find_private_root();
        ASSERT_NE(private_root, 0);
    }
    void TearDown() override {
        // Done here because TearDown runs before the fixture's members are destroyed: the emulator
        // is still up while the connection is taken down.
        apimanager::destroy_instance();
        QApplication::processEvents();
    }

    // Returns the id of the first ordinary folder found under the platform's root, going down
    // through the special folders, or 0 when there is none. It also stores that folder's name,
    // which the tests use to find its item.
    std::int64_t find_private_root() {
        folder_tree_result listing = api->get_folder_tree(root_pseudo_folder_id, 0, 2);
        if (!listing.tree) return 0;
        // A std::function, because the lambda has to call itself by name.
        std::function<std::int64_t(const FolderInfo&)> walk = [&](const FolderInfo& folder) -> std::int64_t {
            for (const FolderInfo* sub : folder.folders) {
                // The id is tested before going deeper, so the search stops at the first ordinary
                // folder and does not look at its subfolders; only special folders are entered.
                if (!is_special_folder_id(sub->id)) {
                    private_root_name = QString::fromStdString(sub->name);
                    return sub->id;
                }
                // 0 stands for "nothing here", and the loop goes on with the next sibling.
                if (std::int64_t found = walk(*sub)) return found;
            }
            return 0;
        };
        return walk(*listing.tree);
    }
    // Throws on failure, so the returned id can be used unchecked in the expected sets.
    std::int64_t make_folder(const std::string& name, std::int64_t parent) {
        node_result<FolderInfo> made = api->create_folder(name, parent, false, nullptr, false);
        if (!made.first) throw std::runtime_error("could not create " + name);
        return made.first->id;
    }

    // The setup form shown on a page, loaded, with the private root opened.
    struct shown {
        // Declared before the controller because members are destroyed in reverse order: the
        // controller goes while the page it was given still exists.
        QWidget page;
        std::unique_ptr<FolderSelectionController> controller;
    };
    // The 0 stands where the tests of existing tasks pass a task id. No events are run here, so
    // callers wait for the items they need with wait_item and open the private root with expand().
    std::unique_ptr<shown> show_setup_form() {
        auto form = std::make_unique<shown>();
        form->controller = std::make_unique<FolderSelectionController>(&form->page, 0);
        form->controller->widget()->show();
        form->page.show();
        return form;
    }

    // Declared before `api`, so it is destroyed after the client that talks to it.
    std::unique_ptr<kestro_test::Emulator> emulator;
    std::unique_ptr<apifunctions> api;
    std::int64_t private_root = 0;
    QString private_root_name;
};

TEST_F(SetupSelectionTest, FirstShowListsTheRootOnceAndOpensFoldersOnDemand) {
    for (const char* name : {"beta", "Alpha", "Zed"}) make_folder(name, private_root);
    // "é" written decomposed and composed: both sort as "e" followed by an accent.
    make_folder("e\xCC\x81mile", private_root);
    make_folder("\xC3\xA9va", private_root);
    make_folder("Ecole", private_root);
    // The login and the folders made above have sent requests of their own; the count starts from
    // here.
    api_test::clear_requests(*emulator);

    auto form = show_setup_form();
    QWidget* tree = form->controller->widget();
    // The root's text changes to "Select all" once the root is set, which makes it a usable sign
    // that the first load is over.
    ASSERT_TRUE(pump_until([&] { return static_cast<TreeSelectionWidget*>(tree)->rootItem()->text() == "Select all"; }));
    ItemSelectionWidget* mine = wait_item(tree, private_root_name);
    // Gives a second listing the time to be sent, since the check below must see exactly one.
    settle();
    EXPECT_EQ(listing_requests(*emulator), 1);

    // The spaces: no checkbox, opened.
    for (const char* space : {"Company space", "Shared with you"}) {
        ItemSelectionWidget* item = find_item(tree, space);
        ASSERT_NE(item, nullptr) << space;
        // isHidden() tells whether the widget itself was hidden, whatever the state of its
        // parents, so the check does not depend on what is on screen.
        EXPECT_TRUE(box(item)->isHidden()) << space;
        EXPECT_TRUE(item->isExpanded()) << space;
    }

    api_test::clear_requests(*emulator);
    mine->expand();
    ASSERT_TRUE(pump_until([&] { return mine->children().size() == 6; }));
    EXPECT_EQ(listing_requests(*emulator), 1);
    // Case is ignored: by plain byte order "beta" would stand after "Zed". Both spellings of the
    // accented e come after "Ecole" and are ordered between themselves by the next letter, m
    // before v. QString compares code units, so the check also shows that the decomposed name
    // comes through as it was written.
    EXPECT_EQ(child_texts(mine), (std::vector<QString>{"Alpha", "beta", "Ecole", QString::fromUtf8("e\xCC\x81mile"),
                                                       QString::fromUtf8("\xC3\xA9va"), "Zed"}));

    // Opened again: the content is known, nothing more is asked.
    api_test::clear_requests(*emulator);
    // The node is open at this point: the first click closes it and the second opens it again.
    mine->findChild<QToolButton*>("expandBtn", Qt::FindDirectChildrenOnly)->click();
    mine->findChild<QToolButton*>("expandBtn", Qt::FindDirectChildrenOnly)->click();
    settle();
    EXPECT_EQ(listing_requests(*emulator), 0);

    // A folder without subfolders turns out empty: its arrow goes.
    ItemSelectionWidget* zed = find_item(tree, "Zed");
    // Nothing has been asked about Zed so far; opening it fetches its content, which is empty.
    zed->expand();
    settle();
    EXPECT_FALSE(zed->isExpandable());
    // The name button is read, not the item's text, because it is the button that carries the
    // loading suffix while a folder is being listed.
    EXPECT_EQ(zed->findChild<QToolButton*>("text", Qt::FindDirectChildrenOnly)->text(), "Zed");
}

TEST_F(SetupSelectionTest, SelectAllStoresTheFoldersInTheSpacesNotTheSpaces) {
    // A shared space of another user that alice can read, so that "Shared with you" has a folder
    // in it.
    const kestro_test::ControlReply space = emulator->control(
        "POST", "spaces", R"({"name":"Team","owner":"bob","kind":"shared","members":{"alice":{"can_read":true}}})");
    // Integer division accepts the whole 2xx range: 201 / 100 is 2, 404 / 100 is 4.
    ASSERT_EQ(space.status / 100, 2) << space.body;
    make_folder("Alpha", private_root);
    auto form = show_setup_form();
    QWidget* tree = form->controller->widget();
    ItemSelectionWidget* team = wait_item(tree, "Team");
    ItemSelectionWidget* shared = find_item(tree, "Shared with you");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(team->parentItem(), shared);
    EXPECT_TRUE(shared->isExpanded());
    EXPECT_TRUE(box(shared)->isHidden());
    // Both spaces must have their folder before the root is clicked, otherwise the expected set
    // below would not be complete.
    wait_item(tree, private_root_name);

    box(static_cast<TreeSelectionWidget*>(tree)->rootItem())->click();
    settle();
    EXPECT_EQ(box(team)->checkState(), Qt::Checked);
    tree->findChild<QPushButton*>("selectBtn")->click();
    const QString root = QString::fromStdString(kestro_test::make_temp_dir("all")) + "/Kestrova";
    QSignalSpy saved(form->controller.get(), &FolderSelectionController::saved);
    form->controller->save(root, SyncNone);
    // No events are run between save() and this check, so the signal has to be emitted before
    // save() returns. The spy is therefore created first.
    ASSERT_EQ(saved.count(), 1);
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    ASSERT_FALSE(config.tasks.empty());
    // The new task is taken to be the last in the list. The order of its folders is not part of
    // the rule under test, so both sides are sorted.
    QList<qint64> folders = databasemanager::instance()->getSyncFolders(config.tasks.back().id);
    std::sort(folders.begin(), folders.end());
    FolderInfo* team_folder = nullptr;
    // The space's id was given by the emulator, so it is looked up through the controller's own
    // tree.
    for (FolderInfo* sub : form->controller->folderById(shared_space_id)->folders)
        if (sub->name == "Team") team_folder = sub;
    ASSERT_NE(team_folder, nullptr);
    // One folder from each space. Neither space's own id is there, nor Alpha, which the private
    // root above it already covers.
    QList<qint64> expected{private_root, team_folder->id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folders, expected);
}

TEST_F(SetupSelectionTest, AFailedRootListingLeavesSelectAllAndShowingAgainRetries) {
    make_folder("Alpha", private_root);
    // Set after make_folder and just before the form is shown, so the form's own first listing
    // meets it. With "times" at 1, one request gets the 500 and the retry below is answered
    // normally.
    api_test::add_fault(*emulator, R"({"path":"/api/folder.*","status":500,"times":1})");
    auto form = show_setup_form();
    auto* tree = static_cast<TreeSelectionWidget*>(form->controller->widget());
    // The text changes although the listing failed: the root stays usable but, as checked next,
    // without children.
    ASSERT_TRUE(pump_until([&] { return tree->rootItem()->text() == "Select all"; }));
    settle();
    EXPECT_TRUE(tree->rootItem()->children().isEmpty());
    // Showing the widget again makes it ask for the root a second time.
    tree->hide();
    tree->show();
    EXPECT_NE(wait_item(tree, private_root_name), nullptr);
}

TEST_F(SetupSelectionTest, SaveStoresTheTopMostChosenFoldersWithThePriority) {
    const std::int64_t alpha = make_folder("Alpha", private_root);
    make_folder("Alpha inner", alpha);
    const std::int64_t beta = make_folder("beta", private_root);
    const std::int64_t b1 = make_folder("b1", beta);
    make_folder("b2", beta);
    make_folder("gamma", private_root);
    // Set so that the end of the test can see a successful save remove it.
    databasemanager::instance()->addProperty("disconnectmode", "true");

    auto form = show_setup_form();
    QWidget* tree = form->controller->widget();
    auto* select = tree->findChild<QPushButton*>("selectBtn");
    ItemSelectionWidget* mine = wait_item(tree, private_root_name);
    mine->expand();
    box(wait_item(tree, "Alpha"))->click();
    ItemSelectionWidget* beta_item = wait_item(tree, "beta");
    // b1 is not in the tree until its parent has been opened and listed.
    beta_item->expand();
    box(wait_item(tree, "b1"))->click();
    settle();
    EXPECT_EQ(box(beta_item)->checkState(), Qt::PartiallyChecked);
    ASSERT_TRUE(select->isEnabled());

    QSignalSpy selected(form->controller.get(), &FolderSelectionController::foldersSelected);
    select->click();
    ASSERT_EQ(selected.count(), 1);
    // Two folders: Alpha, which covers "Alpha inner", and b1. The partly checked beta is not
    // counted.
    EXPECT_EQ(selected.first().at(0).toULongLong(), 2u);

    // `word` is the text expected in the database for the direction; it also names the temporary
    // folder and the trace.
    struct direction_case {
        SyncDirection direction;
        const char* word;
    };
    databasemanager* db = databasemanager::instance();
    std::set<int> tasks;
    // The same selection is saved three times under different local roots, and each save has to
    // add a task of its own.
    for (const direction_case& c : {direction_case{SyncRemote, "remote"}, direction_case{SyncLocal, "local"},
                                    direction_case{SyncNone, "none"}}) {
        SCOPED_TRACE(c.word);
        // Two levels that do not exist yet, so save() has to create the missing parent as well.
        const QString root = QString::fromStdString(kestro_test::make_temp_dir(c.word)) + "/Kestrova/inner";
        // New spies in each round, so the counts start at 0.
        QSignalSpy saved(form->controller.get(), &FolderSelectionController::saved);
        QSignalSpy failed(form->controller.get(), &FolderSelectionController::saveFailed);
        form->controller->save(root, c.direction);
        EXPECT_EQ(saved.count(), 1);
        EXPECT_EQ(failed.count(), 0);
        EXPECT_TRUE(QFileInfo(root).isDir());

        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        // The new id is not known here, so the task is found by its local path, converted to
        // native separators as it is stored.
        auto task = std::find_if(config.tasks.begin(), config.tasks.end(), [&](const synctask& t) {
            return t.local_folder == QDir::toNativeSeparators(root).toStdString();
        });
        ASSERT_NE(task, config.tasks.end());
        tasks.insert(task->id);
        // The task itself hangs on the platform's root; which folders it takes is kept apart, in
        // the list read by getSyncFolders.
        EXPECT_EQ(task->remote_folder_Id, root_pseudo_folder_id);
        EXPECT_EQ(task->sync_mode, TwoWays);
        EXPECT_EQ(task->override_mode, NoOverride);
        QList<qint64> folders = db->getSyncFolders(task->id);
        std::sort(folders.begin(), folders.end());
        QList<qint64> expected{alpha, b1};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folders, expected);
        std::string priority;
        // Starts as true, so the check for false proves that getTaskSync wrote it. `found` below
        // starts as true for the same reason.
        bool already = true;
        db->getTaskSync(task->id, priority, already);
        EXPECT_EQ(priority, c.word);
        EXPECT_FALSE(already);
    }
    // A set, so three entries mean three different ids: no save reused the task of an earlier
    // round.
    EXPECT_EQ(tasks.size(), 3u);
    std::string mode;
    bool found = true;
    db->getProperty("disconnectmode", mode, found);
    EXPECT_FALSE(found);
}

TEST_F(SetupSelectionTest, AFailedWriteKeepsThePageWithAnErrorAndStoresNothing) {
    make_folder("Alpha", private_root);
    auto form = show_setup_form();
    QWidget* tree = form->controller->widget();
    ItemSelectionWidget* mine = wait_item(tree, private_root_name);
    mine->expand();
    box(wait_item(tree, "Alpha"))->click();
    settle();
    databasemanager::instance()->addProperty("disconnectmode", "true");
    // Counts the tasks as the configuration manager gives them. stored_tasks further down reads
    // the database, and after a failure both must be unchanged.
    auto tasks_now = [] {
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        return config.tasks.size();
    };
    const std::size_t before = tasks_now();
    QSignalSpy saved(form->controller.get(), &FolderSelectionController::saved);
    // These spies live through the whole test, so the failure count adds up: 1 for the folder, 2
    // for the database, 3 for the offline mode.
    QSignalSpy failed(form->controller.get(), &FolderSelectionController::saveFailed);
    auto* error = tree->findChild<QLabel*>("errorLbl");
    ASSERT_NE(error, nullptr);

    // The local folder cannot be made: a file stands where a parent folder should be.
    const std::string blocker = kestro_test::make_temp_dir("blocked") + "/file";
    // A directory cannot be created below a regular file, so making the local folder fails on any
    // platform.
    kestro_test::write_file(blocker, "x");
    form->controller->save(QString::fromStdString(blocker) + "/Kestrova", SyncNone);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(error->isHidden());
    EXPECT_TRUE(error->text().contains("Kestrova"));

    // config.db cannot be opened: the task is not stored.
    const QString config_db = QString::fromStdString(get_config_db_path());
    // The database file is moved aside and an empty directory takes its name, which cannot be
    // opened as a database. Both steps are undone before the checks, since these read the real
    // database again.
    ASSERT_TRUE(QFile::rename(config_db, config_db + ".away"));
    ASSERT_TRUE(QDir().mkdir(config_db));
    form->controller->save(QString::fromStdString(kestro_test::make_temp_dir("nodb")) + "/Kestrova", SyncNone);
    ASSERT_TRUE(QDir().rmdir(config_db));
    ASSERT_TRUE(QFile::rename(config_db + ".away", config_db));
    EXPECT_EQ(failed.count(), 2);
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(tasks_now(), before);
    std::string mode;
    // Starts as false, so the check for true proves that the property is still stored after two
    // failed saves.
    bool found = false;
    databasemanager::instance()->getProperty("disconnectmode", mode, found);
    EXPECT_TRUE(found);

    // The offline mode cannot be left: the next start would drop the new task and open the
    // setup again, so the task is taken back and the page says so.
    auto stored_tasks = [] {
        // getConfig() can give null, which counts as no tasks.
        const auto stored = databasemanager::instance()->getConfig();
        return stored ? stored->tasks.size() : std::size_t(0);
    };
    const std::size_t stored_before = stored_tasks();
    // The trigger aborts any deletion from the property table, while writes to other tables go
    // through. The task can thus be stored, and only leaving the offline mode fails.
    ASSERT_TRUE(setup_test::on_config_db(
        "CREATE TRIGGER keep_mode BEFORE DELETE ON property BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    form->controller->save(QString::fromStdString(kestro_test::make_temp_dir("kept")) + "/Kestrova", SyncNone);
    // Removed at once, because the last save of the test has to delete the property.
    ASSERT_TRUE(setup_test::on_config_db("DROP TRIGGER keep_mode;"));
    EXPECT_EQ(failed.count(), 3);
    EXPECT_EQ(saved.count(), 0);
    EXPECT_FALSE(error->isHidden());
    // The general message here, whereas the failure to make the folder names its path.
    EXPECT_EQ(error->text(), gui_text("WIZZARD_FOLDERS_SAVE_ERROR"));
    EXPECT_EQ(stored_tasks(), stored_before);
    EXPECT_EQ(tasks_now(), before);

    // A later save that works clears the message.
    form->controller->save(QString::fromStdString(kestro_test::make_temp_dir("works")) + "/Kestrova", SyncNone);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_TRUE(error->isHidden());
}

// A task whose cached remote tree says: A fully synchronised (with A1), B partly (its files
// not, its subfolders B1 and B2 fully), C present without its content.
class TaskSelectionTest : public SetupSelectionTest {
protected:
    void SetUp() override {
        // First the base: it sets up the login and the configuration that the tasks below are
        // added to.
        SetupSelectionTest::SetUp();
        // A task left by an earlier test has the same remote folder, which the new task's id is
        // looked up by.
        serverconfig configured;
        configurationmanager::instance()->get_config(&configured);
        // Walks a copy of the configuration, so removing tasks does not disturb the loop. It also
        // leaves the new task as the only one, which the settings page test relies on.
        for (const synctask& left : configured.tasks) configurationmanager::instance()->remove_task(left.id);
        task = configurationmanager::instance()->add_task(kestro_test::make_temp_dir("task"), root_pseudo_folder_id,
                                                          TwoWays, NoOverride);
        ASSERT_GT(task, 0);
        auto root = std::make_unique<FolderInfo>();
        root->id = root_pseudo_folder_id;
        // In these values 7 is a folder synchronised whole, 3 the same without its own files, and
        // 1 a folder that is merely present.
        root->sync_type = 3;
        add(root.get(), 501, "A", 7);
        // folders.back() is the folder added last at the top level, so the order of these calls
        // gives the nesting: 502 goes under 501, then 504 and 505 under 503.
        add(root->folders.back(), 502, "A1", 7);
        add(root.get(), 503, "B", 3);
        add(root->folders.back(), 504, "B1", 7);
        add(root->folders.back(), 505, "B2", 7);
        add(root.get(), 506, "C", 1);
        ASSERT_TRUE(databasemanager::instance()->addFolder(root.get(), task, false, true, true));
    }
    // Links the two in both directions, by pointer and by id, and appends, so that the new folder
    // is the parent's folders.back().
    static void add(FolderInfo* parent, std::int64_t id, const char* name, int sync_type) {
        auto* folder = new FolderInfo();
        folder->id = id;
        folder->name = name;
        folder->parent = parent;
        folder->parent_id = parent->id;
        folder->sync_type = sync_type;
        parent->folders.push_back(folder);
    }

    // Opens the selection of the task, lets `choose` click, then validates.
    void change_selection(const std::function<void(QWidget*)>& choose) {
        // A new controller on each call, so the selection starts from what the database holds,
        // including changes queued by earlier calls.
        FolderSelectionController controller(task);
        QWidget* tree = controller.widget();
        QSignalSpy saved(&controller, &FolderSelectionController::saved);
        tree->show();
        // C's item is the sign that the cached tree has been put in the widget; find_item can then
        // be used without waiting.
        wait_item(tree, "C");
        choose(tree);
        // The state changes of the clicks are delivered through the event loop; they have to
        // arrive before the choice is validated.
        settle();
        tree->findChild<QPushButton*>("selectBtn")->click();
        // With an existing task the button saves directly: save() is not called here, unlike for a
        // new task.
        EXPECT_EQ(saved.count(), 1);
        // The controller was given no page, so the widget has no owner to delete it and the test
        // does so.
        delete tree;
    }

    // Indexed by target folder: if a folder had two changes, the later one in the list would be
    // kept. The test bodies use this to see which folders are touched.
    std::map<std::int64_t, int> stored_changes() {
        QList<SyncChange> changes;
        databasemanager::instance()->getSyncChanges(task, changes);
        std::map<std::int64_t, int> by_target;
        for (const SyncChange& change : changes) {
            EXPECT_EQ(change.task_id, task);
            by_target[change.target_id] = change.type;
        }
        return by_target;
    }

    int task = 0;
};

TEST_F(TaskSelectionTest, TheCachedTreeShowsTheStoredChoiceWithoutAsking) {
    api_test::clear_requests(*emulator);
    FolderSelectionController controller(task);
    QWidget* tree = controller.widget();
    tree->show();
    ItemSelectionWidget* b = wait_item(tree, "B");
    settle();
    EXPECT_EQ(box(wait_item(tree, "A"))->checkState(), Qt::Checked);
    EXPECT_EQ(box(wait_item(tree, "A1"))->checkState(), Qt::Checked);
    // Partly checked although B1 and B2 are both checked, because B's own files are not
    // synchronised.
    EXPECT_EQ(box(b)->checkState(), Qt::PartiallyChecked);
    EXPECT_TRUE(b->isExpanded());
    EXPECT_EQ(box(wait_item(tree, "B1"))->checkState(), Qt::Checked);
    EXPECT_EQ(box(wait_item(tree, "C"))->checkState(), Qt::Unchecked);
    EXPECT_TRUE(tree->findChild<QPushButton*>("selectBtn")->isEnabled());
    EXPECT_EQ(listing_requests(*emulator), 0);
    delete tree;
}

TEST_F(TaskSelectionTest, ChangedFoldersBecomeChangesAndQueuedChangesOfOthersStay) {
    // Lives through the three selections, so the log lines of all of them can be searched and
    // counted.
    kestro_test::log_capture log(loglevel::debug);
    auto targets = [this] {
        std::set<std::int64_t> ids;
        for (const auto& [id, type] : stored_changes()) ids.insert(id);
        return ids;
    };
    // Unchecking a fully synchronised folder: its removal, within its own subtree only.
    change_selection([](QWidget* tree) { box(find_item(tree, "A"))->click(); });
    std::map<std::int64_t, int> changes = stored_changes();
    ASSERT_EQ(changes.count(501), 1u);
    // None of the three add bits is set, which is how a removal is recognised here.
    EXPECT_EQ(changes[501] & (add_s | add_d | add_f), 0);
    // A1 may have a removal of its own or be covered by A's; both are accepted. What was actually
    // stored is kept in `removal` and has to survive the next selection.
    for (std::int64_t id : targets()) EXPECT_TRUE(id == 501 || id == 502) << id;
    EXPECT_NE(log.text().find("Selection dossier synchro : suppression 'A' id:501"), std::string::npos);
    const std::set<std::int64_t> removal = targets();

    // Checking another folder later: its change is added, and A's queued removal stays.
    change_selection([](QWidget* tree) { box(find_item(tree, "C"))->click(); });
    changes = stored_changes();
    std::set<std::int64_t> expected = removal;
    // Exactly the earlier targets plus C: nothing lost and nothing else touched.
    expected.insert(506);
    EXPECT_EQ(targets(), expected);
    ASSERT_EQ(changes.count(506), 1u);
    EXPECT_NE(changes[506] & add_f, 0);
    EXPECT_EQ(changes[501] & (add_s | add_d | add_f), 0);
    const std::string text = log.text();
    const std::string added = "Selection dossier synchro : ajout 'C' id:506";
    const auto first = text.find(added);
    EXPECT_NE(first, std::string::npos);
    // Searching on from just after the first hit shows that the addition is logged once. If there
    // were no hit, npos + 1 wraps to 0 and the search finds nothing either.
    EXPECT_EQ(text.find(added, first + 1), std::string::npos);

    // Checking A again replaces its queued removal; C's queued addition stays.
    change_selection([](QWidget* tree) { box(find_item(tree, "A"))->click(); });
    // A opens unchecked because of its queued removal, so the click checks it and the new change
    // takes the place of the old one under the same id.
    changes = stored_changes();
    ASSERT_EQ(changes.count(501), 1u);
    EXPECT_NE(changes[501] & add_f, 0);
    EXPECT_EQ(changes.count(506), 1u);
    for (std::int64_t id : targets()) EXPECT_TRUE(id == 501 || id == 502 || id == 506) << id;
}

// Unticking or ticking a subfolder changes that subfolder only: the folders above it keep their
// own files as they were (A's synchronised, B's not), and the selection opened again shows the
// exception as a partly checked folder, not as a folder synchronised whole.
TEST_F(TaskSelectionTest, ASubfolderTickedOrUntickedLeavesTheFilesOfTheFoldersAboveIt) {
    // parent_bits are the sync types given to A and B in SetUp, which must come out unchanged.
    const struct {
        const char* clicked;
        std::int64_t clicked_id;
        const char* parent;
        std::int64_t parent_id;
        int parent_bits;
    } cases[] = {
        {"A1", 502, "A", 501, 7},
        {"B2", 505, "B", 503, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clicked);
        change_selection([&](QWidget* tree) {
            box(find_item(tree, c.clicked))->click();
            // A fatal assertion in a lambda leaves only the lambda; the rest of change_selection
            // still runs.
            ASSERT_EQ(box(find_item(tree, c.parent))->checkState(), Qt::PartiallyChecked);
        });
        const std::map<std::int64_t, int> changes = stored_changes();
        EXPECT_EQ(changes.count(c.parent_id), 0u) << "no change of the folder above";
        ASSERT_EQ(changes.count(c.clicked_id), 1u);
        EXPECT_EQ(changes.at(c.clicked_id) & (add_s | add_d | add_f), 0);
        // The mask keeps the three low bits, the ones SetUp uses; others are not compared.
        EXPECT_EQ(databasemanager::instance()->getFolderSyncType(task, static_cast<qint64>(c.parent_id)) & 7,
                  c.parent_bits);

        // A second controller on the same task shows what a user finds on opening the selection
        // again.
        FolderSelectionController again(task);
        QWidget* tree = again.widget();
        tree->show();
        wait_item(tree, "C");
        settle();
        EXPECT_EQ(box(find_item(tree, c.parent))->checkState(), Qt::PartiallyChecked);
        EXPECT_EQ(box(find_item(tree, c.clicked))->checkState(), Qt::Unchecked);
        delete tree;
    }
    // Ticked again, A1 comes back whole and A stays as it is.
    change_selection([](QWidget* tree) { box(find_item(tree, "A1"))->click(); });
    const std::map<std::int64_t, int> changes = stored_changes();
    EXPECT_EQ(changes.count(501), 0u);
    ASSERT_EQ(changes.count(502), 1u);
    EXPECT_NE(changes.at(502) & add_f, 0);
}

TEST_F(TaskSelectionTest, AChangeBelowAChangedFolderIsSuperseded) {
    // B1 queued for removal, then all of B checked: B's change covers B1.
    change_selection([](QWidget* tree) { box(find_item(tree, "B1"))->click(); });
    // Makes sure the removal of B1 was queued, otherwise its absence at the end would prove
    // nothing.
    EXPECT_EQ(stored_changes().count(504), 1u);
    change_selection([](QWidget* tree) {
        ItemSelectionWidget* b = find_item(tree, "B");
        ASSERT_EQ(box(b)->checkState(), Qt::PartiallyChecked);
        // A click on a partly checked box checks it whole.
        box(b)->click();
        ASSERT_EQ(box(b)->checkState(), Qt::Checked);
    });
    const std::map<std::int64_t, int> changes = stored_changes();
    EXPECT_EQ(changes.count(504), 0u);
    ASSERT_EQ(changes.count(503), 1u);
    EXPECT_NE(changes.at(503) & add_f, 0);
}

// A task of one remote folder that has not synchronised yet has no tree to choose in: the
// platform's root is not offered, since a choice there would not be this task's.
TEST_F(SetupSelectionTest, AOneFolderTaskWithoutItsTreeOffersNothing) {
    // The task is bound to the private root and no tree is stored for it with addFolder.
    const int folder_task = configurationmanager::instance()->add_task(kestro_test::make_temp_dir("one"),
                                                                       private_root, TwoWays, NoOverride);
    ASSERT_GT(folder_task, 0);
    api_test::clear_requests(*emulator);
    FolderSelectionController controller(folder_task);
    QWidget* tree = controller.widget();
    tree->show();
    // Nothing is expected to appear, so there is no item to wait for.
    settle();
    EXPECT_EQ(listing_requests(*emulator), 0);
    EXPECT_EQ(find_item(tree, private_root_name), nullptr);
    EXPECT_FALSE(tree->findChild<QPushButton*>("selectBtn")->isEnabled());
    delete tree;
}

TEST_F(TaskSelectionTest, TheSettingsPageOpensTheSelectionOfItsTaskAndCancelClosesIt) {
    install_folder_selection_services();
    serverconfig working;
    configurationmanager::instance()->get_config(&working);
    ASSERT_FALSE(working.tasks.empty());
    // Holds because SetUp removed the tasks of earlier tests.
    ASSERT_EQ(working.tasks.front().id, task);
    // Declared before the page, so it outlives the page that was given it.
    QWidget owner;
    FolderSettingController page(&working, &owner);
    auto* configure = page.widget()->findChild<QPushButton*>("configBtn");
    ASSERT_NE(configure, nullptr);
    ASSERT_TRUE(configure->isEnabled());
    configure->click();
    // Becomes null by itself when the widget is destroyed, which is how the test sees the dialog
    // go.
    QPointer<QWidget> tree;
    // The dialog is not handed to the test, so it is looked for among the visible top-level
    // windows.
    ASSERT_TRUE(pump_until([&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* found = window->findChild<TreeSelectionWidget*>())
                if (window->isVisible()) tree = found;
        return !tree.isNull();
    }));
    EXPECT_TRUE(tree->window()->isModal());
    ItemSelectionWidget* a = wait_item(tree.data(), "A");
    EXPECT_EQ(box(a)->checkState(), Qt::Checked);
    tree->findChild<QPushButton*>("cancelBtn")->click();
    ASSERT_TRUE(pump_until([&] {
        // Deferred deletions normally wait for a running event loop, and the test has none of its
        // own, so they are sent explicitly.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return tree.isNull();
    }));
}

}  // namespace
