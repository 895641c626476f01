// The catch-up of a restart after this client uploaded files: the rows its uploads write hold the
// platform's GUID from the upload's answer; a file row left without it (by an earlier version of
// the client, whose uploads kept none) is repaired by one cache-check event, and the cost of each
// such event does not grow with the tree the task already holds; what changed on the platform
// while the client was off is applied as before.

#include "startup_support.h"

#include "database/sqldb.h"
#include "filesystem/application_folders.h"


namespace enginetest {
namespace {

constexpr int uploaded_per_round = 30;

class RestartCatchUp : public StartupTest {
protected:
    // `folders` folders of 100 files in a folder `name` on the platform and the same files here,
    // in step; the listing gives their rows the platform's GUIDs.
    std::int64_t add_synchronised_tree(const std::string& name, int folders) {
        const std::int64_t holder = make_folder(top, name);
        EXPECT_NE(holder, 0);
        const auto made = api_test::control_json(*emulator, "POST", "tree",
                                                 "{\"owner\":\"alice\",\"parent\":" + std::to_string(holder) +
                                                     ",\"fanout\":[" + std::to_string(folders) +
                                                     "],\"files\":100,\"content\":\"x\"}");
        EXPECT_FALSE(made.isEmpty());
        for (int f = 0; f < folders; ++f)
            for (int i = 0; i < 100; ++i)
                local_file(name + "/F1-" + std::to_string(f) + "/file-" + std::to_string(i) + ".txt", "x");
        return holder;
    }

    // Files made here and uploaded: their rows hold the GUID the uploads' answers gave.
    std::vector<std::string> upload_new_files(const std::string& round) {
        std::vector<std::string> names;
        for (int i = 0; i < uploaded_per_round; ++i) {
            names.push_back(round + "-up-" + std::to_string(i) + ".txt");
            local_file(names.back(), "uploaded " + round + std::to_string(i));
        }
        EXPECT_TRUE(settle());
        expect_rows_repaired(names);
        return names;
    }

    // The platform ids of the files, at the top of the task or below `folder`.
    std::vector<std::int64_t> file_ids(const std::vector<std::string>& names) {
        std::vector<std::int64_t> ids;
        for (const std::string& name : names)
            if (const auto file = client.get_file_by_path(top, name).first) ids.push_back(file->id);
        return ids;
    }
    std::vector<std::int64_t> file_ids_below(std::int64_t folder) {
        std::vector<std::int64_t> ids;
        folder_tree_result listed = client.get_folder_tree(folder, -1, 0);
        if (listed.tree) collect_ids(*listed.tree, ids);
        return ids;
    }
    static void collect_ids(const FolderInfo& folder, std::vector<std::int64_t>& ids) {
        for (const FileInfo* file : folder.files) ids.push_back(file->id);
        for (const FolderInfo* sub : folder.folders) collect_ids(*sub, ids);
    }

    // The rows of those files without their GUIDs, as an earlier version of the client left the
    // rows of its uploads; while the engine is stopped.
    void forget_guids(const std::vector<std::int64_t>& ids) {
        sqlite3* db = sqldb::open(get_folderscache_db_path());
        ASSERT_NE(db, nullptr);
        for (const std::int64_t id : ids) {
            sqldb::statement st;
            ASSERT_TRUE(st.prepare(db, "UPDATE RemoteFiles SET guid = '' WHERE id = ?1 AND task_id = ?2"));
            st.bind(1, id);
            st.bind(2, std::int64_t{task_id});
            EXPECT_EQ(st.step(), SQLITE_DONE);
        }
        sqldb::close(db);
    }

    int guid_reads() {
        int count = 0;
        for (const api_test::logged_request& request : api_test::requests(*emulator))
            if (request.method == "GET" && request.target.find("?_query=file.guid") != std::string::npos) ++count;
        return count;
    }

    // A restart that repairs the rows of those files; the rows SQLite stepped through for the
    // remote event thread on the cache during its catch-up: a count, which a busy machine does
    // not change.
    double restart_and_count_steps(const std::vector<std::int64_t>& repaired, int max_ms = 120000) {
        const int repairs = static_cast<int>(repaired.size());
        stop_engine();
        forget_guids(repaired);
        api_test::clear_requests(*emulator);
        sqldb::count_steps_on("folderscache.db", "RemoteEventProc");
        EXPECT_TRUE(start_engine());
        EXPECT_TRUE(settle(max_ms));
        const double steps = static_cast<double>(sqldb::steps_counted());
        sqldb::count_steps_on("", "");
        EXPECT_EQ(guid_reads(), repairs);
        return steps;
    }

    std::string platform_guid(std::int64_t file) {
        std::string guid;
        unsigned status = 0;
        EXPECT_TRUE(client.get_file_guid(file, guid, status)) << status;
        return guid;
    }

    // Each of these files' rows holds the platform's GUID.
    void expect_rows_repaired(const std::vector<std::string>& names) {
        sqlite3* db = sqldb::open(get_folderscache_db_path());
        ASSERT_NE(db, nullptr);
        for (const std::string& name : names) {
            const auto file = client.get_file_by_path(top, name).first;
            ASSERT_TRUE(file) << name;
            EXPECT_EQ(platform_row_guid(db, file->id), platform_guid(file->id)) << name;
        }
        sqldb::close(db);
    }

    std::string platform_row_guid(sqlite3* db, std::int64_t file) {
        sqldb::statement st;
        std::string guid;
        if (st.prepare(db, "SELECT guid FROM RemoteFiles WHERE id = ?1 AND task_id = ?2")) {
            st.bind(1, file);
            st.bind(2, std::int64_t{task_id});
            if (st.step() == SQLITE_ROW) guid = st.text(0);
        }
        return guid;
    }
};

// The same repairs with a hundred times more files: each reads about as many rows. Each goes on
// from the row the last one found instead of searching the table from its first row.
TEST_P(RestartCatchUp, each_repair_costs_the_same_whatever_the_tree) {
    add_synchronised_tree("small", 1);
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto uploaded = upload_new_files("small");
    const double small_tree = restart_and_count_steps(file_ids(uploaded)) / uploaded_per_round;
    expect_rows_repaired(uploaded);

    // Found here and on the platform, the new files' rows left without their GUIDs too: the next
    // start repairs them.
    stop_engine();
    const std::int64_t large = add_synchronised_tree("large", 100);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle(300000));
    const std::vector<std::int64_t> large_files = file_ids_below(large);
    ASSERT_EQ(large_files.size(), 100u * 100u);
    const int large_repairs = 100 * 100;
    const double large_tree = restart_and_count_steps(large_files, 300000) / large_repairs;
    qint64 missing = 0, row = 0;
    EXPECT_FALSE(databasemanager::instance()->getFileWithoutGuid(task_id, 0, missing, row)) << missing;

    // From the first row, each repair of the large tree would read about 10,000 rows.
    EXPECT_LT(large_tree, 2 * small_tree) << "rows read per repair with 130 files: " << small_tree
                                          << ", with 10,160 files: " << large_tree;
}

// While the client was off the platform changed: the catch-up applies each change as a platform
// event would, the repairs go on beside it, and a file made here meanwhile goes up once, its
// platform event taken for its own upload's.
TEST_P(RestartCatchUp, changes_made_on_the_platform_while_off_are_applied) {
    add_synchronised_tree("tree", 2);
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto uploaded = upload_new_files("first");
    stop_engine();
    forget_guids(file_ids(uploaded));

    const auto edited = client.get_file_by_path(top, "tree/F1-0/file-1.txt").first;
    const auto removed = client.get_file_by_path(top, "tree/F1-1/file-2.txt").first;
    const auto own_edited = client.get_file_by_path(top, uploaded[0]).first;
    ASSERT_TRUE(edited && removed && own_edited);
    ASSERT_TRUE(upload_from_elsewhere("file-1.txt", "edited on the platform", edited->parent_id));
    ASSERT_TRUE(upload_from_elsewhere(uploaded[0], "own upload edited on the platform", top));
    ASSERT_EQ(client.delete_file(removed->id, nullptr), delete_file_result::Ok);
    const std::int64_t created = remote_file("made-there.txt", "made on the platform", top);
    ASSERT_NE(created, 0);
    local_file("made-here.txt", "made here while off");

    api_test::clear_requests(*emulator);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    const auto local = local_state();
    EXPECT_EQ(local, remote_state());
    EXPECT_EQ(local.at("tree/F1-0/file-1.txt"), md5_text("edited on the platform"));
    EXPECT_EQ(local.at(uploaded[0]), md5_text("own upload edited on the platform"));
    EXPECT_EQ(local.count("tree/F1-1/file-2.txt"), 0u);
    EXPECT_EQ(local.at("made-there.txt"), md5_text("made on the platform"));
    EXPECT_EQ(local.at("made-here.txt"), md5_text("made here while off"));
    expect_rows_repaired(uploaded);

    // Uploaded by this start: its row holds its GUID at once, nothing is left to repair.
    const auto made_here = client.get_file_by_path(top, "made-here.txt").first;
    ASSERT_TRUE(made_here);
    expect_rows_repaired({"made-here.txt"});
    qint64 missing = 0, row = 0;
    EXPECT_FALSE(databasemanager::instance()->getFileWithoutGuid(task_id, 0, missing, row)) << missing;
    int downloads = 0;
    for (const api_test::logged_request& request : api_test::requests(*emulator)) {
        if (request.target.rfind("/api/file/" + std::to_string(made_here->id) + "/download", 0) == 0) ++downloads;
    }
    EXPECT_EQ(downloads, 0);
}

INSTANTIATE_TEST_SUITE_P(Emulator, RestartCatchUp, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
