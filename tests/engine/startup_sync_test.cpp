// The engine started against the emulator: the first synchronisation of a folder that already
// holds files, and the changes made on both sides while the client was off.

#include "startup_support.h"

namespace enginetest {
namespace {

using StartupSync = StartupTest;

const std::string remote_only = md5_text("remote one");
const std::string local_only = md5_text("local one");

// Both sides keep what they had: each side's files reach the other, and where one name holds
// two contents, both contents survive.
TEST_P(StartupSync, FirstSyncKeepsBothSides) {
    remote_file("r1.txt", "remote one", top);
    const std::int64_t sub = make_folder(top, "sub");
    remote_file("r2.txt", "remote two", sub);
    remote_file("shared.txt", "remote version", top);
    local_file("l1.txt", "local one");
    local_file("lsub/l2.txt", "local two");
    local_file("shared.txt", "local version");
    add_task(TwoWays);

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    const auto local = local_state();
    const auto remote = remote_state();
    EXPECT_EQ(local, remote);
    EXPECT_EQ(local.at("r1.txt"), remote_only);
    EXPECT_EQ(local.at("sub/r2.txt"), md5_text("remote two"));
    EXPECT_EQ(remote.at("l1.txt"), local_only);
    EXPECT_EQ(remote.at("lsub/l2.txt"), md5_text("local two"));
    std::set<std::string> contents;
    for (const auto& [path, md5] : local) contents.insert(md5);
    EXPECT_TRUE(contents.count(md5_text("remote version")));
    EXPECT_TRUE(contents.count(md5_text("local version")));
    std::string priority;
    bool synced = false;
    ASSERT_EQ(databasemanager::instance()->getTaskSync(task_id, priority, synced), 1);
    EXPECT_TRUE(synced);
}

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

INSTANTIATE_TEST_SUITE_P(Emulator, StartupSync, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
