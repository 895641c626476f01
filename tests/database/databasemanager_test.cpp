/*
 * Runs databasemanager and dbupdater on real SQLite files and reads the outcome back through
 * connections of the tests' own. StartupTest begins without files, builds them at a chosen version
 * or in a broken state, starts the manager with its log captured, and compares log lines, stored
 * version, surviving rows and copies set aside. ManagerTest puts a running manager over three
 * current files and covers locking, journalling, shared commits and look-ups answered from memory.
 * The manager is one instance for the whole process, so it has to be destroyed before files are
 * rebuilt and before another start-up can be observed.
 */
#include "api/model/folderinfo.h"
#include "api/model/remoteevententity.h"
#include "core/constants.h"
#include "core/system_helpers.h"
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
#include "support/sqlite_journal_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <regex>
#include <functional>
#include <future>
#include <mutex>
#include <map>

#include <pthread.h>

namespace fs = std::filesystem;

namespace {

// The paths come from the program's own functions, so the files the tests seed are the ones the
// manager opens.
struct files {
    std::string config = get_config_db_path();
    std::string folders = get_folderscache_db_path();
    std::string states = get_statescache_db_path();
};

// Gives the stored version as text, such as "2.1.11". A version that cannot be read becomes
// "unreadable", so it shows up as an ordinary mismatch in a comparison.
std::string version_of(const std::string& config) {
    dbtest::connection db(config);
    int major = 0, minor = 0, debug = 0;
    if (!configdb::read_version(db, major, minor, debug))
        return "unreadable";
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(debug);
}

// Gives a test no manager and no files; the test then makes the files it wants and calls start().
// Tests that loop over cases call SetUp() and TearDown() themselves to return to this state
// between cases.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load();
        // The manager goes first, so that it holds none of the files about to be removed.
        databasemanager::destroy_instance();
        // remove_all accepts a path that does not exist and also clears a directory, which some
        // tests put where a database belongs.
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
        // config_kept() looks for this property. A config.db made anew does not have it, which
        // tells a kept file from a re-created one.
        dbtest::run(dbtest::connection(f.config), "INSERT INTO property VALUES('marker', 'kept')");
        // Each cache gets one row, so a later count of "1" means its content was kept and "0" that
        // it was emptied or rebuilt.
        dbtest::run(dbtest::connection(f.folders),
                    "INSERT INTO RemoteFolders VALUES(1, 10, 'top', NULL, 0, '')");
        dbtest::run(dbtest::connection(f.states), "INSERT INTO state VALUES('/p', '1', '1')");
    }
    // Changes the version row of an existing config.db and nothing else, so it has to follow
    // make_current(). The layout stays the current one whatever number is stored.
    void set_version(int major, int minor, int debug) {
        dbtest::connection db(f.config);
        ASSERT_TRUE(configdb::write_version(db, major, minor, debug));
    }
    bool config_kept() {
        // Existence is checked first because opening a missing path through a test connection
        // creates a file there.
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
        // The capture has to exist before instance() is called, as the version check runs while
        // the manager is being built. With a manager already alive there would be no start-up to
        // log.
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
    // 2.1.11 is the version new files are given, and also the one a successful migration ends at,
    // so it recurs throughout these tests.
    EXPECT_EQ(version_of(f.config), "2.1.11");
    EXPECT_EQ(folders_rows(), "0");
    EXPECT_EQ(states_rows(), "0");
}

TEST_F(StartupTest, AMissingCacheIsRebuiltWithoutLosingTheConfiguration) {
    // One pass loses the state cache, the other the folder cache. SetUp() removes what the pass
    // before it left.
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

// A lost configuration costs more than a lost cache: the two caches are still there with one row
// each, yet both end up empty beside a new config.db.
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
    // This wording belongs to a finished migration. Its absence, with the "sont à jour" line
    // above, shows that the files were found current and not brought there.
    EXPECT_FALSE(has(log, "maintenant à jour"));
    EXPECT_TRUE(config_kept());
    EXPECT_EQ(folders_rows(), "1");
    EXPECT_EQ(states_rows(), "1");
}

TEST_F(StartupTest, NewerOrUnmigratableVersionsAreRecreated) {
    struct version_case {
        int major, minor, debug;
        // True for versions above the program's, which are logged as a downgrade with errorId 3.
        // The 1.x versions have no such line and end with errorId 4.
        bool downgrade_line;
    };
    int minute = 0;
    for (const version_case& v : {version_case{2, 1, 12, true}, version_case{3, 0, 0, true},
                                  version_case{1, 2, 101, false}, version_case{1, 0, 0, false}}) {
        const std::string name = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                                 std::to_string(v.debug);
        SetUp();
        make_current();
        set_version(v.major, v.minor, v.debug);
        // The clock is fixed because the names of the set-aside files carry the time. Each case
        // moves it on a minute: the first gives ".2024-05-01_10-01-00.bak", the second "10-02".
        plat::set_fake_now(QDateTime(QDate(2024, 5, 1), QTime(10, ++minute, 0)));
        const std::string stamp = ".2024-05-01_10-" + QString::number(minute).rightJustified(2, '0').toStdString() + "-00.bak";
        // The bytes are taken after the version was changed and before the manager starts, so they
        // are what the set-aside copies have to match.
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
        // Opening the copy as a database shows that the user's old rows can still be read from it.
        EXPECT_EQ(dbtest::value(dbtest::connection(f.config + stamp),
                                "SELECT value FROM property WHERE name='marker'"),
                  "kept")
            << name;
        EXPECT_EQ(has(log, "(downgrade)"), v.downgrade_line) << name;
        // Setting files aside replaces migration: no step may have been announced before the new
        // files were made.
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
    // Without its row the version cannot be read, although the file itself is sound. The check
    // then stops with errorId 2 and touches nothing, unlike a version that is readable but cannot
    // be migrated.
    dbtest::run(dbtest::connection(f.config), "DELETE FROM version");
    const std::string log = start();
    EXPECT_TRUE(has(log, "[DBG] Impossible de recuperer la version des bases de données"));
    EXPECT_TRUE(has(log, "La mise a jour des bases de donnee a echoue. errorId=2"));
    EXPECT_TRUE(has(log, "La mise à jour des bases de données de l'application a échoué."));
    EXPECT_TRUE(config_kept());
    EXPECT_EQ(folders_rows(), "1");
}

TEST_F(StartupTest, UnreadableCachesAreSetAsideAndRebuilt) {
    // Each kind of damage is applied to each cache in turn. The configuration is intact throughout
    // and must survive with its marker.
    for (const dbtest::broken_form& form : dbtest::broken_forms()) {
        for (const bool states_broken : {true, false}) {
            SCOPED_TRACE(std::string(form.name) + (states_broken ? " statescache" : " folderscache"));
            SetUp();
            make_current();
            const std::string broken = states_broken ? f.states : f.folders;
            form.make(broken);
            const std::string bytes = dbtest::read_file(broken);
            // The time is the same in every pass. The names do not collide, because SetUp()
            // deletes the ".bak" files of the pass before.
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
            // The new row's id is returned, and 0 stands for failure.
            EXPECT_NE(manager->addSyncChange(1, 10, 1, 256), 0);
            QList<SyncChange> changes;
            EXPECT_TRUE(manager->getSyncChanges(1, changes));
            EXPECT_EQ(changes.size(), 1);
            TearDown();
        }
    }
}

// The step of 2.1.5 removes file rows that are duplicates within one task and keeps the row with
// the highest id of each group.
TEST_F(StartupTest, FromTwoOneZeroTheDuplicateFilesOfEachTaskGo) {
    make_current();
    set_version(2, 1, 0);
    {
        dbtest::connection db(f.folders);
        // Task 2 needs its own row for folder 10, since a file row is accepted only if its folder
        // is cached.
        dbtest::run(db, "INSERT INTO RemoteFolders VALUES(2, 10, 'top', NULL, 0, '')");
        // The first five values are the task, the file's id, its guid, its name and the parent
        // folder's id.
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
    // Nine rows went in and five remain. Task 1 loses 5 (to 9), 3 (to 4) and 7 (to 8), and task 2
    // loses 6 (to 7). Id 5 stays in task 2, although the same id went from task 1.
    EXPECT_EQ(dbtest::rows(dbtest::connection(f.folders),
                           "SELECT task_id, id FROM RemoteFiles ORDER BY task_id, id"),
              (std::vector<std::vector<std::string>>{
                  {"1", "4"}, {"1", "8"}, {"1", "9"}, {"2", "5"}, {"2", "7"}}));
}

TEST_F(StartupTest, BetweenTwoOneFiveAndTheProgramOnlyTheVersionMoves) {
    // 5 is the boundary: a step runs only for a stored version below its own, so files already at
    // 2.1.5 skip that step and just have their version raised.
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
    // With its table renamed the step's SQL has nothing to work on and fails. The table and its
    // rows are still in the file, so renaming it back is enough for the second start.
    dbtest::run(dbtest::connection(f.folders), "ALTER TABLE RemoteFiles RENAME TO Elsewhere");
    std::string log = start();
    EXPECT_TRUE(has(log, "La mise à jour des bases de données vers la version 2.1.5 a échoué!"));
    EXPECT_TRUE(has(log, "errorId=5"));
    // The version stays at the old value after a failure, which is what makes the next start try
    // the step again.
    EXPECT_EQ(version_of(f.config), "2.1.0");
    EXPECT_TRUE(config_kept());

    // The check belongs to the building of the manager, so a second start needs the first instance
    // gone.
    databasemanager::destroy_instance();
    dbtest::run(dbtest::connection(f.folders), "ALTER TABLE Elsewhere RENAME TO RemoteFiles");
    log = start();
    EXPECT_TRUE(has(log, "vers la version 2.1.5..."));
    EXPECT_EQ(version_of(f.config), "2.1.11");
}

TEST_F(StartupTest, TheStoredVersionIsThatOfTheLastGoodStep) {
    make_current();
    set_version(2, 0, 0);
    // Counts the operations that were called. In the lambdas, ++runs > 0 both counts the call and
    // reports success.
    int runs = 0;
    std::vector<dbupdater::step> steps = {
        {versionnumber(1, 9, 0), nullptr},  // older than the stored version: never looked at
        {versionnumber(2, 0, 1), [&](dbupdater&) { return ++runs > 0; }},
        {versionnumber(2, 0, 2), [&](dbupdater&) { return ++runs > 0; }},
        {versionnumber(2, 0, 3), [&](dbupdater&) { ++runs; return false; }},
        {versionnumber(2, 0, 4), [&](dbupdater&) { return ++runs > 0; }}};
    {
        dbupdater updater(f.config, f.folders, f.states);
        // 2.0.1 and 2.0.2 succeed, 2.0.3 is the third call and fails, and 2.0.4 is not reached.
        // The version is stored after each good step, so it rests at 2.0.2, and 5 reports a failed
        // step.
        EXPECT_EQ(updater.run(steps), 5);
    }
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(version_of(f.config), "2.0.2");

    // Index 3 is the entry for 2.0.3, which now succeeds.
    steps[3].operation = [&](dbupdater&) { return ++runs > 0; };
    {
        dbupdater updater(f.config, f.folders, f.states);
        // Two more calls, for 2.0.3 and 2.0.4, bring the count from 3 to 5. The stored version
        // then goes past the last step's 2.0.4 to the program's own.
        EXPECT_EQ(updater.run(steps), 0);
    }
    EXPECT_EQ(runs, 5);  // resumed at 2.0.3
    EXPECT_EQ(version_of(f.config), "2.1.11");

    set_version(2, 0, 0);
    // A null operation is harmless below the stored version, as 1.9.0 showed. This one lies ahead
    // of 2.0.0, so the whole run is refused before its first step.
    steps.push_back({versionnumber(2, 0, 9), nullptr});
    dbupdater updater(f.config, f.folders, f.states);
    EXPECT_EQ(updater.run(steps), 4);  // a step ahead cannot run: nothing runs
    EXPECT_EQ(runs, 5);
    EXPECT_EQ(version_of(f.config), "2.0.0");
}

TEST_F(StartupTest, AFileThatCannotBeOpenedEndsTheCheck) {
    make_current();
    fs::remove(f.states);
    // The path exists, so the check for missing files passes and the failure arises only when the
    // database is opened, which run() reports as 1.
    fs::create_directory(f.states);  // exists, but is no database
    dbupdater updater(f.config, f.folders, f.states);
    dbtest::log_capture log;
    EXPECT_EQ(updater.run(), 1);
    EXPECT_TRUE(has(log.text(), "[DBG] Impossible d'ouvrir les bases de données"));
    fs::remove(f.states);
}

// --- Files of every stored version. ---

namespace {

// The three files of the 0.x line as the first migration step reads them: a settings row, two
// tasks (the second with its modes written as names), event numbers, a property, cached rows and
// states, and the version row.
void make_0x(const files& f, int minor, int patch, const std::string& token = "t0") {
    {
        dbtest::connection db(f.config);
        // Values in the old tables are mostly text, down to the port and the booleans, so the
        // migration has to convert them: '8443' must arrive as the number 8443 and 'true' as a
        // boolean.
        for (const std::string& sql : std::vector<std::string>{
                 "CREATE TABLE settings (apiHost TEXT, useSsl TEXT, port TEXT, username TEXT, password TEXT, token "
                 "TEXT, overlays TEXT, loggingtype TEXT, loggingLevel TEXT, maxUpload TEXT, maxDownload TEXT, "
                 "secureCompare TEXT, apipath TEXT, startupLaunch TEXT, transfersNotifications TEXT, "
                 "locksNotifications TEXT)",
                 "INSERT INTO settings VALUES('platform.example', 'true', '8443', 'alice', 'old-password', '" + token +
                     "', 'false', 'console', 'info', '', '', 'true', '', 'true', 'false', 'true')",
                 "CREATE TABLE task (id INTEGER PRIMARY KEY AUTOINCREMENT, localfolder TEXT, remotefolderid TEXT, "
                 "syncmode TEXT, overridemode TEXT)",
                 "INSERT INTO task VALUES(3, '/home/alice/Sync', '4294967303', '1', '2')",
                 "INSERT INTO task VALUES(5, '/home/alice/Other', '12', 'TwoWays', 'x')",
                 "CREATE TABLE eventnumber (taskid INTEGER, eventid TEXT, status TEXT)",
                 "INSERT INTO eventnumber VALUES(3, '-1', 'false')", "INSERT INTO eventnumber VALUES(3, '800', 'true')",
                 "CREATE TABLE property (name TEXT, value TEXT)", "INSERT INTO property VALUES('marker', 'old')",
                 "CREATE TABLE version (major TEXT, minor TEXT, debug TEXT)",
                 "INSERT INTO version VALUES('0', '" + std::to_string(minor) + "', '" + std::to_string(patch) + "')"})
            dbtest::run(db, sql);
    }
    {
        dbtest::connection db(f.folders);
        dbtest::run(db, "CREATE TABLE folder (taskid INTEGER, id TEXT, name TEXT, parentid TEXT, localcache TEXT)");
        dbtest::run(db, "CREATE TABLE file (taskid INTEGER, id TEXT, name TEXT, parentid TEXT, localcache TEXT)");
        dbtest::run(db, "INSERT INTO folder VALUES(3, '4294967303', '', '0', 'true')");
    }
    {
        dbtest::connection db(f.states);
        // The name column has no unique constraint here. In the migrated file a path has a single
        // state row, which the test of the whole 0.x path checks at its end.
        dbtest::run(db, "CREATE TABLE state (name TEXT, state TEXT, lockstate TEXT)");
        dbtest::run(db, "CREATE TABLE syncdir (name TEXT)");
        dbtest::run(db, "INSERT INTO state VALUES('/home/alice/Sync/a', '1', '1')");
    }
}

std::vector<std::string> steps_run(const std::string& log) {
    // The three dots are required, so only the line announcing a step matches and not the one
    // saying that it failed. The digit before them keeps the dots out of the capture: "2.1.5..."
    // gives "2.1.5".
    static const std::regex line("Mise à jour des bases de données vers la version ([0-9.]+[0-9])\\.\\.\\.");
    std::vector<std::string> versions;
    for (std::sregex_iterator at(log.begin(), log.end(), line), end; at != end; ++at)
        versions.push_back((*at)[1]);
    return versions;
}

// The versions of the registered steps in table order, to compare with what steps_run() finds in a
// log.
std::vector<std::string> all_steps() {
    std::vector<std::string> versions;
    for (const dbupdater::step& step : dbupdater::registered_steps())
        versions.push_back(step.version.to_string());
    return versions;
}

// Each table with its columns (name and type) and each index, by name.
std::vector<std::string> layout(const std::string& path) {
    dbtest::connection db(path);
    std::vector<std::string> out;
    for (const auto& object : dbtest::rows(db, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE "
                                               "'sqlite_%' ORDER BY type, name")) {
        // Names starting with "sqlite_" are SQLite's own and were left out above. A table t with a
        // TEXT column v becomes "table t v:TEXT", while an index adds nothing after its name.
        std::string entry = object[0] + " " + object[1];
        if (object[0] == "table")
            for (const auto& column : dbtest::rows(db, "PRAGMA table_info(" + object[1] + ")"))
                entry += " " + column[1] + ":" + column[2];
        out.push_back(entry);
    }
    return out;
}

}  // namespace

// The path of each stored version: the 0.x line runs every step; the 1.x line and versions
// newer than the program's are set aside for new files; the 2.x line runs what is newer.
TEST_F(StartupTest, EachStoredVersionTakesItsPath) {
    // migrated keeps the data and raises the version, current changes nothing, and set_aside
    // renames the three files and starts with new ones.
    enum outcome { migrated, current, set_aside };
    struct version_case {
        unsigned major, minor, patch;
        // The steps whose announcement is expected in the log, in order. Empty also for versions
        // that only have their number raised.
        std::vector<std::string> steps;
        outcome result;
    };
    const std::vector<version_case> cases = {
        {0, 9, 0, all_steps(), migrated},     {0, 1, 0, all_steps(), migrated},
        {1, 0, 0, {}, set_aside},             {1, 1, 6, {}, set_aside},
        {1, 2, 101, {}, set_aside},           {2, 0, 0, {"2.1.5"}, migrated},
        {2, 1, 0, {"2.1.5"}, migrated},       {2, 1, 4, {"2.1.5"}, migrated},
        {2, 1, 5, {}, migrated},              {2, 1, 10, {}, migrated},
        {2, 1, 11, {}, current},              {2, 1, 12, {}, set_aside},
        {3, 0, 0, {}, set_aside},
    };
    int minute = 0;
    for (const version_case& c : cases) {
        const versionnumber stored(c.major, c.minor, c.patch);
        SCOPED_TRACE(stored.to_string());
        SetUp();
        if (c.major == 0) {
            make_0x(f, static_cast<int>(c.minor), static_cast<int>(c.patch));
        } else if (c.major == 1) {
            // The layout the steps up to that version leave.
            make_0x(f, 9, 0);
            // The shortened table holds the steps up to and including the stored version. For
            // 1.1.6 that is 1.0.5 to 1.1.6; for 1.0.0 it is empty, and the files keep their 0.x
            // layout.
            std::vector<dbupdater::step> steps;
            for (const dbupdater::step& step : dbupdater::registered_steps())
                if (step.version.compare(stored) <= 0)
                    steps.push_back(step);
            {
                dbupdater updater(f.config, f.folders, f.states);
                ASSERT_EQ(updater.run(steps), 0);
            }
            // A successful run stores the program's version even when given fewer steps, so the
            // version of the case has to be written afterwards.
            set_version(static_cast<int>(c.major), static_cast<int>(c.minor), static_cast<int>(c.patch));
        } else {
            make_current();
            set_version(static_cast<int>(c.major), static_cast<int>(c.minor), static_cast<int>(c.patch));
        }
        // As the thirteen cases use different minutes, a copy found under this case's stamp was
        // made by this start.
        plat::set_fake_now(QDateTime(QDate(2024, 5, 2), QTime(11, ++minute, 0)));
        const std::string stamp =
            ".2024-05-02_11-" + QString::number(minute).rightJustified(2, '0').toStdString() + "-00.bak";

        const std::string log = start();
        EXPECT_EQ(steps_run(log), c.steps);
        EXPECT_EQ(version_of(f.config), "2.1.11");
        // The two closing lines exclude each other: one is for files that were brought up to date,
        // the other for files that already were. A set-aside case logs neither.
        EXPECT_EQ(has(log, "Les bases de données sont maintenant à jour."), c.result == migrated);
        EXPECT_EQ(has(log, "Les bases de données de l'application sont à jour."), c.result == current);
        for (const std::string& path : {f.config, f.folders, f.states})
            EXPECT_EQ(fs::exists(path + stamp), c.result == set_aside) << path;
        // What was stored is still read: the 0.x settings and tasks, the 2.x files' own rows.
        const std::unique_ptr<serverconfig> config = databasemanager::instance()->getConfig();
        if (c.major == 0) {
            ASSERT_TRUE(config);
            EXPECT_EQ(config->apiHost, "platform.example");
            EXPECT_EQ(config->tasks.size(), 2u);
        } else if (c.result != set_aside) {
            // These files came from make_current(), so the marker property and the single folder
            // row tell whether the migration kept the content.
            EXPECT_TRUE(config_kept());
            EXPECT_EQ(folders_rows(), "1");
        } else {
            EXPECT_FALSE(config);
        }
        TearDown();
    }
}

// From 0.9.0 every step runs in table order, and the files end in the 2.x layout with the
// user's settings, tasks and cached trees (rid of duplicate names by step 1.1.6); the password
// of the old layout is gone from the file.
TEST_F(StartupTest, FromTheZeroLineEveryStepRunsAndTheDataArrivesInTheCurrentLayout) {
    std::string token;
    // The old file holds the token in protected form. The configuration read back at the end must
    // give the plain text again.
    ASSERT_TRUE(protect_data("the-token", token));
    make_0x(f, 9, 0, token);
    // The first name is an e followed by the combining acute accent (CC 81), the second the single
    // character é (C3 A9). Their bytes differ, but Unicode normalisation makes them the same name.
    const std::string nfd = "cafe\xCC\x81.txt", nfc = "caf\xC3\xA9.txt";
    // The cached trees a 1.0.x client wrote after its first steps ("true": local tree).
    const auto cache_trees = [&](sqlite3* db) {
        for (const std::string& row : std::vector<std::string>{
                 // task 1, local: two "a.txt" (the platform's has the second's digest), a folder
                 // name twice, an orphan file
                 "folder VALUES(1, '4294967303', 'Sync', '77', '1', 'd', 'true')",
                 "file VALUES(1, '20', 'a.txt', '4294967303', '1', 'h1', '1', 'd', 'true')",
                 "file VALUES(1, '21', 'a.txt', '4294967303', '1', 'h2', '1', 'd', 'true')",
                 "file VALUES(1, '22', 'b.txt', '4294967303', '1', 'hb', '1', 'd', 'true')",
                 "folder VALUES(1, '30', 'sub', '4294967303', '1', 'd', 'true')",
                 "file VALUES(1, '31', 'c.txt', '30', '1', 'hc', '1', 'd', 'true')",
                 "folder VALUES(1, '40', 'dup', '4294967303', '1', 'd', 'true')",
                 "folder VALUES(1, '41', 'dup', '4294967303', '1', 'd', 'true')",
                 "file VALUES(1, '42', 'x.txt', '41', '1', 'hx', '1', 'd', 'true')",
                 "file VALUES(1, '99', 'orphan.txt', '0', '1', 'ho', '1', 'd', 'true')",
                 // task 1, remote
                 "folder VALUES(1, '4294967303', 'Sync', '77', '1', 'd', 'false')",
                 "file VALUES(1, '21', 'a.txt', '4294967303', '1', 'h2', '1', 'd', 'false')",
                 "file VALUES(1, '22', 'b.txt', '4294967303', '1', 'hb', '1', 'd', 'false')",
                 "folder VALUES(1, '30', 'sub', '4294967303', '1', 'd', 'false')",
                 "file VALUES(1, '31', 'c.txt', '30', '1', 'hc', '1', 'd', 'false')",
                 "folder VALUES(1, '40', 'dup', '4294967303', '1', 'd', 'false')",
                 // task 2, local only: one name in two Unicode forms
                 "folder VALUES(2, '12', 'Other', '0', '1', 'd', 'true')",
                 "file VALUES(2, '50', '" + nfd + "', '12', '1', 'h5', '1', 'd', 'true')",
                 "file VALUES(2, '51', '" + nfc + "', '12', '1', 'h5', '1', 'd', 'true')",
                 "file VALUES(2, '52', 'kept.txt', '12', '1', 'hk', '1', 'd', 'true')"})
            dbtest::run(db, "INSERT INTO " + row);
    };
    // A copy of the registered table, so that one operation can be wrapped without touching the
    // program's own list.
    std::vector<dbupdater::step> steps = dbupdater::registered_steps();
    for (dbupdater::step& step : steps) {
        // Right after 1.0.9 the folder tables take the columns used above, and 1.1.6, which
        // removes the duplicate names, is still to come.
        if (step.version.to_string() != "1.0.9")
            continue;
        // Copied out before the assignment below, because the new operation replaces the one it
        // has to call.
        const auto original = step.operation;
        step.operation = [original, cache_trees](dbupdater& updater) {
            // A failure of the real step is passed on, so the trees are written only into tables
            // it has finished.
            if (!original(updater))
                return false;
            cache_trees(updater.folders_db());
            return true;
        };
    }
    dbtest::log_capture log;
    {
        dbupdater updater(f.config, f.folders, f.states);
        // Run on the updater itself, since the manager would take the registered steps and not
        // this wrapped table.
        ASSERT_EQ(updater.run(steps), 0) << log.text();
    }
    // All thirteen steps, in table order, although the first one already lies several versions
    // above the stored 0.9.0.
    EXPECT_EQ(steps_run(log.text()),
              (std::vector<std::string>{"1.0.5", "1.0.9", "1.0.10", "1.1.0", "1.1.3", "1.1.5", "1.1.6", "1.2.9",
                                        "1.2.42", "1.2.52", "1.2.101", "2.0.0", "2.1.5"}));
    EXPECT_EQ(version_of(f.config), "2.1.11");

    // The layout of new files.
    const std::string fresh = kestro_test::make_temp_dir("fresh");
    ASSERT_TRUE(configdb::create_schema(fresh + "/config.db"));
    ASSERT_TRUE(folderscache::create_schema(fresh + "/folderscache.db"));
    ASSERT_TRUE(statescache::create_schema(fresh + "/statescache.db"));
    EXPECT_EQ(layout(f.config), layout(fresh + "/config.db"));
    EXPECT_EQ(layout(f.folders), layout(fresh + "/folderscache.db"));
    EXPECT_EQ(layout(f.states), layout(fresh + "/statescache.db"));
    // The raw bytes are searched, not the tables: SQLite can leave deleted values in free space
    // inside the file, where a query would no longer show them.
    EXPECT_EQ(dbtest::read_file(f.config).find("old-password"), std::string::npos);

    databasemanager* manager = databasemanager::instance();
    const std::unique_ptr<serverconfig> config = manager->getConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->apiHost, "platform.example");
    EXPECT_TRUE(config->useSsl);
    EXPECT_EQ(config->port, 8443);
    EXPECT_EQ(config->username, "alice");
    EXPECT_EQ(config->access_token, "the-token");
    EXPECT_EQ(config->refresh_token, "");
    EXPECT_FALSE(config->helper);  // from "overlays"
    // The old row said 'console', but the type is not carried over: logging goes to the default
    // file.
    EXPECT_FALSE(config->logToConsole);
    EXPECT_EQ(config->logFile, get_log_file_path_utf8());
    // The old text 'info' has become the number 2.
    EXPECT_EQ(config->loggingLevel, 2);
    EXPECT_TRUE(config->secureCompare);
    EXPECT_FALSE(config->transfersNotifications);
    EXPECT_TRUE(config->locksNotifications);
    // The old settings table had no columns for the values from here to rightsenabled, so these
    // are the ones the migration fills in itself.
    EXPECT_TRUE(config->acceptReports);
    EXPECT_TRUE(config->kvTrash);
    EXPECT_FALSE(config->osTrash);
    EXPECT_TRUE(config->autoLock);
    EXPECT_FALSE(config->proxy.useproxy);
    EXPECT_EQ(config->lansync.lansyncstatus, 1);
    EXPECT_EQ(config->lansync.multicastaddress, LAN_MULTICAST_GROUP);
    EXPECT_EQ(config->lansync.lansyncport, 30001);
    EXPECT_FALSE(config->isConfigLocked);
    EXPECT_TRUE(config->rightsenabled);
    ASSERT_EQ(config->tasks.size(), 2u);
    // The first step gives the tasks new ids; nothing that refers to the old ones is kept.
    EXPECT_EQ(config->tasks[0].id, 1);
    EXPECT_EQ(config->tasks[0].local_folder, "/home/alice/Sync");
    // 4294967303 is 2^32 + 7. An id cut to 32 bits anywhere between the old text column and this
    // field would read 7.
    EXPECT_EQ(config->tasks[0].remote_folder_Id, 4294967303LL);
    // The old task row held '1' and '2', which are read as these two modes.
    EXPECT_EQ(config->tasks[0].sync_mode, OneWayFromClient);
    EXPECT_EQ(config->tasks[0].override_mode, OverrideRemote);
    // Modes written as names are not read as 0 (a task that only receives).
    EXPECT_EQ(config->tasks[1].id, 2);
    EXPECT_EQ(config->tasks[1].sync_mode, TwoWays);
    // The old override text was 'x', which is no mode at all. It ends as no override.
    EXPECT_EQ(config->tasks[1].override_mode, NoOverride);
    // The old event numbers are not carried over, so both tasks synchronise anew.
    for (const int task : {1, 2}) {
        std::string priority;
        // Starts as true, so the false checked below must have been written by the call.
        bool already_synced = true;
        EXPECT_EQ(manager->getTaskSync(task, priority, already_synced), 1) << task;
        EXPECT_EQ(priority, "none");
        EXPECT_FALSE(already_synced) << task;
    }

    // The cached trees, each duplicate name gone.
    const auto names = [](const FolderInfo* folder) {
        // Folders are listed with a trailing slash and files with their digest, and the list is
        // sorted so that the order of the rows does not matter. A null folder gives an empty list,
        // which fails the comparison instead of crashing.
        std::vector<std::string> out;
        if (!folder)
            return out;
        for (const FolderInfo* sub : folder->folders)
            out.push_back(sub->name + "/");
        for (const FileInfo* file : folder->files)
            out.push_back(file->name + " " + file->hash);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::unique_ptr<FolderInfo> local = manager->get_folder(4294967303LL, 1, true);
    const std::unique_ptr<FolderInfo> remote = manager->get_folder(4294967303LL, 1, false);
    ASSERT_TRUE(local);
    ASSERT_TRUE(remote);
    // Of the two "a.txt" rows, 21 stays because its digest h2 is also the platform's, and 20 goes.
    // Nothing settles which "dup" folder is right, so both are gone with the file inside, and so
    // is the remote one. The orphan has no place in the tree.
    EXPECT_EQ(names(local.get()), (std::vector<std::string>{"a.txt h2", "b.txt hb", "sub/"}));
    EXPECT_EQ(names(remote.get()), (std::vector<std::string>{"a.txt h2", "b.txt hb", "sub/"}));
    ASSERT_EQ(local->folders.size(), 1u);
    EXPECT_EQ(names(local->folders[0]), (std::vector<std::string>{"c.txt hc"}));
    const std::unique_ptr<FolderInfo> other = manager->get_folder(12, 2, true);
    // Task 2 has no remote side to choose by, so both forms of the accented name are gone and only
    // the unambiguous file is left.
    EXPECT_EQ(names(other.get()), (std::vector<std::string>{"kept.txt hk"}));

    // One state row per path.
    EXPECT_TRUE(manager->addState("/home/alice/Sync/b.txt", 2, 1));
    // The second call for the same path must replace the state 2 written before it. A table
    // without uniqueness would count two rows.
    EXPECT_TRUE(manager->addState("/home/alice/Sync/b.txt", 1, 1));
    EXPECT_EQ(dbtest::value(dbtest::connection(f.states), "SELECT COUNT(*) FROM state WHERE name = "
                                                          "'/home/alice/Sync/b.txt'"),
              "1");
}

using kestro_test::journal_recorder;

// Adds a manager that is already running over three current files, with one row in each cache.
class ManagerTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        // The files have to be in place before the manager starts, or it would create empty ones
        // itself.
        make_current();
        manager = databasemanager::instance();
    }
    // A new cache file, seeded by `seed`, put in place of the one the manager has open.
    void replace_folders_file(const std::function<void(const std::string&)>& seed) {
        const std::string other = f.folders + ".new";
        fs::remove(other);
        ASSERT_TRUE(folderscache::create_schema(other));
        seed(other);
        // The rename makes the path name another file in one step, while a connection opened
        // earlier still refers to the old one.
        fs::rename(other, f.folders);
    }
    // Not owned. destroy_instance() leaves it dangling, so tests that restart the manager must
    // fetch it again.
    databasemanager* manager = nullptr;
};

TEST_F(ManagerTest, MethodsOnDifferentFilesRunInParallelAndOnOneFileInTurn) {
    // Another program holds folderscache.db: the cache deletion waits under the file's mutex.
    dbtest::connection other(f.folders);
    // An exclusive transaction keeps the manager's connection from writing until the COMMIT below.
    dbtest::run(other, "BEGIN EXCLUSIVE");
    auto slow = std::async(std::launch::async, [this] { return manager->deleteTaskCache(1); });
    // Gives the deletion time to enter its call and take the mutex of the file before the read of
    // the same file is started.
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
    // The read has not ended after 300 ms because it queues behind the deletion, although it has
    // nothing to do with the rows being deleted.
    EXPECT_EQ(same_file.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    dbtest::run(other, "COMMIT");
    // The deletion must have waited for the lock and not given up: about 400 ms pass between its
    // start and the COMMIT, and it still reports success.
    EXPECT_TRUE(slow.get());
    EXPECT_TRUE(same_file.get());
    // The single folder row belonged to task 1, so its absence confirms that the delayed deletion
    // did its work.
    EXPECT_EQ(folders_rows(), "0");
}

TEST_F(ManagerTest, AnUnopenableCacheGivesTheFailureValueAndBothLines) {
    fs::remove(f.folders);
    // The manager passed its start-up check with a good file, so the failure now has to be met by
    // each call on its own.
    fs::create_directory(f.folders);
    dbtest::log_capture log;
    QList<SyncChange> changes;
    // Each method has its own failure value: false here, 0 for an id and null for a folder.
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
    // make_current() leaves syncdir empty, so a row is needed for the last count to prove
    // anything.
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
    // No root was set for task 32, so the path comes back unchanged, as it does for a path outside
    // the root.
    EXPECT_EQ(databasemanager::getRelativePath(32, "C:\\x\\y"), "C:\\x\\y");
    fs_doubles::set_task_root(33, "/back\\slash");
    EXPECT_EQ(databasemanager::getRelativePath(33, "/back\\slash/d"), "d");
    // With the backslash counted as an ordinary character, this path is not under "/back\slash"
    // and is returned whole.
    EXPECT_EQ(databasemanager::getRelativePath(33, "/back/slash/d"), "/back/slash/d");
}

TEST_F(ManagerTest, StateMethodsGoThroughTheStateCache) {
    // The first number of each pair is the state that getPathsWithState() selects by, so "/a" is
    // found under 2 and "/b" is not.
    EXPECT_TRUE(manager->addStates({{"/a", {2, 1}}, {"/b", {1, 1}}}));
    EXPECT_TRUE(manager->addState("/c", 2, 3));
    auto paths = manager->getPathsWithState(2);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/c"}));
    // Rows are deleted by path; the state that goes with it is left empty.
    EXPECT_TRUE(manager->deleteStates({{"/a", {}}}));
    EXPECT_EQ(manager->getPathsWithState(2), std::vector<std::string>{"/c"});
}

TEST_F(ManagerTest, ConfigurationWritesKeepTheirJournalOnDisk) {
    // A power loss during a commit with the journal in memory can corrupt config.db, which
    // nothing rebuilds.
    journal_recorder recorder;
    // A kept connection stays on the file system it was opened with: the manager opens its files
    // again under the recorder.
    databasemanager::destroy_instance();
    manager = databasemanager::instance();
    serverconfig config;
    config.apiHost = "files.example";
    config.tasks.push_back(synctask());
    config.tasks.back().local_folder = "/home/u/Sync";
    struct write_case {
        const char* name;
        std::function<bool()> write;
    };
    // The writes run in this order on one database, so the first-sync update finds the record that
    // the case before it made.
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
        // Drops what was counted so far, so that the second take speaks for this write alone.
        recorder.take(f.config);
        EXPECT_TRUE(w.write()) << w.name;
        // At least one journal must have reached the disk. The exact number is left open, since a
        // write may take more than one commit.
        EXPECT_GE(recorder.take(f.config), 1) << w.name;
    }
}

// A transferred file's two rows (its local and its remote side) cost one commit, not one each;
// each row stands on its own as it did when written one by one.
TEST_F(ManagerTest, FileRowsOfOneTransferShareOneCommit) {
    journal_recorder recorder;
    databasemanager::destroy_instance();
    manager = databasemanager::instance();
    // make_current() caches folder 10 on the remote side only. Without this local row the foreign
    // key would refuse the local file rows.
    dbtest::run(dbtest::connection(f.folders), "INSERT INTO LocalFolders VALUES(1, 10, 'top', NULL, 0, '')");
    // The nodes stay owned by the test. storeFiles() gets plain pointers, so they have to live
    // until it returns.
    const auto file = [](std::int64_t id, const std::string& hash) {
        auto node = std::make_unique<FileInfo>();
        node->id = id;
        node->parent_id = 10;
        node->name = "f" + std::to_string(id);
        node->hash = hash;
        return node;
    };
    const auto rows = [&](const char* table) {
        return dbtest::rows(dbtest::connection(f.folders),
                            std::string("SELECT id, hash FROM ") + table + " ORDER BY id");
    };

    struct store_case {
        const char* name;
        std::int64_t id;
        bool insert;
        const char* hash;
    };
    // All three cases write id 5: a first insert, an update, and an insert over the existing rows.
    // The tables must hold a single row after each, with the digest of the latest case.
    for (const store_case& c : {store_case{"new rows", 5, true, "h1"}, store_case{"rewritten rows", 5, false, "h2"},
                                store_case{"rows written over", 5, true, "h3"}}) {
        const auto local = file(c.id, c.hash), remote = file(c.id, c.hash);
        recorder.take(f.folders);
        EXPECT_TRUE(manager->storeFiles({{local.get(), true, c.insert}, {remote.get(), false, c.insert}}, 1)) << c.name;
        // Exactly one journal for the two rows; a commit for each would make it 2.
        EXPECT_EQ(recorder.take(f.folders), 1) << c.name;
        EXPECT_EQ(rows("LocalFiles"), (std::vector<std::vector<std::string>>{{"5", c.hash}})) << c.name;
        EXPECT_EQ(rows("RemoteFiles"), (std::vector<std::vector<std::string>>{{"5", c.hash}})) << c.name;
    }

    // A row the foreign key refuses (its folder is not cached) fails alone: the other is written.
    auto orphan = file(6, "h6");
    orphan->parent_id = 99;
    const auto remote = file(6, "h6");
    // The result is false as soon as one row fails, so it does not mean that nothing was stored.
    EXPECT_FALSE(manager->storeFiles({{orphan.get(), true, true}, {remote.get(), false, true}}, 1));
    EXPECT_EQ(rows("LocalFiles"), (std::vector<std::vector<std::string>>{{"5", "h3"}}));
    EXPECT_EQ(rows("RemoteFiles"), (std::vector<std::vector<std::string>>{{"5", "h3"}, {"6", "h6"}}));
}

// A folder's synchronisation bits are answered from memory between two changes of the table: each
// change the manager makes, itself or through the cascade of a folder row, is seen by the next
// look-up, and so is a file put in place of the one read.
TEST_F(ManagerTest, AFolderSyncTypeLookUpSeesEveryChangeOfItsRow) {
    const auto seed = [&](const std::string& path, int bits) {
        dbtest::connection db(path);
        dbtest::run(db, "INSERT OR IGNORE INTO RemoteFolders VALUES(1, 10, 'top', NULL, 0, '')");
        dbtest::run(db, "INSERT OR IGNORE INTO RemoteFolders VALUES(1, 11, 'sub', 10, 0, '')");
        // The folder rows are left alone if they exist, but the bits are replaced, so each case
        // starts from the same value whatever the one before it did.
        dbtest::run(db, "INSERT OR REPLACE INTO FolderRights VALUES(1, 11, " + std::to_string(bits) + ")");
    };
    struct change_case {
        const char* name;
        std::function<void()> change;
        int expected;
    };
    // The bits start at 3. Adding 4 gives 7, and taking away 1 leaves 2. Deleting folder 10
    // removes its child 11 and the rights row with it, so the answer falls to 0. The replacement
    // file was seeded with 5.
    const change_case cases[] = {
        {"bits added", [&] { EXPECT_TRUE(manager->enableFolderSyncType(1, 11, 4)); }, 7},
        {"bits taken away", [&] { EXPECT_TRUE(manager->disableFolderSyncType(1, 11, 1)); }, 2},
        {"the folder row gone", [&] { EXPECT_TRUE(manager->deleteFolder(10, 1, false)); }, 0},
        {"the task's rows gone", [&] { EXPECT_TRUE(manager->deleteTaskCache(1)); }, 0},
        {"every row gone", [&] { manager->clearCaches(); }, 0},
        {"another file in its place",
         [&] { replace_folders_file([&](const std::string& other) { seed(other, 5); }); }, 5},
    };
    for (const change_case& each : cases) {
        seed(f.folders, 3);
        // The seed came through a connection of the test's own: the first look-up after it goes
        // to a file the manager opens anew.
        databasemanager::destroy_instance();
        manager = databasemanager::instance();
        ASSERT_EQ(manager->getFolderSyncType(1, 11), 3) << each.name;
        // The first look-up reads the file and this one can be answered from memory, so the change
        // that follows meets a remembered value.
        ASSERT_EQ(manager->getFolderSyncType(1, 11), 3) << each.name;
        each.change();
        EXPECT_EQ(manager->getFolderSyncType(1, 11), each.expected) << each.name;
    }
}

// Looked up many times between changes, the bits are read from the file once.
TEST_F(ManagerTest, RepeatedFolderSyncTypeLookUpsReadTheFileOnce) {
    dbtest::run(dbtest::connection(f.folders), "INSERT INTO RemoteFolders VALUES(1, 11, 'sub', 10, 0, '')");
    dbtest::run(dbtest::connection(f.folders), "INSERT INTO FolderRights VALUES(1, 11, 3)");
    // This has to be the manager's own statement, character for character, for its runs to be
    // recognised.
    const std::string read = "SELECT sync_type FROM FolderRights WHERE folder_id=?1 AND task_id=?2";
    char thread[16] = {};
    // The count is tied to this thread by name, which keeps reads made by other threads out of it.
    // The 16 bytes include the terminating null.
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    sqldb::count_runs_of(read, "folderscache.db", thread);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(manager->getFolderSyncType(1, 11), 3);
    EXPECT_EQ(manager->getFolderSyncType(1, 10), 0) << "a folder without its row";
    // That a folder has no bits is remembered too: asking again must not add a read.
    EXPECT_EQ(manager->getFolderSyncType(1, 10), 0);
    const std::uint64_t before_change = sqldb::runs_counted();
    EXPECT_TRUE(manager->enableFolderSyncType(1, 11, 4));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(manager->getFolderSyncType(1, 11), 7);
    EXPECT_EQ(manager->getFolderSyncType(1, 10), 0);
    const std::uint64_t after_change = sqldb::runs_counted();
    sqldb::count_runs_of("", "", "");
    // One read for folder 11, asked ten times, and one for folder 10, asked twice.
    EXPECT_EQ(before_change, 2u);
    // The change makes both folders read again, once each.
    EXPECT_EQ(after_change - before_change, 2u);
}

// The bits of the folder at a path are answered from memory between two changes of the local
// folder rows or of the rights rows: the walk to the path reads the one, its answer the other.
TEST_F(ManagerTest, AFolderSyncTypeLookUpByPathSeesEveryChangeOfItsRows) {
    const auto seed = [&](const std::string& path, int bits) {
        dbtest::connection db(path);
        dbtest::run(db, "INSERT OR IGNORE INTO LocalFolders VALUES(1, 10, 'top', NULL, 0, '')");
        dbtest::run(db, "INSERT OR IGNORE INTO LocalFolders VALUES(1, 11, 'sub', 10, 0, '')");
        // The rights rows belong to the platform-side rows.
        dbtest::run(db, "INSERT OR IGNORE INTO RemoteFolders VALUES(1, 10, 'top', NULL, 0, '')");
        dbtest::run(db, "INSERT OR IGNORE INTO RemoteFolders VALUES(1, 11, 'sub', 10, 0, '')");
        dbtest::run(db, "INSERT OR IGNORE INTO RemoteFolders VALUES(1, 12, 'sub2', 10, 0, '')");
        // Folder 11 gets the bits under test, while folder 12 has a fixed 6, so the answer tells
        // which of the two the path led to.
        dbtest::run(db, "INSERT OR REPLACE INTO FolderRights VALUES(1, 11, " + std::to_string(bits) + ")");
        dbtest::run(db, "INSERT OR REPLACE INTO FolderRights VALUES(1, 12, 6)");
    };
    // Same name as folder 11 and same parent, but another id: it can take over the path "sub" once
    // 11 has been renamed.
    FolderInfo other_sub;
    other_sub.id = 12;
    other_sub.parent_id = 10;
    other_sub.name = "sub";
    struct change_case {
        const char* name;
        std::function<void()> change;
        int expected;
    };
    // As 3 is the starting value, 7 is 3 with 4 added. A renamed folder leaves nothing at the
    // path, hence 0. When folder 12 moves in, the answer is its own 6 and not the 3 remembered for
    // the path.
    const change_case cases[] = {
        {"bits added", [&] { EXPECT_TRUE(manager->enableFolderSyncType(1, 11, 4)); }, 7},
        {"the folder renamed", [&] { EXPECT_TRUE(manager->renameFolder(1, 11, "old", true)); }, 0},
        {"another folder at its path",
         [&] {
             EXPECT_TRUE(manager->renameFolder(1, 11, "old", true));
             EXPECT_TRUE(manager->addFolder(&other_sub, 1, true, true, false));
         },
         6},
        {"its parent's row gone", [&] { EXPECT_TRUE(manager->deleteFolder(10, 1, true)); }, 0},
        {"every row gone", [&] { manager->clearCaches(); }, 0},
        {"another file in its place",
         [&] { replace_folders_file([&](const std::string& other) { seed(other, 5); }); }, 5},
    };
    for (const change_case& each : cases) {
        {
            dbtest::connection db(f.folders);
            // Undoes the renames and the added folder of earlier cases. The seed cannot do this,
            // since it ignores rows that already exist.
            dbtest::run(db, "DELETE FROM LocalFolders WHERE id = 12");
            dbtest::run(db, "UPDATE LocalFolders SET name = 'sub' WHERE id = 11");
        }
        seed(f.folders, 3);
        databasemanager::destroy_instance();
        manager = databasemanager::instance();
        // The path is relative to the task's root folder, so it does not contain the name 'top'.
        ASSERT_EQ(manager->getFolderSyncType(1, QString("sub")), 3) << each.name;
        ASSERT_EQ(manager->getFolderSyncType(1, QString("sub")), 3) << each.name;
        each.change();
        EXPECT_EQ(manager->getFolderSyncType(1, QString("sub")), each.expected) << each.name;
    }
}

// Looked up many times between changes, the bits of the folder at a path are read from the file
// once per path.
TEST_F(ManagerTest, RepeatedFolderSyncTypeLookUpsByPathReadTheFileOnce) {
    {
        dbtest::connection db(f.folders);
        dbtest::run(db, "INSERT INTO LocalFolders VALUES(1, 10, 'top', NULL, 0, '')");
        dbtest::run(db, "INSERT INTO LocalFolders VALUES(1, 11, 'sub', 10, 0, '')");
        dbtest::run(db, "INSERT INTO RemoteFolders VALUES(1, 11, 'sub', NULL, 0, '')");
        dbtest::run(db, "INSERT INTO FolderRights VALUES(1, 11, 3)");
    }
    sqldb::count_lone_reads_on("folderscache.db");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(manager->getFolderSyncType(1, QString("sub")), 3);
    // A path that leads to no folder is remembered as well, so the second look-up adds no read.
    EXPECT_EQ(manager->getFolderSyncType(1, QString("none")), 0) << "no folder at the path";
    EXPECT_EQ(manager->getFolderSyncType(1, QString("none")), 0);
    const std::uint64_t before_change = sqldb::lone_reads_counted();
    EXPECT_TRUE(manager->enableFolderSyncType(1, 11, 4));
    // Taken again after the change, because the change may read the file itself and those reads
    // are not look-ups.
    const std::uint64_t at_change = sqldb::lone_reads_counted();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(manager->getFolderSyncType(1, QString("sub")), 7);
    EXPECT_EQ(manager->getFolderSyncType(1, QString("none")), 0);
    const std::uint64_t after_change = sqldb::lone_reads_counted();
    sqldb::count_lone_reads_on("");
    // One for "sub" and one for "none", however many statements the walk to the folder and the
    // reading of its bits need.
    EXPECT_EQ(before_change, 2u);
    // The change makes both paths read again, once each.
    EXPECT_EQ(after_change - at_change, 2u);
}

// The task of a folder is answered from memory between two changes of the folder rows: each
// change the manager makes, itself or through the cascade of a parent's row, is seen by the next
// look-up, and so is a file put in place of the one read.
TEST_F(ManagerTest, AFolderTaskLookUpSeesEveryChangeOfItsRows) {
    // The task number is a parameter, so that the replacement file can give the same folder to
    // another task.
    const auto seed = [&](const std::string& path, int task) {
        dbtest::connection db(path);
        const std::string t = std::to_string(task);
        // Each case starts from the platform-side rows alone.
        dbtest::run(db, "DELETE FROM LocalFolders");
        dbtest::run(db, "INSERT OR IGNORE INTO RemoteFolders VALUES(" + t + ", 10, 'top', NULL, 0, '')");
        dbtest::run(db, "INSERT OR IGNORE INTO RemoteFolders VALUES(" + t + ", 11, 'sub', 10, 0, '')");
    };
    // Same id as the seeded remote folder, to be added as a local row under task 2.
    FolderInfo local_copy;
    local_copy.id = 11;
    local_copy.parent_id = 0;
    local_copy.name = "sub";
    struct change_case {
        const char* name;
        std::function<void()> change;
        int expected;
    };
    // Folder 11 starts as task 1's through its remote row. Once a local row exists it takes
    // precedence, so the first case expects 2. Removing the row or its parent gives 0, and the
    // replacement file names task 3.
    const change_case cases[] = {
        {"a local row of another task", [&] { EXPECT_TRUE(manager->addFolder(&local_copy, 2, true, true, false)); }, 2},
        {"the folder row gone", [&] { EXPECT_TRUE(manager->deleteFolder(11, 1, false)); }, 0},
        {"its parent's row gone", [&] { EXPECT_TRUE(manager->deleteFolder(10, 1, false)); }, 0},
        {"the task's rows gone", [&] { EXPECT_TRUE(manager->deleteTaskCache(1)); }, 0},
        {"every row gone", [&] { manager->clearCaches(); }, 0},
        {"another file in its place",
         [&] { replace_folders_file([&](const std::string& other) { seed(other, 3); }); }, 3},
    };
    for (const change_case& each : cases) {
        seed(f.folders, 1);
        databasemanager::destroy_instance();
        manager = databasemanager::instance();
        ASSERT_EQ(manager->getTaskIdOfFolder(11), 1) << each.name;
        // Answered from memory, so that the change has a remembered task to displace.
        ASSERT_EQ(manager->getTaskIdOfFolder(11), 1) << each.name;
        each.change();
        EXPECT_EQ(manager->getTaskIdOfFolder(11), each.expected) << each.name;
    }
}

// Looked up many times between changes, the task is read from the file once per folder.
TEST_F(ManagerTest, RepeatedFolderTaskLookUpsReadTheFileOnce) {
    dbtest::run(dbtest::connection(f.folders), "INSERT INTO RemoteFolders VALUES(1, 11, 'sub', NULL, 0, '')");
    // The text must equal the manager's own statement to be counted. It fetches the local and the
    // remote task in one run, so a look-up that reaches the file counts once.
    const std::string read = "SELECT (SELECT task_id FROM LocalFolders WHERE id = ?1 LIMIT 1), "
                             "(SELECT task_id FROM RemoteFolders WHERE id = ?1 LIMIT 1)";
    char thread[16] = {};
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    sqldb::count_runs_of(read, "folderscache.db", thread);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(manager->getTaskIdOfFolder(11), 1);
    // 0 is the answer for an unknown folder, and it is remembered. It is this remembered 0 that
    // the addFolder call below has to displace.
    EXPECT_EQ(manager->getTaskIdOfFolder(12), 0) << "a folder without rows";
    EXPECT_EQ(manager->getTaskIdOfFolder(12), 0);
    const std::uint64_t before_change = sqldb::runs_counted();
    FolderInfo added;
    added.id = 12;
    added.parent_id = 0;
    added.name = "new";
    // The first false puts the row on the remote side, and it names task 2 for a folder that was
    // unknown until now.
    EXPECT_TRUE(manager->addFolder(&added, 2, false, true, false));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(manager->getTaskIdOfFolder(12), 2);
    // Folder 11 did not change, yet its remembered task was dropped along with the rest. It
    // accounts for one of the two reads after the change.
    EXPECT_EQ(manager->getTaskIdOfFolder(11), 1);
    const std::uint64_t after_change = sqldb::runs_counted();
    sqldb::count_runs_of("", "", "");
    EXPECT_EQ(before_change, 2u);
    // The change makes both folders read again, once each.
    EXPECT_EQ(after_change - before_change, 2u);
}
