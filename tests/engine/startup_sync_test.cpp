// The engine started against the emulator: the first synchronisation of a folder that already
// holds files.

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

INSTANTIATE_TEST_SUITE_P(Emulator, StartupSync, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
