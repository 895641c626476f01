// What the remote pipeline costs the local databases per file: a burst of files another user
// creates on the platform is handled without parsing the same lookups and row writes again for
// each file.

#include "remote_pipeline_support.h"

#include "api/model/remote_event_types.h"
#include "database/databasemanager.h"
#include "database/sqldb.h"

#include <functional>

#include <string>
#include <vector>

using namespace enginetest;

namespace {

// Stops the count when the test ends, however it ends.
struct parse_count {
    explicit parse_count(const std::string& file_name) { sqldb::count_parses_on(file_name); }
    ~parse_count() { sqldb::count_parses_on(""); }
    std::uint64_t value() const { return sqldb::parses_counted(); }
};

}  // namespace

class RemoteLookupCost : public RemotePipelineTest {
protected:
    // bob's burst of `count` new files, waited for until every one has landed whole; their names.
    std::vector<std::string> land_burst(const std::string& prefix, int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back(prefix + std::to_string(i) + ".txt");
            bob_file(top, names.back(), "content of " + names.back());
        }
        EXPECT_TRUE(wait_until([&] {
            for (const std::string& name : names)
                if (content_of(local(name)) != "content of " + name) return false;
            return true;
        }));
        EXPECT_TRUE(wait_idle());
        return names;
    }

    // The parses during such a burst on the connections to the database file of that name.
    std::uint64_t parses_for_burst(const std::string& file_name, const std::string& prefix, int count) {
        const parse_count parses(file_name);
        land_burst(prefix, count);
        return parses.value();
    }

    // bob's `count` empty new files, made before the pipeline starts so that their events come in
    // one batch, as after a pause; their names. The pipeline runs with that many transfer threads
    // until `reached` holds of the names.
    using names_check = std::function<bool(const std::vector<std::string>&)>;
    std::vector<std::string> burst_of_one_batch(int count, int transfer_threads, const names_check& reached) {
        install(new_local_tree(), new_remote_tree());
        const int all = SyncS | SyncD | SyncF;
        enable_sync_bits(1, top, &all);
        apifunctions api = apimanager::instance()->get_api();
        const std::int64_t first_event = static_cast<std::int64_t>(api.get_latest_event()) + 1;
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back("batch" + std::to_string(i) + ".txt");
            bob("POST", "/api/file", R"({"parent_id":)" + std::to_string(top) + R"(,"name":")" + names.back() + "\"}");
        }
        EventManager* manager = EventManager::instance();
        manager->createTransferPool(transfer_threads);
        manager->startRemotePipeline(first_event);
        EXPECT_TRUE(wait_until([&] { return reached(names); }));
        return names;
    }
};

// Stops the count when the test ends, however it ends.
struct commit_count {
    commit_count(const std::string& file_name, const std::string& thread_name) {
        sqldb::count_commits_on(file_name, thread_name);
    }
    ~commit_count() { sqldb::count_commits_on("", ""); }
    std::uint64_t value() const { return sqldb::commits_counted(); }
};

// Each commit empties the journal and takes and drops the file's locks: the rows a batch of
// creations writes for its files go a few dozen to a commit, not one commit per file.
TEST_P(RemoteLookupCost, a_batch_of_new_files_writes_their_rows_in_few_commits) {
    constexpr int count = 24;
    const commit_count commits("folderscache.db", "RemoteEventProc");
    const std::vector<std::string> names = burst_of_one_batch(count, 2, [&](const std::vector<std::string>& made) {
        for (const std::string& name : made)
            if (content_of(local(name)) != "") return false;
        return true;
    });
    EXPECT_TRUE(wait_idle());
    const std::uint64_t committed = commits.value();
    for (const std::string& name : names) EXPECT_EQ(content_of(local(name)), "") << name;
    EXPECT_GE(committed, 1u) << "the rows are written";
    EXPECT_LE(committed, 4u) << committed << " commits of the remote thread for " << count << " files";
}

// The rows written together are in the cache before any of their downloads is handed on: a
// restart during a download finds the file's row, as it did when each handler wrote its own.
TEST_P(RemoteLookupCost, a_new_files_row_is_written_before_its_download_is_queued) {
    constexpr int count = 24;
    EventManager* manager = EventManager::instance();
    // No transfer thread: the downloads stay in their queue.
    burst_of_one_batch(count, 0, [&](const std::vector<std::string>&) { return manager->downloadQueueCopy().size() == count; });
    int without_row = 0;
    for (const SharedRemoteEvent& event : manager->downloadQueueCopy()) {
        ASSERT_TRUE(event);
        EXPECT_EQ(event->type, remote_event_type::file_created);
        if (databasemanager::instance()->getFileParentId(event->targetId, 1, false) != top) ++without_row;
    }
    EXPECT_EQ(without_row, 0) << without_row << " of " << count << " downloads queued before their file's row";
}

TEST_P(RemoteLookupCost, a_burst_of_new_files_parses_no_statement_again_per_file) {
    start();
    // The first files also make the statements the connections keep.
    parses_for_burst("folderscache.db", "warm", 3);
    constexpr int count = 16;
    // Each file's event is looked up by its folder and its description's reference, its rows
    // read and written; the event numbers' rows are read and written for each event. Parsed
    // anew for each file, that is several statements per file.
    struct burst {
        const char* file_name;
        const char* prefix;
    };
    for (const burst& each : {burst{"folderscache.db", "cache"}, burst{"config.db", "numbers"}}) {
        const std::uint64_t parsed = parses_for_burst(each.file_name, each.prefix, count);
        EXPECT_LT(parsed, static_cast<std::uint64_t>(count))
            << each.file_name << ": " << parsed << " statements parsed for " << count << " files";
        for (int i = 0; i < count; ++i) {
            const std::string name = each.prefix + std::to_string(i) + ".txt";
            EXPECT_EQ(content_of(local(name)), "content of " + name);
        }
    }
}

// The folder's synchronisation is asked by the handler of each creation (its check, then the
// guard of its write of the folder's bits) and by the read ahead of the queued creations: all
// are answered from the last read of the folder's row until that row changes, so the file is
// read for it a few times for the whole burst, not per file.
TEST_P(RemoteLookupCost, a_burst_of_new_files_in_one_folder_reads_its_sync_type_a_few_times_in_all) {
    install(new_local_tree(), new_remote_tree());
    const int all = SyncS | SyncD | SyncF;
    enable_sync_bits(1, top, &all);
    apifunctions api = apimanager::instance()->get_api();
    const std::int64_t first_event = static_cast<std::int64_t>(api.get_latest_event()) + 1;
    // Made before the pipeline starts: their events come in one batch, as after a pause. Empty,
    // each file is one creation event.
    constexpr int count = 16;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("burst" + std::to_string(i) + ".txt");
        bob("POST", "/api/file", R"({"parent_id":)" + std::to_string(top) + R"(,"name":")" + names.back() + "\"}");
    }
    const std::string sync_type_read = "SELECT sync_type FROM FolderRights WHERE folder_id=?1 AND task_id=?2";
    sqldb::count_runs_of(sync_type_read, "folderscache.db", "RemoteEventProc");
    EventManager* manager = EventManager::instance();
    manager->createTransferPool(2);
    manager->startRemotePipeline(first_event);
    EXPECT_TRUE(wait_until([&] {
        for (const std::string& name : names)
            if (content_of(local(name)) != "") return false;
        return true;
    }));
    EXPECT_TRUE(wait_idle());
    const std::uint64_t reads = sqldb::runs_counted();
    sqldb::count_runs_of("", "", "");
    EXPECT_LE(reads, 4u) << reads << " reads of the folder's synchronisation for " << count << " files";
}

// Each platform event's task is that of its folder, asked at its arrival: answered from the last
// read of the folder's rows until one of them changes, a burst in one folder reads them a few
// times in all, not once per file.
TEST_P(RemoteLookupCost, a_burst_of_new_files_in_one_folder_reads_its_task_a_few_times_in_all) {
    start();
    land_burst("warm", 3);
    constexpr int count = 16;
    const std::string task_read = "SELECT (SELECT task_id FROM LocalFolders WHERE id = ?1 LIMIT 1), "
                                  "(SELECT task_id FROM RemoteFolders WHERE id = ?1 LIMIT 1)";
    sqldb::count_runs_of(task_read, "folderscache.db", "EventListenerTh");
    const std::vector<std::string> names = land_burst("task", count);
    const std::uint64_t reads = sqldb::runs_counted();
    sqldb::count_runs_of("", "", "");
    for (const std::string& name : names) EXPECT_EQ(content_of(local(name)), "content of " + name);
    EXPECT_LE(reads, 4u) << reads << " reads of the folder's task for " << count << " files";
}

// Each query run on its own takes and drops the file's lock, checks for a journal and reads the
// file's header. A burst of new files another user makes (a creation and an edit each) comes
// down with few of them per file: the file's two rows read together before its read ahead and at
// its handling, its folder's two rows together at its arrival, the folder's rights from memory.
TEST_P(RemoteLookupCost, a_burst_of_new_files_takes_the_cache_file_lock_few_times_per_file) {
    start();
    parses_for_burst("folderscache.db", "warm", 3);
    constexpr int count = 24;
    sqldb::count_lone_reads_on("folderscache.db");
    const std::vector<std::string> names = land_burst("lone", count);
    const std::uint64_t reads = sqldb::lone_reads_counted();
    sqldb::count_lone_reads_on("");
    for (const std::string& name : names) EXPECT_EQ(content_of(local(name)), "content of " + name);
    EXPECT_GE(reads, static_cast<std::uint64_t>(count)) << "each arrival's own look-up is kept";
    EXPECT_LE(reads, static_cast<std::uint64_t>(7 * count))
        << reads << " queries on their own for " << count << " files";
}

INSTANTIATE_TEST_SUITE_P(Http, RemoteLookupCost, ::testing::Values(false), api_test::scheme_name);
