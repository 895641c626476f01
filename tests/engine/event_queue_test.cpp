// The background event queue: partial synchronisations of one task merged, blocked tasks
// refusing their items (bug reports excepted), and the task queries.
#include "engine/event_queue.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<eventbase> partial_sync(int task, std::int64_t folder) {
    auto item = std::make_unique<evpartialsync>(task);
    item->folder_ids.append(folder);
    return item;
}

class BackgroundQueue : public ::testing::Test {
protected:
    void SetUp() override { event_queue::destroy_instance(); }
    void TearDown() override { event_queue::destroy_instance(); }
    event_queue& queue() { return *event_queue::instance(); }
};

}  // namespace

TEST_F(BackgroundQueue, partial_synchronisations_of_one_task_merge) {
    queue().add(partial_sync(3, 10));
    queue().add(partial_sync(3, 11));
    queue().add(partial_sync(4, 12));
    EXPECT_EQ(queue().pending_count(), 2u);
    EXPECT_EQ(queue().pending_partial_sync_folders(3), (std::vector<std::int64_t>{10, 11}));
    EXPECT_EQ(queue().pending_partial_sync_folders(4), (std::vector<std::int64_t>{12}));
}

TEST_F(BackgroundQueue, a_blocked_task_refuses_its_items_but_bug_reports_pass) {
    queue().add(partial_sync(3, 10));
    queue().add(std::make_unique<evuploadbugreport>("details", "local_cache_corrupted1"));
    EXPECT_FALSE(queue().block_task(3));
    EXPECT_FALSE(queue().has_task_items(3, true, true));
    EXPECT_EQ(queue().pending_count(), 1u);  // the bug report stays

    queue().add(partial_sync(3, 11));
    queue().add(std::make_unique<evuploadbugreport>("more", "requested"));
    EXPECT_EQ(queue().pending_count(), 2u);
    EXPECT_TRUE(queue().pending_partial_sync_folders(3).empty());

    queue().unblock_task(3);
    queue().add(partial_sync(3, 12));
    EXPECT_TRUE(queue().has_task_items(3, true, false));
    EXPECT_EQ(queue().pending_partial_sync_folders(3), (std::vector<std::int64_t>{12}));
}

TEST_F(BackgroundQueue, bug_reports_are_no_task_items) {
    queue().add(std::make_unique<evuploadbugreport>("details", "requested"));
    EXPECT_FALSE(queue().has_task_items(0, true, true));
    queue().add(partial_sync(0, 5));
    EXPECT_TRUE(queue().has_task_items(0, true, false));
    EXPECT_FALSE(queue().has_task_items(0, false, true));
}

TEST_F(BackgroundQueue, a_task_blocked_twice_needs_two_unblocks) {
    queue().block_task(5);
    queue().block_task(5);
    queue().unblock_task(5);
    queue().add(partial_sync(5, 1));
    EXPECT_FALSE(queue().has_task_items(5, true, false));
    queue().unblock_task(5);
    queue().add(partial_sync(5, 1));
    EXPECT_TRUE(queue().has_task_items(5, true, false));
}
