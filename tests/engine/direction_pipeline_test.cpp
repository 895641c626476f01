// The task's direction in the running engine: what only one side may change stays as that side
// left it, at the first synchronisation and while the engine runs.

#include "startup_support.h"

namespace enginetest {
namespace {

using DirectionPipeline = StartupTest;

// Its folder's own files never reach the platform, even where the first synchronisation merges
// both sides; the platform's files still come down.
TEST_P(DirectionPipeline, ReceiveOnlyFirstSyncUploadsNothing) {
    local_file("mine.txt", "only here");
    local_file("mine_dir/inner.txt", "only here too");
    remote_file("theirs.txt", "from the platform", top);
    add_task(OneWayFromServer);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    const auto local = local_state();
    const auto remote = remote_state();
    EXPECT_EQ(remote, (std::map<std::string, std::string>{{"theirs.txt", md5_text("from the platform")}}));
    EXPECT_EQ(local.at("theirs.txt"), md5_text("from the platform"));
    EXPECT_EQ(local.at("mine.txt"), md5_text("only here"));
    EXPECT_EQ(local.at("mine_dir/inner.txt"), md5_text("only here too"));
}

// Where both sides hold a file, the folder's version wins for a task that only sends, even when
// its first synchronisation was set to merge.
TEST_P(DirectionPipeline, SendOnlyFirstSyncLetsTheFolderWin) {
    local_file("shared.txt", "the folder's version");
    remote_file("shared.txt", "the platform's version", top);
    add_task(OneWayFromClient);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    EXPECT_EQ(local_state(),
              (std::map<std::string, std::string>{{"shared.txt", md5_text("the folder's version")}}));
    EXPECT_EQ(remote_state(), local_state());
}

// While the engine runs, the platform's additions, changes and deletions leave the folder of a
// task that only sends as it is; the folder's own changes still go up.
TEST_P(DirectionPipeline, SendOnlyFolderIgnoresPlatformChanges) {
    local_file("kept.txt", "kept");
    local_file("edited.txt", "edited here");
    add_task(OneWayFromClient);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto synced = remote_state();
    ASSERT_EQ(synced.count("kept.txt"), 1u);
    ASSERT_EQ(synced.count("edited.txt"), 1u);

    remote_file("arrived.txt", "arrived there", top);
    make_folder(top, "arrived_dir");
    const folder_tree_result listed = client.get_folder_tree(top, 1, 0);
    ASSERT_TRUE(listed.tree);
    for (const FileInfo* file : listed.tree->files) {
        if (file->name == "kept.txt") {
            ASSERT_EQ(client.delete_file(file->id, nullptr), delete_file_result::Ok);
        }
    }
    local_file("added_here.txt", "added here");
    ASSERT_TRUE(settle());

    const auto local = local_state();
    const auto remote = remote_state();
    EXPECT_EQ(local.count("arrived.txt"), 0u);
    EXPECT_EQ(local.count("arrived_dir/"), 0u);
    EXPECT_EQ(local.at("kept.txt"), md5_text("kept"));
    EXPECT_EQ(remote.at("added_here.txt"), md5_text("added here"));
    EXPECT_EQ(remote.count("arrived.txt"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Emulator, DirectionPipeline, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
