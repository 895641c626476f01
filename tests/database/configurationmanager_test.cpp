/*
 * Exercises the configuration holder together with the real database files, links folder and
 * folder rights, while the registration helper is replaced by a double. The holder keeps one
 * record in memory, loaded when its instance is created, and hands out copies. Setters change that
 * record, and save writes it out. Destroying the holder and the database manager stands for a
 * program restart, because the next access loads from disk again. The tests follow a record
 * through sign-in, task changes, damaged or locked files, and concurrent readers and writers.
 */
#include "api/model/remoteevententity.h"
#include "core/seam.h"
#include "core/sync_configuration.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/database_services.h"
#include "database/databasemanager.h"
#include "database/db_test_support.h"
#include "filesystem/application_folders.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/ntfs_rights.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "platform/clock.h"
#include "platform/fs_ops.h"
#include "support/doubles/db2_doubles.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

namespace fs = std::filesystem;

namespace {

int links_count() {
    const std::string links = genericfilesystem::get_links_folder();
    // The folder may not exist yet, and a directory iterator on a missing path would throw.
    if (!fs::exists(links))
        return 0;
    return static_cast<int>(std::distance(fs::directory_iterator(links), fs::directory_iterator()));
}

// Both the holder and the database manager are process-wide instances, so a test that did not drop
// them would hand its record and open files to the next one.
class HolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load();
        db2_doubles::install();
        // The instances go before the files are deleted, so no old connection or cached record
        // outlives its database. Removing a path that does not exist is not an error.
        configurationmanager::destroy_instance();
        databasemanager::destroy_instance();
        for (const std::string& path :
             {get_config_db_path(), get_folderscache_db_path(), get_statescache_db_path()})
            fs::remove_all(path);
    }
    void TearDown() override {
        configurationmanager::destroy_instance();
        databasemanager::destroy_instance();
    }

    // The instance is looked up on every call, since tests destroy it midway and a stored pointer
    // would dangle.
    configurationmanager* holder() { return configurationmanager::instance(); }
    // The result is a snapshot: later changes in the holder do not show in it, so tests call this
    // again after each step.
    serverconfig copy() {
        serverconfig config;
        holder()->get_config(&config);
        return config;
    }
    // A complete account, saved.
    void sign_in(const std::string& user = "alice") {
        // A failed assertion here only leaves this helper; the calling test goes on.
        proxyconfig proxy;
        holder()->set_login_settings("files.example", 443, true, "acc-1", user, "at", "rt", false,
                                     "/tmp/log.txt", proxy, false, true);
        ASSERT_TRUE(holder()->save());
    }
    std::string task_folder(const std::string& name) {
        const std::string folder = kestro_test::make_temp_dir(name);
        return folder;
    }
    // A connection of its own sees what has been committed to the file, not what the holder has in
    // memory. That is how the tests tell a saved change from an unsaved one.
    std::string config_value(const std::string& sql) {
        return dbtest::value(dbtest::connection(get_config_db_path()), sql);
    }
};

}  // namespace

TEST_F(HolderTest, AnEmptyConfigurationGivesADefaultRecord) {
    EXPECT_TRUE(holder()->is_default_config());
    EXPECT_EQ(copy().apiHost, "");
    EXPECT_EQ(copy().port, 443);
}

TEST_F(HolderTest, AStoredConfigurationLoadsAndUnsavedChangesGoOnReload) {
    sign_in("");
    configurationmanager::destroy_instance();
    {
        // The capture must be open before the first access, because the line about the empty user
        // name is logged while the record loads.
        dbtest::log_capture log;
        EXPECT_FALSE(holder()->is_default_config());
        EXPECT_NE(log.text().find("[DBG] Nom d'utilisateur non renseigne."), std::string::npos);
    }
    // The new name lives in memory alone, so the reload brings back the stored empty one.
    holder()->set_username("bob");
    EXPECT_EQ(copy().username, "bob");
    holder()->reload();
    EXPECT_EQ(copy().username, "");
    EXPECT_EQ(copy().apiHost, "files.example");
    EXPECT_EQ(copy().access_token, "at");
}

TEST_F(HolderTest, AnUnreadableConfigurationIsSetAsideAndANewLoginCanBeSaved) {
    const std::string config = get_config_db_path();
    for (const dbtest::broken_form& form : dbtest::broken_forms()) {
        SCOPED_TRACE(form.name);
        // SetUp and TearDown are called by hand so that each kind of damage starts from new files
        // and new instances.
        SetUp();
        sign_in("alice");
        holder()->add_task(task_folder("sync"), 77, TwoWays, NoOverride);
        // Both instances are closed before the file is damaged, so the next start has to read the
        // broken bytes from disk.
        configurationmanager::destroy_instance();
        databasemanager::destroy_instance();
        form.make(config);
        const std::string bytes = dbtest::read_file(config);
        // A fixed clock makes the backup name predictable: 10:30:00 on 1 May 2024 gives the suffix
        // .2024-05-01_10-30-00.bak.
        plat::set_fake_now(QDateTime(QDate(2024, 5, 1), QTime(10, 30, 0)));
        const std::string aside = config + ".2024-05-01_10-30-00.bak";
        // Messages left from earlier steps are taken out here, so the count of 1 below covers the
        // loading alone.
        msgdispatch::instance()->fetch_group(GUI_MSGS);

        dbtest::log_capture log;
        // This first access loads the file, and it is the step that moves the damaged one aside
        // and falls back to defaults.
        EXPECT_TRUE(holder()->is_default_config());
        // The old bytes are kept; the user is told, in the log and in the window.
        EXPECT_EQ(dbtest::read_file(aside), bytes);
        const std::string told =
            "La configuration était illisible et a dû être réinitialisée. L'ancien fichier est "
            "conservé sous \"" + aside + "\".";
        EXPECT_NE(log.text().find("[ERROR] : " + told), std::string::npos) << log.text();
        const auto shown = msgdispatch::instance()->fetch_group(GUI_MSGS);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->get<std::string>(GUI_MSG_MESSAGE), told);
        EXPECT_EQ(shown[0]->get<guilogging::guilogging>(GUI_MSG_TYPE), guilogging::error);

        // A new sign-in is saved and read back by the next start.
        sign_in("bob");
        configurationmanager::destroy_instance();
        databasemanager::destroy_instance();
        EXPECT_FALSE(holder()->is_default_config());
        EXPECT_EQ(copy().username, "bob");
        EXPECT_EQ(copy().access_token, "at");
        TearDown();
        // SetUp does not know the backup, and the next turn uses the same clock and so the same
        // name. The journal may not exist, which remove accepts.
        fs::remove(aside);
        fs::remove(aside + "-journal");
    }
}

TEST_F(HolderTest, AddingAndRemovingATaskWithEverySideEffect) {
    sign_in();
    const std::string folder = task_folder("sync");
    const int links_before = links_count();

    // The value is 34359738371; cut to 32 bits it would be 3, so a narrow field on the way shows
    // up below.
    const std::int64_t root = (std::int64_t{1} << 35) + 3;
    const int id = holder()->add_task(folder, root, OneWayFromServer, OverrideRemote);
    ASSERT_GT(id, 0);
    const serverconfig after_add = copy();
    ASSERT_EQ(after_add.tasks.size(), 1u);
    EXPECT_EQ(after_add.tasks[0].id, id);
    EXPECT_EQ(after_add.tasks[0].remote_folder_Id, root);
    EXPECT_EQ(after_add.tasks[0].sync_mode, OneWayFromServer);
    EXPECT_EQ(after_add.tasks[0].override_mode, OverrideRemote);
    EXPECT_FALSE(fs::exists(folder + "/desktop.ini")) << "the folder's icon is no file in it";
    EXPECT_EQ(links_count(), links_before + 1);

    // What the task left in the databases and on the folder.
    databasemanager* db = databasemanager::instance();
    // Rows are planted in the three databases and the folder's rights are taken away, so that the
    // removal has something to clean up in each place.
    db->addSyncDir(folder);
    FolderInfo top;
    top.id = root;
    top.name = "top";
    ASSERT_TRUE(db->addFolder(&top, id, false, false, false));
    RemoteEventEntity event;
    event.eventId = 12;
    event.taskId = id;
    ASSERT_TRUE(db->addEventNumber(event, true));
    ASSERT_TRUE(db->addTaskSync(id, "none", true));
    kestro::ntfs::set_rights(folder, false, false, false);
    // Starting from true proves that the false checked below was really read from the folder.
    bool w = true, m = true, d = true;
    kestro::ntfs::get_rights(folder, w, m, d);
    ASSERT_FALSE(w);

    // An unknown id gives false and leaves the existing task in the list.
    EXPECT_FALSE(holder()->remove_task(id + 100));  // no such task: still written back
    EXPECT_EQ(copy().tasks.size(), 1u);

    std::string log;
    {
        dbtest::log_capture capture;
        EXPECT_TRUE(holder()->remove_task(id));
        log = capture.text();
    }
    EXPECT_NE(log.find("Réinitialisation des droits de la tâche de synchronisation " +
                       std::to_string(id)),
              std::string::npos);
    EXPECT_FALSE(fs::exists(folder + "/desktop.ini"));
    EXPECT_EQ(links_count(), links_before);
    // The rights taken away above must all be back, or the user would be left with a folder that
    // cannot be changed.
    kestro::ntfs::get_rights(folder, w, m, d);
    EXPECT_TRUE(w && m && d);
    // The synchronised folder, the remote folder cache and the configuration live in separate
    // files, so each one is opened and checked by itself.
    EXPECT_EQ(dbtest::value(dbtest::connection(get_statescache_db_path()),
                            "SELECT COUNT(*) FROM syncdir"),
              "0");
    EXPECT_EQ(dbtest::value(dbtest::connection(get_folderscache_db_path()),
                            "SELECT COUNT(*) FROM RemoteFolders"),
              "0");
    EXPECT_EQ(config_value("SELECT COUNT(*) FROM task"), "0");
    EXPECT_EQ(config_value("SELECT COUNT(*) FROM eventnumber"), "0");
    EXPECT_EQ(config_value("SELECT COUNT(*) FROM tasksync"), "1");  // the callers' business
    // The account outlives its last task.
    EXPECT_TRUE(copy().tasks.empty());
    EXPECT_EQ(copy().username, "alice");
    configurationmanager::destroy_instance();  // the next start still finds the account
    EXPECT_FALSE(holder()->is_default_config());
    EXPECT_EQ(copy().username, "alice");
}

TEST_F(HolderTest, RemovingAllTasksReturnsToDefaults) {
    sign_in();
    holder()->add_task(task_folder("a"), 501, TwoWays, NoOverride);
    holder()->add_task(task_folder("b"), 502, TwoWays, NoOverride);
    ASSERT_EQ(copy().tasks.size(), 2u);
    // This goes further than removing the tasks one by one: the account is dropped too, and the
    // host reads back as empty. Removing the last task with remove_task keeps the account.
    holder()->remove_all_tasks();
    EXPECT_TRUE(copy().tasks.empty());
    EXPECT_EQ(copy().apiHost, "");
    EXPECT_TRUE(holder()->is_default_config());
    EXPECT_EQ(config_value("SELECT COUNT(*) FROM task"), "0");
}

TEST_F(HolderTest, HelperRegistrationFollowsTheFlagAndMayReadTheConfiguration) {
    sign_in();
    // The flag already has this value after sign_in, so no registration call may follow.
    holder()->set_helper(true, true);  // already on
    EXPECT_TRUE(db2_doubles::helper_calls().empty());

    // The registration reads the configuration on the same thread.
    db2_doubles::on_helper_call([] {
        // Reading the configuration from inside the callback would block if the holder kept its
        // lock during the registration call.
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
    });
    // A deadlock here would leave the call waiting for ever.
    auto off = std::async(std::launch::async, [this] { holder()->set_helper(false, true); });
    off.get();
    EXPECT_FALSE(copy().helper);
    holder()->set_helper(true, true);
    // With false as second argument the flag changes but nothing is registered or unregistered.
    // The four calls in this test therefore give two entries: none for on to on, unregister,
    // register, and none for this one.
    holder()->set_helper(false, false);
    EXPECT_EQ(db2_doubles::helper_calls(), (std::vector<std::string>{"unregister", "register"}));
    EXPECT_FALSE(copy().helper);
}

TEST_F(HolderTest, SettersChangeOnlyTheHeldRecordUntilSaved) {
    sign_in();
    // The task is added before the setters run because adding writes to the database, and the
    // check for an unsaved limit below needs the file to be older than the change.
    const int id = holder()->add_task(task_folder("w"), 601, TwoWays, NoOverride);
    holder()->set_bandwidth_limits(true, 120.5, false, 0);
    holder()->set_task_filewatcher_type(id, Poller);
    // No task has this id, so the call must not disturb the Poller set on the line before.
    holder()->set_task_filewatcher_type(id + 1, Native);
    lansyncconfig lan;
    lan.lansyncport = 31000;
    holder()->set_lan_sync_settings(lan);
    holder()->set_os_trash(true);
    const serverconfig changed = copy();
    EXPECT_TRUE(changed.limitUpload);
    // 120.5 is exact in binary, so comparing the number and its stored text directly is sound.
    EXPECT_EQ(changed.maxUpload, 120.5);
    EXPECT_EQ(changed.tasks[0].filewatchertype, Poller);
    EXPECT_EQ(changed.lansync.lansyncport, 31000);
    EXPECT_EQ(config_value("SELECT maxUpload FROM settings"), "");
    EXPECT_TRUE(holder()->save());
    EXPECT_EQ(config_value("SELECT maxUpload FROM settings"), "120.5");
    EXPECT_EQ(config_value("SELECT filewatchertype FROM task"), "Poller");
}

TEST_F(HolderTest, PendingEventsResumeFromTheLastDoneEvent) {
    // One stored event number: its id and whether it has been handled.
    struct row {
        std::int64_t id;
        bool done;
    };
    // The base is the event to resume after, and the list holds the events to process from there.
    struct table_case {
        std::vector<row> rows;
        std::uint64_t base;
        std::vector<std::uint64_t> list;
        std::vector<std::string> left;  // event ids still stored
    };
    // In the first case 12 is the first event not done, so the base is 11 and the list runs from
    // 12 on, including 13 although it is done. Row 10 lies below the base and is dropped, while 11
    // stays. In the second case the base is 12 - 1 = 11 even though no such row exists. When
    // everything is done, as in the last case, the base is the highest id, 8, and the list is
    // empty.
    const table_case cases[] = {
        {{{10, true}, {11, true}, {12, false}, {13, true}, {14, false}},
         11, {12, 13, 14}, {"11", "12", "13", "14"}},
        {{{12, false}, {13, false}}, 11, {12, 13}, {"12", "13"}},
        // The first pending event has id 1: nothing may be dropped.
        {{{1, false}, {5, false}}, 0, {1, 5}, {"1", "5"}},
        {{{1, false}, {2, true}, {3, false}}, 0, {1, 2, 3}, {"1", "2", "3"}},
        {{{7, true}, {8, true}}, 8, {}, {"8"}},
    };
    databasemanager* db = databasemanager::instance();
    for (const table_case& c : cases) {
        // Rows kept by the case before would shift the base of this one.
        db->deleteAllEventNumbers();
        for (const row& r : c.rows) {
            RemoteEventEntity e;
            e.eventId = r.id;
            e.taskId = 3;
            e.done = r.done;
            db->addEventNumber(e, true);
        }
        // Besides returning the list, the call deletes the rows below the base, which is why the
        // table is read again afterwards.
        auto pending = holder()->get_pending_events(3);
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->base_event_id, c.base);
        EXPECT_EQ(pending->event_ids, c.list);
        std::vector<std::string> left;
        // The sort is numeric because as text "10" would come before "9".
        for (const auto& r : dbtest::rows(dbtest::connection(get_config_db_path()),
                                          "SELECT eventid FROM eventnumber ORDER BY "
                                          "CAST(eventid AS NUMERIC)"))
            left.push_back(r[0]);
        EXPECT_EQ(left, c.left);
    }
    // The one row left is event 8 from the last case.
    EXPECT_EQ(holder()->get_event_numbers(3).size(), 1);
    EXPECT_TRUE(holder()->delete_event_numbers(3));
    EXPECT_TRUE(holder()->get_event_numbers(3).isEmpty());
}

TEST_F(HolderTest, ReadersNeverSeeATornRecordWhileTheConfigurationIsRewritten) {
    proxyconfig start_proxy;
    // The first record already follows the acc-/user- pattern, so a reader that runs before the
    // writer's first turn finds a matching pair.
    holder()->set_login_settings("files.example", 443, true, "acc-start", "user-start", "at", "rt",
                                 false, "/tmp/log.txt", start_proxy, false, true);
    ASSERT_TRUE(holder()->save());
    const std::string folder = task_folder("busy");
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    std::vector<std::future<void>> readers;
    for (int r = 0; r < 8; ++r) {
        // The readers use the counters and the stop flag by reference, so they must have finished
        // before this function returns.
        readers.push_back(std::async(std::launch::async, [&] {
            while (!stop) {
                serverconfig config;
                configurationmanager::instance()->get_config(&config);
                // Every write keeps the user name and the account id in step.
                const std::string suffix = config.username.substr(config.username.find('-') + 1);
                if (config.accountid != "acc-" + suffix)
                    ++torn;
                ++reads;
            }
        }));
    }
    auto writer = std::async(std::launch::async, [&] {
        proxyconfig proxy;
        for (int i = 0; i < 25; ++i) {
            const std::string n = std::to_string(i);
            holder()->set_login_settings("files.example", 443, true, "acc-" + n, "user-" + n,
                                         "at", "rt", false, "/tmp/log.txt", proxy, false, true);
            holder()->save();
            // Turns 0, 5, 10, 15 and 20 also add and remove a task, mixing changes to the task
            // list with the login changes.
            if (i % 5 == 0) {
                const int id = holder()->add_task(folder, 700 + i, TwoWays, NoOverride);
                holder()->remove_task(id);
            }
        }
    });
    writer.get();  // a deadlock would leave it waiting for ever
    // The flag is set after the writer has ended, so the readers run through all 25 rewrites.
    stop = true;
    for (auto& reader : readers)
        reader.get();
    EXPECT_EQ(torn, 0);
    // Without at least one read, the zero above would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(copy().username, "user-24");
}

TEST_F(HolderTest, AUsersDesktopIniInTheFolderOutlivesTheTask) {
    sign_in();
    const std::string folder = task_folder("customised");
    const std::string users_own = "[.ShellClassInfo]\r\nIconResource=mine.ico,0\r\n";
    // The file is there before the task is added, so both adding and removing get a chance to
    // overwrite or delete it.
    kestro_test::write_file(folder + "/desktop.ini", users_own);
    const int id = holder()->add_task(folder, 801, TwoWays, NoOverride);
    ASSERT_GT(id, 0);
    EXPECT_EQ(kestro_test::read_file(folder + "/desktop.ini"), users_own);
    std::string log;
    {
        dbtest::log_capture capture;
        EXPECT_TRUE(holder()->remove_task(id));
        log = capture.text();
    }
    // The rights are still reset on removal; it is just the user's own file that is left alone.
    EXPECT_NE(log.find("Réinitialisation des droits"), std::string::npos);
    EXPECT_EQ(kestro_test::read_file(folder + "/desktop.ini"), users_own);
    EXPECT_TRUE(copy().tasks.empty());
    EXPECT_EQ(config_value("SELECT COUNT(*) FROM task"), "0");
}

TEST_F(HolderTest, TheCoreReadsTheCurrentSettingsAndTasksThroughItsSeam) {
    // The seam has to be empty at this point, which shows that the installation below is what
    // fills it.
    EXPECT_EQ(seam<sync_configuration>::get(), nullptr);
    install_database_services();
    // The reader is fetched before anyone signs in and is kept to the end, so the later checks
    // show that it follows the holder and does not hold a copy from this moment.
    const auto reader = seam<sync_configuration>::get();
    ASSERT_NE(reader, nullptr);

    sign_in();
    const std::string first = task_folder("first");
    const std::string second = task_folder("second");
    const int a = holder()->add_task(first, 501, TwoWays, NoOverride);
    // The remote id is 17179869185, which does not fit in 32 bits.
    const int b = holder()->add_task(second, (std::int64_t{1} << 34) + 1, OneWayFromClient, NoOverride);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);

    EXPECT_EQ(reader->base_url(), copy().get_base_url());
    const auto tasks = reader->sync_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].id, a);
    // The folder is compared with the holder's copy and not with the path passed in, so the check
    // does not depend on the form in which paths are kept.
    EXPECT_EQ(tasks[0].local_folder, copy().tasks[0].local_folder);
    EXPECT_EQ(tasks[1].id, b);
    EXPECT_EQ(tasks[1].local_folder, copy().tasks[1].local_folder);

    // The same reader must report the shorter list without being fetched again.
    holder()->remove_task(a);
    ASSERT_EQ(reader->sync_tasks().size(), 1u);
    EXPECT_EQ(reader->sync_tasks()[0].id, b);
}

TEST_F(HolderTest, ARecordThatCouldNotBeReadIsNeverReplacedByDefaults) {
    sign_in("alice");
    holder()->add_task(task_folder("kept"), 77, TwoWays, NoOverride);
    // Dropping both instances forces the next access to read the file, which by then is locked.
    configurationmanager::destroy_instance();
    databasemanager::destroy_instance();

    // Another process holds the file while the holder reads it: the read fails (it is not
    // "nothing stored"), so the holder runs on defaults but must not write them back.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(get_config_db_path().c_str(), &other), SQLITE_OK);
    dbtest::run(other, "BEGIN EXCLUSIVE");
    {
        dbtest::log_capture log;
        EXPECT_TRUE(holder()->is_default_config());
        holder()->set_login_settings("elsewhere.example", 443, true, "acc-2", "mallory", "x", "y", false, "",
                                     proxyconfig(), false, true);
        // Saving is refused even though a complete login was just set in memory, because writing
        // it would replace an account that exists but could not be read. A damaged file, by
        // contrast, is set aside and a new login can be saved.
        EXPECT_FALSE(holder()->save());
        // An id of 0 tells the caller that the task was not added.
        EXPECT_EQ(holder()->add_task(task_folder("lost"), 78, TwoWays, NoOverride), 0);
        EXPECT_NE(log.text().find("[CFG] Configuration enregistree illisible"), std::string::npos);
    }
    dbtest::run(other, "ROLLBACK");
    sqlite3_close(other);

    // The holder still has the refused login in memory, so it is dropped and the file, now
    // unlocked, is read again.
    configurationmanager::destroy_instance();
    databasemanager::destroy_instance();
    EXPECT_FALSE(holder()->is_default_config());
    EXPECT_EQ(copy().username, "alice");
    EXPECT_EQ(copy().access_token, "at");
    ASSERT_EQ(copy().tasks.size(), 1u);
    EXPECT_EQ(copy().tasks[0].remote_folder_Id, 77);
}
