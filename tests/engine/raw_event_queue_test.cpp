// The raw event queue and task blocking: which kinds count, what blocking frees, and the
// background queue consulted behind the raw lists.
#include "engine/event_queue.h"
#include "engine/raw_event_queue.h"

#include <gtest/gtest.h>

namespace {

// Both queues are single shared instances, so they are destroyed before and after each test;
// otherwise events and blocked tasks would carry over into the next one.
class RawQueue : public ::testing::Test {
protected:
    void SetUp() override {
        raw_event_queue::destroy_instance();
        event_queue::destroy_instance();
    }
    void TearDown() override { SetUp(); }
    // Asks for the instance on every call, because a reference kept across destroy_instance would
    // dangle.
    raw_event_queue& queue() { return *raw_event_queue::instance(); }
};

// Takes the task first, whereas the event's constructor takes the path first and the task last.
std::unique_ptr<raweventbase> raw(int task, int kind, const std::string& path = "/s/x") {
    return std::make_unique<rawlocalevent>(path, kind, task);
}

}  // namespace

// With the first four flags set, the three kinds still give false. Kind 14 is then seen through
// the second flag only, and only for its own task.
TEST_F(RawQueue, kinds_15_19_and_20_do_not_count) {
    for (const int kind : {15, 19, 20}) queue().add_local_event(raw(3, kind));
    EXPECT_FALSE(queue().has_task_events(3, true, true, true, true, false, false));
    queue().add_local_event(raw(3, 14));
    EXPECT_TRUE(queue().has_task_events(3, false, true, false, false, false, false));
    EXPECT_FALSE(queue().has_task_events(3, true, false, true, true, false, false));
    EXPECT_FALSE(queue().has_task_events(4, true, true, true, true, false, false));
}

TEST_F(RawQueue, blocking_frees_the_tasks_events_and_lists_the_task_each_time) {
    queue().add_local_event(raw(3, 14));
    queue().add_local_event(raw(3, 13));
    queue().add_local_event(raw(4, 14));
    EXPECT_FALSE(queue().block_task(3));
    EXPECT_FALSE(queue().has_task_events(3, true, true, true, true, false, false));
    EXPECT_TRUE(queue().has_task_events(4, false, true, false, false, false, false));
    // Blocking again adds a second entry, {3, 3}, and one unblock takes away just one, so task 3
    // is still listed afterwards.
    queue().block_task(3);
    EXPECT_EQ(queue().blocked_tasks(), (std::vector<std::int32_t>{3, 3}));
    queue().unblock_task(3);
    queue().unblock_task(9);  // not blocked: nothing changes
    EXPECT_EQ(queue().blocked_tasks(), (std::vector<std::int32_t>{3}));
}

TEST_F(RawQueue, an_item_is_taken_out_by_identity) {
    auto first = raw(3, 14, "/s/a");
    // Taken before the move, which leaves the pointer empty. The second event has the same task,
    // kind and path, so only the address tells them apart.
    const raweventbase* first_address = first.get();
    queue().add_local_event(std::move(first));
    queue().add_local_event(raw(3, 14, "/s/a"));
    queue().remove_local_event(first_address);
    EXPECT_TRUE(queue().has_task_events(3, false, true, false, false, false, false));
    queue().block_task(3);
    EXPECT_FALSE(queue().has_task_events(3, false, true, false, false, false, false));
}

// Only the fifth flag finds the background item; the four flags of the raw lists and the sixth do
// not.
TEST_F(RawQueue, the_background_queue_is_asked_behind_the_raw_lists) {
    auto item = std::make_unique<evpartialsync>(6);
    item->folder_ids.append(1);
    event_queue::instance()->add(std::move(item));
    EXPECT_FALSE(queue().has_task_events(6, true, true, true, true, false, false));
    EXPECT_TRUE(queue().has_task_events(6, false, false, false, false, true, false));
    EXPECT_FALSE(queue().has_task_events(6, false, false, false, false, false, true));
}

// Without a listener, state() gives 2 as soon as the task has been added.
TEST(task_removal_registry, no_listener_means_nobody_to_wait_for) {
    task_removal_registry::instance()->add("task");
    EXPECT_EQ(task_removal_registry::instance()->state(), 2);
}
