// Whether a task resumes from its stored caches and event numbers, or starts over from a
// first synchronisation with both discarded.

#include "engine/applicationinitialisation.h"

#include "api/model/remoteevententity.h"
#include "core/seam.h"
#include "engine/error_report_queue.h"
#include "engine_test_support.h"
#include "support/log_capture.h"

namespace {

using enginetest::EngineTest;

// Stands in for the report queue so that a test can read what was reported. Each call is kept as
// one string, kind and text joined by a bar, which lets a single comparison check both.
class report_recorder : public error_report_queue {
public:
    void queue_error_report(const std::string& kind, const std::string& text) override {
        reports.push_back(kind + "|" + text);
    }
    void report_done(bool) override {}
    std::vector<std::string> reports;
};

// One row of the table: what the check is given (mode, which trees exist, base event number), then
// what it must return and leave behind. The rows are positional, so a new field belongs at the end
// with a default, as the last two have.
struct cache_case {
    const char* name;
    SyncMode mode;
    int task_id;
    bool local;
    bool remote;
    // Zero means no event numbers are pending; any other value also makes the test add one event
    // id, the next number.
    std::uint64_t base;
    bool result;
    bool kept;            // caches and event numbers still stored
    bool marked;          // tasksync row now says not synchronised
    int start_kind;       // 0: untouched
    const char* report;   // the corrupt-cache key, or null
    // Only read for the key TL2_CACHE_CORRUPT, whose message also says which of the two trees was
    // there.
    const char* has_local = "";
    const char* has_remote = "";
};

class StartupCacheChecks : public EngineTest, public ::testing::WithParamInterface<cache_case> {
protected:
    // A new recorder for every case, so the count of reports checked at the end holds nothing from
    // an earlier one.
    void SetUp() override {
        EngineTest::SetUp();
        reports = std::make_shared<report_recorder>();
        seam<error_report_queue>::install(reports);
    }
    std::shared_ptr<report_recorder> reports;
};

// The count comes back as text, which is why callers compare it with "1" and "0".
std::string rows_of(int task, const char* table) {
    return enginetest::cache_value(std::string("SELECT COUNT(*) FROM ") + table + " WHERE task_id=" +
                                   std::to_string(task));
}

// Stores a complete synchronised task, hands the check the combination of the row, then compares
// the return value, the caller's objects, the database and the log.
TEST_P(StartupCacheChecks, DecidesResumeOrRestart) {
    const cache_case& c = GetParam();
    databasemanager* db = databasemanager::instance();
    const int id = c.task_id;
    // The database files outlive the singletons between the cases of this process.
    db->deleteTaskSync(id == 0 ? 99 : id);
    db->deleteTaskCache(id);
    db->deleteEventNumbers(id);
    // The row starts as synchronised with the priority "remote", so a case that leaves it alone
    // can be told from one that marks it. Task 0 gets its row under 99, which must stay untouched
    // while the caches stored under 0 are dropped.
    ASSERT_TRUE(db->addTaskSync(id == 0 ? 99 : id, "remote", true));
    std::unique_ptr<FolderInfo> local(dbtest::folder_node(10, "top"));
    std::unique_ptr<FolderInfo> remote(dbtest::folder_node(10, "top"));
    ASSERT_TRUE(db->addFolder(local.get(), id, true, true, false));
    ASSERT_TRUE(db->addFolder(remote.get(), id, false, true, false));
    RemoteEventEntity stored;
    stored.eventId = 500;
    stored.taskId = id;
    stored.setDone(true);
    ASSERT_TRUE(db->addEventNumber(stored, false));
    // Only the tree in memory goes away; its database row stays. That is how NoneWithoutEvents can
    // pass null trees and still expect one row in each table.
    if (!c.local) local.reset();
    if (!c.remote) remote.reset();

    synctask task;
    task.id = id;
    task.local_folder = "/home/u/Sync";
    task.sync_mode = c.mode;
    pendingevents pending;
    pending.base_event_id = c.base;
    if (c.base) pending.event_ids = {c.base + 1};
    // Starts as true, so the one case that expects false, BothWithEvents, passes only if the call
    // itself clears it.
    bool fresh_start = true;
    kestro_test::log_capture log;
    const bool result =
        applicationinitialisation::instance()->check_task_cache(task, pending, fresh_start, local, remote);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(task.start_kind, c.start_kind);
    EXPECT_EQ(rows_of(id, "LocalFolders"), c.kept ? "1" : "0");
    EXPECT_EQ(rows_of(id, "RemoteFolders"), c.kept ? "1" : "0");
    EXPECT_EQ(db->getEventNumbersOfTask(id).size(), c.kept ? 1 : 0);
    // Discarding has to reach the caller's trees and pending events as well as the database, or
    // the start would go on with data that is no longer stored.
    if (!c.kept) {
        EXPECT_FALSE(local);
        EXPECT_FALSE(remote);
        EXPECT_EQ(pending.base_event_id, 0u);
        EXPECT_TRUE(pending.event_ids.empty());
    }
    // Resuming needs all three: NoneWithEvents returns true but keeps nothing, and
    // NoneWithoutEvents keeps its rows but has base 0, so both remain fresh starts.
    EXPECT_EQ(fresh_start, !(c.result && c.kept && c.base));
    std::string priority;
    bool already = false;
    ASSERT_EQ(db->getTaskSync(id == 0 ? 99 : id, priority, already), 1);
    EXPECT_EQ(already, !c.marked);
    // Marked tasks start over letting the side they follow win: the folder for a task that only
    // sends, the platform for one that only receives.
    const char* const marked_as = c.mode == OneWayFromClient ? "local" : c.mode == OneWayFromServer ? "remote" : "none";
    // For a marked task that only receives, the expected priority equals the one stored at the
    // start, so there the flag checked just above is what shows the marking.
    EXPECT_EQ(priority, !c.marked ? "remote" : marked_as);
    if (c.report) {
        ASSERT_EQ(reports->reports.size(), 1u);
        // The two messages take different arguments: the first only the folder, the other also the
        // two words for the trees.
        const std::string text = std::string(c.report) == "TL2_CACHE_CORRUPT2"
                                     ? translations::instance()->tr(c.report, task.local_folder)
                                     : translations::instance()->tr(c.report, task.local_folder, c.has_local,
                                                                    c.has_remote);
        EXPECT_EQ(reports->reports[0], "startup_corrupted_cache|" + text);
    } else {
        EXPECT_TRUE(reports->reports.empty());
    }
    // The log line goes with the marking, not with the discarding: task 0 loses its caches without
    // it.
    EXPECT_EQ(log.text().find("Reinitialisation de la tache") != std::string::npos, c.marked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupCacheChecks,
    ::testing::Values(
        cache_case{"BothWithEvents", TwoWays, 3, true, true, 500, true, true, false, 2, nullptr},
        cache_case{"BothWithoutEvents", TwoWays, 3, true, true, 0, false, false, true, 0, nullptr},
        cache_case{"NoneWithEvents", TwoWays, 3, false, false, 500, true, false, true, 1,
                   "TL2_CACHE_CORRUPT2"},
        cache_case{"NoneWithoutEvents", TwoWays, 3, false, false, 0, true, true, false, 1, nullptr},
        cache_case{"RemoteMissing", TwoWays, 3, true, false, 500, false, false, true, 0, "TL2_CACHE_CORRUPT",
                   "true", "false"},
        cache_case{"LocalMissing", TwoWays, 3, false, true, 500, false, false, true, 0, "TL2_CACHE_CORRUPT",
                   "false", "true"},
        cache_case{"OneWayFromClientStartsOver", OneWayFromClient, 3, true, true, 500, false, false, true, 0,
                   nullptr},
        // A task synchronised only from the server starts over: it never stays marked as
        // synchronised without event numbers (which would stop every later start).
        cache_case{"OneWayFromServerStartsOver", OneWayFromServer, 3, true, true, 500, false, false, true, 0, nullptr},
        // A new one keeps the direction its set-up chose.
        cache_case{"OneWayFromServerNewTaskIsLeftAlone", OneWayFromServer, 3, false, false, 0, false, true, false, 0,
                   nullptr},
        cache_case{"TaskZeroIsNeverMarked", TwoWays, 0, true, true, 0, false, false, false, 0, nullptr}),
    [](const ::testing::TestParamInfo<cache_case>& param) { return std::string(param.param.name); });

}  // namespace
