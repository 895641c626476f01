#include "api/model/remoteevententity.h"
#include "core/translations.h"
#include "database/configdb_schema.h"
#include "database/configdb_version.h"
#include "database/databasemanager.h"
#include "database/db_test_support.h"
#include "database/dbupdater.h"
#include "database/folderscache.h"
#include "database/statescache.h"
#include "filesystem/application_folders.h"
#include "platform/clock.h"
#include "support/doubles/fs_doubles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <map>

namespace fs = std::filesystem;

namespace {

struct files {
    std::string config = get_config_db_path();
    std::string folders = get_folderscache_db_path();
    std::string states = get_statescache_db_path();
};

std::string version_of(const std::string& config) {
    dbtest::connection db(config);
    int major = 0, minor = 0, debug = 0;
    if (!configdb::read_version(db, major, minor, debug))
        return "unreadable";
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(debug);
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load();
        databasemanager::destroy_instance();
        for (const std::string& path : {f.config, f.folders, f.states})
            fs::remove_all(path);
        // Files set aside by an earlier start.
        for (const auto& entry : fs::directory_iterator(fs::path(f.config).parent_path()))
            if (entry.path().string().find(".bak") != std::string::npos)
                fs::remove(entry.path());
    }
    void TearDown() override { databasemanager::destroy_instance(); }

    // Three current files with a mark in each.
    void make_current() {
        ASSERT_TRUE(configdb::create_schema(f.config));
        ASSERT_TRUE(folderscache::create_schema(f.folders));
        ASSERT_TRUE(statescache::create_schema(f.states));
        dbtest::run(dbtest::connection(f.config), "INSERT INTO property VALUES('marker', 'kept')");
        dbtest::run(dbtest::connection(f.folders),
                    "INSERT INTO RemoteFolders VALUES(1, 10, 'top', NULL, 0, '')");
        dbtest::run(dbtest::connection(f.states), "INSERT INTO state VALUES('/p', '1', '1')");
    }
    void set_version(int major, int minor, int debug) {
        dbtest::connection db(f.config);
        ASSERT_TRUE(configdb::write_version(db, major, minor, debug));
    }
    bool config_kept() {
        return fs::exists(f.config) &&
               dbtest::value(dbtest::connection(f.config),
                             "SELECT COUNT(*) FROM property WHERE name='marker'") == "1";
    }
    std::string folders_rows() {
        return dbtest::value(dbtest::connection(f.folders), "SELECT COUNT(*) FROM RemoteFolders");
    }
    std::string states_rows() {
        return dbtest::value(dbtest::connection(f.states), "SELECT COUNT(*) FROM state");
    }
    // Starts the manager and returns the log of its start-up.
    std::string start() {
        dbtest::log_capture log;
        databasemanager::instance();
        return log.text();
    }
    static bool has(const std::string& log, const std::string& text) {
        return log.find(text) != std::string::npos;
    }

    files f;
};

}  // namespace

TEST_F(StartupTest, NoFilesCreatesAllThree) {
    const std::string log = start();
    EXPECT_TRUE(has(log, "Il n'y a aucune base de donnee dans le dossier Config."));
    EXPECT_EQ(version_of(f.config), "2.1.11");
    EXPECT_EQ(folders_rows(), "0");
    EXPECT_EQ(states_rows(), "0");
}

TEST_F(StartupTest, AMissingCacheIsRebuiltWithoutLosingTheConfiguration) {
    for (bool lose_states : {true, false}) {
        SetUp();
        make_current();
        const std::string lost = lose_states ? f.states : f.folders;
        const std::string kept = lose_states ? f.folders : f.states;
        fs::remove(lost);
        const std::string log = start();
        // The warning names the cache that is re-created, not the databases.
        EXPECT_TRUE(has(log, "[WARN]  : [SQL] fina=\"" + lost + "\" Fichier de cache manquant"))
            << log;
        EXPECT_FALSE(has(log, "\"" + kept + "\" Fichier de cache manquant")) << lose_states;
        EXPECT_FALSE(has(log, "sont manquantes")) << lose_states;
        EXPECT_TRUE(has(log, "Les bases de données de l'application sont à jour.")) << lose_states;
        EXPECT_TRUE(config_kept()) << lose_states;
        // The other cache is emptied so that the first synchronisation rebuilds both.
        EXPECT_EQ(folders_rows(), "0") << lose_states;
        EXPECT_EQ(states_rows(), "0") << lose_states;
        TearDown();
    }
}

TEST_F(StartupTest, AMissingConfigurationStartsFromScratch) {
    make_current();
    fs::remove(f.config);
    const std::string log = start();
    EXPECT_TRUE(has(log, "sont manquantes"));
    EXPECT_FALSE(config_kept());
    EXPECT_EQ(version_of(f.config), "2.1.11");
    EXPECT_EQ(folders_rows(), "0");
    EXPECT_EQ(states_rows(), "0");
}

TEST_F(StartupTest, CurrentFilesAreLeftAsTheyAre) {
    make_current();
    const std::string log = start();
    EXPECT_TRUE(has(log, "Vérification de la version des bases de données"));
    EXPECT_TRUE(has(log, "Les bases de données de l'application sont à jour."));
    EXPECT_FALSE(has(log, "maintenant à jour"));
    EXPECT_TRUE(config_kept());
    EXPECT_EQ(folders_rows(), "1");
    EXPECT_EQ(states_rows(), "1");
}

TEST_F(StartupTest, NewerOrUnmigratableVersionsAreRecreated) {
    struct version_case {
        int major, minor, debug;
        bool downgrade_line;
    };
    int minute = 0;
    for (const version_case& v : {version_case{2, 1, 12, true}, version_case{3, 0, 0, true},
                                  version_case{1, 2, 101, false}, version_case{1, 0, 0, false},
                                  version_case{0, 9, 0, false}}) {
        const std::string name = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                                 std::to_string(v.debug);
        SetUp();
        make_current();
        set_version(v.major, v.minor, v.debug);
        plat::set_fake_now(QDateTime(QDate(2024, 5, 1), QTime(10, ++minute, 0)));
        const std::string stamp = ".2024-05-01_10-" + QString::number(minute).rightJustified(2, '0').toStdString() + "-00.bak";
        std::map<std::string, std::string> before;
        for (const std::string& path : {f.config, f.folders, f.states})
            before[path] = dbtest::read_file(path);
        const std::string log = start();
        // The old files are kept aside, byte for byte, before new ones take their place.
        for (const std::string& path : {f.config, f.folders, f.states}) {
            EXPECT_EQ(dbtest::read_file(path + stamp), before[path]) << name << " " << path;
            EXPECT_TRUE(has(log, "[SQL] fina=\"" + path + "\" L'ancien fichier est conservé sous \"" +
                                     path + stamp + "\""))
                << name;
        }
        EXPECT_EQ(dbtest::value(dbtest::connection(f.config + stamp),
                                "SELECT value FROM property WHERE name='marker'"),
                  "kept")
            << name;
        EXPECT_EQ(has(log, "(downgrade)"), v.downgrade_line) << name;
        EXPECT_FALSE(has(log, "Mise à jour des bases de données vers la version")) << name;
        EXPECT_TRUE(has(log, "Reinitialisation des bases de donnee errorId=" +
                                 std::string(v.downgrade_line ? "3" : "4")))
            << name;
        EXPECT_TRUE(has(log, "La mise à jour des bases de données de l'application a échoué."))
            << name;
        EXPECT_FALSE(config_kept()) << name;
        EXPECT_EQ(version_of(f.config), "2.1.11") << name;
        EXPECT_EQ(folders_rows(), "0") << name;
        TearDown();
    }
}

TEST_F(StartupTest, AnUnreadableVersionKeepsTheFiles) {
    make_current();
    dbtest::run(dbtest::connection(f.config), "DELETE FROM version");
    const std::string log = start();
    EXPECT_TRUE(has(log, "[DBG] Impossible de recuperer la version des bases de données"));
    EXPECT_TRUE(has(log, "La mise a jour des bases de donnee a echoue. errorId=2"));
    EXPECT_TRUE(has(log, "La mise à jour des bases de données de l'application a échoué."));
    EXPECT_TRUE(config_kept());
    EXPECT_EQ(folders_rows(), "1");
}

TEST_F(StartupTest, UnreadableCachesAreSetAsideAndRebuilt) {
    for (const dbtest::broken_form& form : dbtest::broken_forms()) {
        for (const bool states_broken : {true, false}) {
            SCOPED_TRACE(std::string(form.name) + (states_broken ? " statescache" : " folderscache"));
            SetUp();
            make_current();
            const std::string broken = states_broken ? f.states : f.folders;
            form.make(broken);
            const std::string bytes = dbtest::read_file(broken);
            plat::set_fake_now(QDateTime(QDate(2024, 5, 1), QTime(10, 30, 0)));
            const std::string aside = broken + ".2024-05-01_10-30-00.bak";

            const std::string log = start();
            EXPECT_TRUE(fs::exists(aside));
            EXPECT_EQ(dbtest::read_file(aside), bytes);
            EXPECT_TRUE(has(log, "[WARN]  : [SQL] fina=\"" + broken +
                                     "\" Fichier de cache illisible : il est mis de côté sous \"" +
                                     aside + "\""))
                << log;
            EXPECT_TRUE(config_kept());
            EXPECT_EQ(version_of(f.config), "2.1.11");

            // Both caches take writes again.
            databasemanager* manager = databasemanager::instance();
            EXPECT_TRUE(manager->addState("/home/u/Sync/a", 2, 1));
            EXPECT_EQ(manager->getPathsWithState(2), std::vector<std::string>{"/home/u/Sync/a"});
            EXPECT_NE(manager->addSyncChange(1, 10, 1, 256), 0);
            QList<SyncChange> changes;
            EXPECT_TRUE(manager->getSyncChanges(1, changes));
            EXPECT_EQ(changes.size(), 1);
            TearDown();
        }
    }
}

TEST_F(StartupTest, FromTwoOneZeroTheDuplicateFilesOfEachTaskGo) {
    make_current();
    set_version(2, 1, 0);
    {
        dbtest::connection db(f.folders);
        dbtest::run(db, "INSERT INTO RemoteFolders VALUES(2, 10, 'top', NULL, 0, '')");
        const char* rows[] = {
            // Same guid in task 1: 9 stays.
            "(1, 5, 'g1', 'a.txt', 10, 1, 'h', 0, '')", "(1, 9, 'g1', 'b.txt', 10, 1, 'h', 0, '')",
            // Empty guid, same name and parent in task 1: 4 stays.
            "(1, 3, '', 'c.txt', 10, 1, 'h', 0, '')", "(1, 4, '', 'c.txt', 10, 1, 'h', 0, '')",
            // The same file cached by task 2 is not a duplicate of task 1's.
            "(2, 5, 'g1', 'a.txt', 10, 1, 'h', 0, '')",
            // Id 7 equals no maximum of its own group, though task 2's group has one of 7.
            "(2, 6, 'g2', 'd.txt', 10, 1, 'h', 0, '')", "(2, 7, 'g2', 'e.txt', 10, 1, 'h', 0, '')",
            "(1, 7, 'g3', 'f.txt', 10, 1, 'h', 0, '')", "(1, 8, 'g3', 'g.txt', 10, 1, 'h', 0, '')"};
        for (const char* row : rows)
            dbtest::run(db, std::string("INSERT INTO RemoteFiles VALUES") + row);
    }
    const std::string log = start();
    EXPECT_TRUE(has(log, "Mise à jour des bases de données vers la version 2.1.5..."));
    EXPECT_TRUE(has(log, "Les bases de données sont maintenant à jour."));
    EXPECT_EQ(version_of(f.config), "2.1.11");
    EXPECT_TRUE(config_kept());
    EXPECT_EQ(dbtest::rows(dbtest::connection(f.folders),
                           "SELECT task_id, id FROM RemoteFiles ORDER BY task_id, id"),
              (std::vector<std::vector<std::string>>{
                  {"1", "4"}, {"1", "8"}, {"1", "9"}, {"2", "5"}, {"2", "7"}}));
}

TEST_F(StartupTest, BetweenTwoOneFiveAndTheProgramOnlyTheVersionMoves) {
    for (int debug : {5, 10}) {
        SetUp();
        make_current();
        set_version(2, 1, debug);
        const std::string log = start();
        EXPECT_FALSE(has(log, "Mise à jour des bases de données vers la version")) << debug;
        EXPECT_TRUE(has(log, "Les bases de données sont maintenant à jour.")) << debug;
        EXPECT_EQ(version_of(f.config), "2.1.11");
        EXPECT_TRUE(config_kept());
        TearDown();
    }
}

TEST_F(StartupTest, AFailedStepKeepsTheFilesAndIsRetriedAtTheNextStart) {
    make_current();
    set_version(2, 1, 0);
    dbtest::run(dbtest::connection(f.folders), "ALTER TABLE RemoteFiles RENAME TO Elsewhere");
    std::string log = start();
    EXPECT_TRUE(has(log, "La mise à jour des bases de données vers la version 2.1.5 a échoué!"));
    EXPECT_TRUE(has(log, "errorId=5"));
    EXPECT_EQ(version_of(f.config), "2.1.0");
    EXPECT_TRUE(config_kept());

    databasemanager::destroy_instance();
    dbtest::run(dbtest::connection(f.folders), "ALTER TABLE Elsewhere RENAME TO RemoteFiles");
    log = start();
    EXPECT_TRUE(has(log, "vers la version 2.1.5..."));
    EXPECT_EQ(version_of(f.config), "2.1.11");
}

TEST_F(StartupTest, TheStoredVersionIsThatOfTheLastGoodStep) {
    make_current();
    set_version(2, 0, 0);
    int runs = 0;
    std::vector<dbupdater::step> steps = {
        {versionnumber(1, 9, 0), nullptr},  // older than the stored version: never looked at
        {versionnumber(2, 0, 1), [&](dbupdater&) { return ++runs > 0; }},
        {versionnumber(2, 0, 2), [&](dbupdater&) { return ++runs > 0; }},
        {versionnumber(2, 0, 3), [&](dbupdater&) { ++runs; return false; }},
        {versionnumber(2, 0, 4), [&](dbupdater&) { return ++runs > 0; }}};
    {
        dbupdater updater(f.config, f.folders, f.states);
        EXPECT_EQ(updater.run(steps), 5);
    }
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(version_of(f.config), "2.0.2");

    steps[3].operation = [&](dbupdater&) { return ++runs > 0; };
    {
        dbupdater updater(f.config, f.folders, f.states);
        EXPECT_EQ(updater.run(steps), 0);
    }
    EXPECT_EQ(runs, 5);  // resumed at 2.0.3
    EXPECT_EQ(version_of(f.config), "2.1.11");

    set_version(2, 0, 0);
    steps.push_back({versionnumber(2, 0, 9), nullptr});
    dbupdater updater(f.config, f.folders, f.states);
    EXPECT_EQ(updater.run(steps), 4);  // a step ahead cannot run: nothing runs
    EXPECT_EQ(runs, 5);
    EXPECT_EQ(version_of(f.config), "2.0.0");
}

TEST_F(StartupTest, AFileThatCannotBeOpenedEndsTheCheck) {
    make_current();
    fs::remove(f.states);
    fs::create_directory(f.states);  // exists, but is no database
    dbupdater updater(f.config, f.folders, f.states);
    dbtest::log_capture log;
    EXPECT_EQ(updater.run(), 1);
    EXPECT_TRUE(has(log.text(), "[DBG] Impossible d'ouvrir les bases de données"));
    fs::remove(f.states);
}

// Records the journal files SQLite opens, by standing in front of its default file layer.
class journal_recorder {
public:
    journal_recorder() {
        base_ = sqlite3_vfs_find(nullptr);
        shim_ = *base_;
        shim_.zName = "kestro-journal-recorder";
        shim_.pNext = nullptr;
        shim_.xOpen = &journal_recorder::open;
        active_ = this;
        sqlite3_vfs_register(&shim_, 1);
    }
    ~journal_recorder() {
        sqlite3_vfs_unregister(&shim_);
        active_ = nullptr;
    }
    journal_recorder(const journal_recorder&) = delete;
    journal_recorder& operator=(const journal_recorder&) = delete;

    // How many times the journal of that database was opened on disk, then forgets them.
    int take(const std::string& database) {
        std::lock_guard<std::mutex> lock(mutex_);
        const int count = static_cast<int>(std::count(journals_.begin(), journals_.end(),
                                                      database + "-journal"));
        journals_.clear();
        return count;
    }

private:
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
        if (name && (flags & SQLITE_OPEN_MAIN_JOURNAL)) {
            std::lock_guard<std::mutex> lock(active_->mutex_);
            active_->journals_.push_back(name);
        }
        return active_->base_->xOpen(active_->base_, name, file, flags, out);
    }

    static journal_recorder* active_;
    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs shim_{};
    std::mutex mutex_;
    std::vector<std::string> journals_;
};
journal_recorder* journal_recorder::active_ = nullptr;

class ManagerTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        make_current();
        manager = databasemanager::instance();
    }
    databasemanager* manager = nullptr;
};

TEST_F(ManagerTest, MethodsOnDifferentFilesRunInParallelAndOnOneFileInTurn) {
    // Another program holds folderscache.db: the cache deletion waits under the file's mutex.
    dbtest::connection other(f.folders);
    dbtest::run(other, "BEGIN EXCLUSIVE");
    auto slow = std::async(std::launch::async, [this] { return manager->deleteTaskCache(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto same_file = std::async(std::launch::async, [this] {
        QList<SyncChange> changes;
        return manager->getSyncChanges(1, changes);
    });
    auto other_file =
        std::async(std::launch::async, [this] { return manager->addState("/x/y", 2, 1); });

    // The other file's call ends while the deletion still waits for the file another program
    // holds (it is let go only below).
    EXPECT_TRUE(other_file.get());
    EXPECT_EQ(same_file.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    dbtest::run(other, "COMMIT");
    EXPECT_TRUE(slow.get());
    EXPECT_TRUE(same_file.get());
    EXPECT_EQ(folders_rows(), "0");
}

TEST_F(ManagerTest, AnUnopenableCacheGivesTheFailureValueAndBothLines) {
    fs::remove(f.folders);
    fs::create_directory(f.folders);
    dbtest::log_capture log;
    QList<SyncChange> changes;
    EXPECT_FALSE(manager->getSyncChanges(1, changes));
    EXPECT_EQ(manager->addSyncChange(1, 2, 3, 4), 0);
    EXPECT_EQ(manager->get_folder(1, 1, true), nullptr);
    EXPECT_FALSE(manager->deleteTaskCache(1));  // no line of its own
    const std::string text = log.text();
    EXPECT_TRUE(has(text, "Impossible d'ouvrir le fichier sqlite."));
    EXPECT_TRUE(has(text, "[CCH] Impossible de trouver la base de donnee pour getSyncChanges."));
    EXPECT_TRUE(has(text, "[CCH] Impossible de trouver la base de donnee pour addSyncChange."));
    EXPECT_TRUE(has(text, "[CCH] Impossible de trouver la base de donnee pour get_folder."));
    EXPECT_FALSE(has(text, "pour deleteTaskCache"));
    fs::remove(f.folders);
}

TEST_F(ManagerTest, ClearingTheCachesEmptiesBothFiles) {
    manager->addSyncDir("/home/u/Sync");
    manager->clearCaches();
    EXPECT_EQ(folders_rows(), "0");
    EXPECT_EQ(states_rows(), "0");
    EXPECT_EQ(dbtest::value(dbtest::connection(f.states), "SELECT COUNT(*) FROM syncdir"), "0");
    EXPECT_TRUE(config_kept());
}

TEST_F(ManagerTest, PathsAreMadeRelativeToTheTaskRoot) {
    fs_doubles::install();
    fs_doubles::set_task_root(31, "/root");
    EXPECT_EQ(databasemanager::getRelativePath(31, "/root/a/b"), "a/b");
    // "\\" is part of a name on this system, not a separator.
    EXPECT_EQ(databasemanager::getRelativePath(31, "/root/a\\b/c\\"), "a\\b/c\\");
    EXPECT_EQ(databasemanager::getRelativePath(31, "\\root\\a"), "\\root\\a");
    EXPECT_EQ(databasemanager::getRelativePath(32, "C:\\x\\y"), "C:\\x\\y");
    fs_doubles::set_task_root(33, "/back\\slash");
    EXPECT_EQ(databasemanager::getRelativePath(33, "/back\\slash/d"), "d");
    EXPECT_EQ(databasemanager::getRelativePath(33, "/back/slash/d"), "/back/slash/d");
}

TEST_F(ManagerTest, StateMethodsGoThroughTheStateCache) {
    EXPECT_TRUE(manager->addStates({{"/a", {2, 1}}, {"/b", {1, 1}}}));
    EXPECT_TRUE(manager->addState("/c", 2, 3));
    auto paths = manager->getPathsWithState(2);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/c"}));
    EXPECT_TRUE(manager->deleteStates({{"/a", {}}}));
    EXPECT_EQ(manager->getPathsWithState(2), std::vector<std::string>{"/c"});
}

TEST_F(ManagerTest, ConfigurationWritesKeepTheirJournalOnDisk) {
    // A power loss during a commit with the journal in memory can corrupt config.db, which
    // nothing rebuilds.
    journal_recorder recorder;
    serverconfig config;
    config.apiHost = "files.example";
    config.tasks.push_back(synctask());
    config.tasks.back().local_folder = "/home/u/Sync";
    struct write_case {
        const char* name;
        std::function<bool()> write;
    };
    const std::vector<write_case> writes = {
        {"settings and tasks", [&] { return manager->saveConfig(config); }},
        {"property", [&] { return manager->addProperty("disconnectmode", "true"); }},
        {"first-sync record", [&] { return manager->addTaskSync(1, "none", false); }},
        {"first-sync update", [&] { return manager->setTaskAlreadySynced(1, true); }},
        {"event number", [&] {
             RemoteEventEntity event;
             event.eventId = 10;
             event.taskId = 1;
             return manager->addEventNumber(event, true);
         }},
    };
    for (const write_case& w : writes) {
        recorder.take(f.config);
        EXPECT_TRUE(w.write()) << w.name;
        EXPECT_GE(recorder.take(f.config), 1) << w.name;
    }
}
