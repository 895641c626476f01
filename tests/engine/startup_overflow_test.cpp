// A watcher that lost notifications catches up through the comparison of the task's cache
// with its folder, and the task ends in step with the platform.

#include "startup_support.h"

#include "platform/change_notifications.h"

namespace enginetest {
namespace {

using WatcherOverflow = StartupTest;

TEST_P(WatcherOverflow, LostChangesAreFoundByTheCacheComparison) {
    local_file("before.txt", "before");
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    // The kernel's queue overflows: what happens meanwhile is never reported one by one.
    plat::inject_change_overflow();
    local_file("unseen.txt", "written while the queue overflowed");
    local_file("deeper/unseen2.txt", "also unseen");
    ASSERT_TRUE(settle());

    const auto remote = remote_state();
    EXPECT_EQ(local_state(), remote);
    EXPECT_EQ(remote.count("unseen.txt"), 1u);
    EXPECT_EQ(remote.count("deeper/unseen2.txt"), 1u);
    EXPECT_NE(watcher_registry::instance()->watcher(task_id), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Emulator, WatcherOverflow, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
