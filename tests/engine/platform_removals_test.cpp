// Removals that involve the platform, against the emulator with real folders and a real cache:
// a local deletion carried to the platform (a file the platform refuses to delete because it
// holds a newer content stays known), and a folder whose rights changed (files the user may no
// longer download, a folder the user may no longer read).
#include "engine_platform_support.h"

#include "support/log_capture.h"

#include <QFile>

using namespace enginetest;

namespace {

using PlatformRemovals = PlatformEngineTest;

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

// One answer of the platform to a deletion and what the registry then shows.
struct removal_row {
    std::string effect;  // empty: the emulator's own answer
    // Status delete_remote_element must return. It can be Ok although the platform did not answer
    // with success, see the 404 row.
    int status;
    // Word that ends the log line. It is more precise than the status: a 404 returns Ok but is
    // logged as NotFound.
    const char* outcome;
    // True when the deletion must leave both the registry's node and the cache row in place.
    bool node_left;
};

}  // namespace

// Each row deletes a file of its own, created on the emulator first so that its id is real there.
// Only a success or a 404 may drop the node; after any other answer in the table the file must
// stay known.
TEST_P(PlatformRemovals, a_file_deletion_on_the_platform_table) {
    const removal_row rows[] = {
        {"", Ok, "Ok", false},
        {R"("status":404)", Ok, "NotFound", false},
        {R"("status":409)", Conflicted, "Conflicted", true},
        {R"("status":403)", PermissionDenied, "PermissionDenied", true},
        {R"("status":402)", PaymentRequired, "PaymentRequired", true},
        {R"("status":401)", InvalidAccount, "InvalidAccount", true},
        {R"("status":500)", Unknown, "Unknown", true},
    };
    auto* remote = new_remote_tree();
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        auto made = client.create_empty_file(name, top, md5_text(""));
        ASSERT_TRUE(made.first);
        ids.push_back(made.first->id);
        add(remote, file_node(made.first->id, name, 0, md5_text("")));
    }
    install(new_local_tree(), remote);
    // One capture serves all rows and is not emptied between them. The lines cannot be confused,
    // since each carries its own file id and name.
    kestro_test::log_capture log(0);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const removal_row& r = rows[i];
        SCOPED_TRACE(r.outcome);
        const std::string path = task_root + "/f" + std::to_string(i) + ".txt";
        // The answer is tied to the path of this row's file and serves one request. Row 0 sets
        // none, so there the emulator carries out the deletion itself.
        if (!r.effect.empty()) answer_once("/api/file/" + std::to_string(ids[i]), r.effect);
        EXPECT_EQ(registry().delete_remote_element(1, path, &client, true).status, r.status);
        EXPECT_EQ(registry().has_file(1, ids[i], false), r.node_left);
        // The cache has to agree with the tree in memory. For the 409 row has_file is true and the
        // count "1"; for the 404 row they are false and "0".
        EXPECT_EQ(cache_value("SELECT COUNT(*) FROM RemoteFiles WHERE id=" + std::to_string(ids[i])),
                  r.node_left ? "1" : "0");
        EXPECT_TRUE(api_test::has_line(log.text(), "DEBUG",
                                       "[Evt] fiid=" + std::to_string(ids[i]) + " foid=" + std::to_string(top) +
                                           " fina=\"/top/f" + std::to_string(i) + ".txt\" taid=1 Suppression du "
                                           "fichier distant by path, return value=" + r.outcome + "."));
    }
    // Seven rows, seven DELETE requests: a second try after a refusal, or a row settled without
    // asking, would change the count.
    EXPECT_EQ(requests_to("DELETE", "/api/file/").size(), std::size(rows));
}

TEST_P(PlatformRemovals, a_folder_deletion_on_the_platform_table) {
    const removal_row rows[] = {
        {"", Ok, "Ok", false},
        {R"("status":403)", PermissionDenied, "PermissionDenied", true},
        {R"("status":402)", PaymentRequired, "PaymentRequired", true},
        {R"("status":401)", InvalidAccount, "InvalidAccount", true},
        {R"("status":500)", Unknown, "Unknown", true},
        {R"("close":true)", Unknown, "Unknown", true},
    };
    auto* remote = new_remote_tree();
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        ids.push_back(make_folder(top, "d" + std::to_string(i)));
        // The inner file exists only in the tree, not on the emulator. It shows that a folder's
        // content shares its fate: 9000 leaves the cache with d0, while 9001 stays because d1 was
        // refused.
        add(add(remote, folder_node(ids.back(), "d" + std::to_string(i))), file_node(9000 + i, "inside.txt"));
    }
    install(new_local_tree(), remote);
    kestro_test::log_capture log(0);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const removal_row& r = rows[i];
        // The effect names the row here, because two rows share the outcome "Unknown".
        SCOPED_TRACE(r.effect);
        const std::string path = task_root + "/d" + std::to_string(i);
        if (!r.effect.empty()) answer_once("/api/folder/" + std::to_string(ids[i]), r.effect);
        EXPECT_EQ(registry().delete_remote_element(1, path, &client, true).status, r.status);
        EXPECT_EQ(registry().has_folder(1, ids[i], false), r.node_left);
        EXPECT_EQ(cache_value("SELECT COUNT(*) FROM RemoteFiles WHERE id=" + std::to_string(9000 + i)),
                  r.node_left ? "1" : "0");
        // Unlike the line for a file, this one gives the folder's own id as foid and its full
        // path, not the parent's id and a path starting at "/top".
        EXPECT_TRUE(api_test::has_line(log.text(), "DEBUG",
                                       "[Evt] foid=" + std::to_string(ids[i]) + " fona=\"" + path +
                                           "\" taid=1 Suppression du dossier distant, return value=" + r.outcome +
                                           "."));
    }
}

// Five calls that must not reach the platform, each for its own reason: the last argument is false
// (twice), the path has no node, the path is the task's root, or the task is unknown.
TEST_P(PlatformRemovals, without_the_platform_nothing_is_asked) {
    const std::int64_t folder = make_folder(top, "d");
    auto* remote = new_remote_tree();
    add(remote, folder_node(folder, "d"));
    add(remote, file_node(77, "f.txt"));
    install(new_local_tree(), remote);
    // Drops what the preparation sent, so that the empty list checked below speaks of the
    // deletions alone.
    api_test::clear_requests(*emulator);
    EXPECT_EQ(registry().delete_remote_element(1, task_root + "/d", &client, false).status, Ok);
    EXPECT_EQ(registry().delete_remote_element(1, task_root + "/f.txt", &client, false).status, Ok);
    EXPECT_EQ(registry().delete_remote_element(1, task_root + "/missing/x", &client, true).status, Ok);
    // Naming the root itself returns Ok but removes nothing: "top" must still be known at the end.
    EXPECT_EQ(registry().delete_remote_element(1, task_root, &client, true).status, Ok);
    EXPECT_EQ(registry().delete_remote_element(2, task_root + "/d", &client, true).status, TaskNotFound);
    EXPECT_TRUE(api_test::requests(*emulator).empty());
    EXPECT_FALSE(registry().has_folder(1, folder, false));
    EXPECT_FALSE(registry().has_file(1, 77, false));
    EXPECT_TRUE(registry().has_folder(1, top, false));
}

namespace {

// The folder "proj" of the task, known to both trees, and on disk with what happened since.
class RightsApplication : public PlatformEngineTest {
protected:
    // Leaves four files on disk: synced.txt and sub/deep.txt match their nodes, edited.txt differs
    // from its node, and new.txt has no node. The remote tree holds the folder without any file.
    void SetUp() override {
        PlatformEngineTest::SetUp();
        proj_id = make_folder(top, "proj");
        proj = task_root + "/proj";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(proj + "/sub")));
        auto* local = new_local_tree();
        auto* folder = add(local, folder_node(proj_id, "proj"));
        synced(folder, 1, "synced.txt", "S", proj);
        synced(folder, 2, "edited.txt", "old", proj);
        // Overwrites what synced() just wrote, so it must come after it. "old" and "new" are both
        // 3 bytes long, so the size cannot reveal the edit, while the recorded MD5 no longer fits.
        kestro_test::write_file(proj + "/edited.txt", "new");
        synced(add(folder, folder_node(11, "sub")), 3, "deep.txt", "D", proj + "/sub");
        kestro_test::write_file(proj + "/new.txt", "never uploaded");
        auto* remote = new_remote_tree();
        add(remote, folder_node(proj_id, "proj"));
        install(local, remote);
        api_test::clear_requests(*emulator);
    }
    // Writes the file and adds a node with the same size and hash. The caller must pass as "at"
    // the directory on disk that belongs to the folder node; nothing here checks that they match.
    void synced(FolderInfo* folder, std::int64_t id, const std::string& name, const std::string& content,
                const std::string& at) {
        kestro_test::write_file(at + "/" + name, content);
        add(folder, file_node(id, name, content.size(), md5_text(content)));
    }
    void answer_fields(const std::string& effect) { answer_once("/api/folder/" + std::to_string(proj_id), effect); }

    std::int64_t proj_id = 0;
    std::string proj;
};

using RightsApplicationHttp = RightsApplication;

}  // namespace

// Losing the download right touches only the files directly in the folder. The unchanged one is
// deleted, the edited and the new one stay on disk, and the sub-folder is left alone.
TEST_P(RightsApplicationHttp, without_the_download_right_only_the_synced_files_of_the_folder_go) {
    answer_fields(R"("status":200,"body":{"can_download":false,"can_write":true,"can_delete":true})");
    EXPECT_TRUE(registry().apply_folder_rights(1, proj_id, &client));
    EXPECT_EQ(requests_to("GET", "/api/folder/").front().target,
              "/api/folder/" + std::to_string(proj_id) +
                  "?depth=1&_query=folder.can_download,folder.can_write,folder.can_delete");

    EXPECT_FALSE(exists(proj + "/synced.txt"));
    // Its content equals what was recorded at the last synchronisation, so it is deleted outright
    // without a copy in the recycle bin.
    EXPECT_FALSE(in_trash("synced.txt"));
    EXPECT_EQ(kestro_test::read_file(proj + "/edited.txt"), "new");
    EXPECT_TRUE(exists(proj + "/new.txt"));
    EXPECT_TRUE(exists(proj + "/sub/deep.txt"));
    EXPECT_FALSE(registry().has_file(1, 1, true));
    EXPECT_FALSE(registry().has_file(1, 2, true));  // the tree forgets it, the disk keeps it
    EXPECT_TRUE(registry().has_file(1, 3, true));
    // Only the deletion that happened stays announced.
    EXPECT_EQ(own_changes(LocalElementDeleted), (std::vector<std::string>{proj + "/synced.txt"}));
}

// A 403 for the folder itself counts as the loss of the read right, and the call still returns
// true. The whole folder leaves the disk, sub-folders included.
TEST_P(RightsApplicationHttp, without_the_read_right_the_folder_goes_and_unsynced_content_to_the_recycle_bin) {
    answer_fields(R"("status":403)");
    kestro_test::log_capture log(0);
    EXPECT_TRUE(registry().apply_folder_rights(1, proj_id, &client));
    EXPECT_FALSE(exists(proj));
    EXPECT_TRUE(in_trash("edited.txt"));
    EXPECT_TRUE(in_trash("new.txt"));
    EXPECT_FALSE(in_trash("synced.txt"));
    EXPECT_FALSE(in_trash("deep.txt"));
    EXPECT_FALSE(registry().has_folder(1, proj_id, true));
    // Id 11 is "sub": the rows of nested folders must go together with that of "proj".
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFolders WHERE id IN (11, " + std::to_string(proj_id) + ")"), "0");
    std::vector<std::string> deleted = own_changes(LocalElementDeleted);
    // Sorted because the order of the deletions is not part of what is checked. All six paths are
    // announced, edited.txt too, since this time it really left the folder.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{proj, proj + "/edited.txt", proj + "/new.txt", proj + "/sub",
                                                 proj + "/sub/deep.txt", proj + "/synced.txt"}));
    EXPECT_NE(log.text().find("perte de donnee sur le fichier : \"" + proj + "/new.txt\""), std::string::npos);
}

TEST_P(RightsApplicationHttp, other_answers) {
    answer_fields(R"("status":404)");
    EXPECT_TRUE(registry().apply_folder_rights(1, proj_id, &client));
    // The 404 was used up by the call before. A 500 says nothing about the rights, so the call
    // reports failure and changes nothing.
    answer_fields(R"("status":500)");
    EXPECT_FALSE(registry().apply_folder_rights(1, proj_id, &client));
    // Rights that still allow downloading leave the content alone.
    EXPECT_TRUE(registry().apply_folder_rights(1, proj_id, &client));
    // Checked once after all three calls, so it covers the 404 and the 500 as well as the
    // emulator's own answer to the third.
    EXPECT_TRUE(exists(proj + "/synced.txt"));
    EXPECT_TRUE(registry().has_file(1, 1, true));
    EXPECT_TRUE(own_changes(LocalElementDeleted).empty());

    api_test::clear_requests(*emulator);
    EXPECT_TRUE(registry().apply_folder_rights(1, 424242, &client));  // not in the local tree
    // An unknown task is a failure, whereas an unknown folder in a known task counts as done;
    // neither sends a request.
    EXPECT_FALSE(registry().apply_folder_rights(5, proj_id, &client));
    EXPECT_TRUE(api_test::requests(*emulator).empty());
}

// Tests written with TEST_P run only for suites instantiated here, so a new fixture or alias needs
// its own line.
INSTANTIATE_TEST_SUITE_P(Http, PlatformRemovals, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Http, RightsApplicationHttp, ::testing::Values(false));
