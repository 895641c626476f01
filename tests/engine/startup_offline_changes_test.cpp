// The engine started against the emulator: the changes made on both sides while the client was
// off, for each direction of the task.

#include "startup_support.h"

namespace enginetest {
namespace {

class OfflineChanges : public StartupTest {
protected:
    void run(SyncMode mode);
};

// Changes made on both sides while the client was off: the side the task's direction follows
// ends with the other side's changes.
void OfflineChanges::run(SyncMode mode) {
    local_file("keep.txt", "keep");
    local_file("change.txt", "before");
    local_file("gone_local.txt", "will go");
    const std::int64_t gone_remote = remote_file("gone_remote.txt", "will go too", top);
    add_task(mode);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    stop_engine();

    local_file("change.txt", "after, longer");
    local_file("new_local.txt", "new here");
    ASSERT_TRUE(QFile::remove(QString::fromStdString(task_root + "/gone_local.txt")));
    remote_file("new_remote.txt", "new there", top);
    if (mode != OneWayFromClient) client.delete_file(gone_remote, nullptr);

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto local = local_state();
    const auto remote = remote_state();
    if (mode == TwoWays) {
        EXPECT_EQ(local, remote);
        EXPECT_EQ(local.count("gone_local.txt") + local.count("gone_remote.txt"), 0u);
        EXPECT_EQ(local.at("change.txt"), md5_text("after, longer"));
        EXPECT_EQ(local.at("new_remote.txt"), md5_text("new there"));
        EXPECT_EQ(remote.at("new_local.txt"), md5_text("new here"));
    } else if (mode == OneWayFromClient) {
        // The platform follows the folder.
        for (const auto& [path, md5] : local) EXPECT_EQ(remote.count(path) ? remote.at(path) : "missing", md5) << path;
        EXPECT_EQ(remote.at("change.txt"), md5_text("after, longer"));
        EXPECT_EQ(remote.at("new_local.txt"), md5_text("new here"));
    } else {
        // The folder follows the platform.
        for (const auto& [path, md5] : remote) EXPECT_EQ(local.count(path) ? local.at(path) : "missing", md5) << path;
        EXPECT_EQ(local.at("new_remote.txt"), md5_text("new there"));
        EXPECT_EQ(local.count("gone_remote.txt"), 0u);
    }
}

TEST_P(OfflineChanges, TwoWaysEndInStep) { run(TwoWays); }
TEST_P(OfflineChanges, UploadOnlyEndsInStep) { run(OneWayFromClient); }
TEST_P(OfflineChanges, DownloadOnlyEndsInStep) { run(OneWayFromServer); }

INSTANTIATE_TEST_SUITE_P(Emulator, OfflineChanges, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
