// The local change record: defaults, the type setters and their attempt allowance, done and
// retry, and copies that do not share their strings.
#include "engine/local_event_entity.h"

#include <gtest/gtest.h>

// Exercises the local change record on its own, with no queue, watcher or thread around it. The
// starting values matter because unset is not written the same way everywhere: taskId and remoteId
// start at -1, parentId, knownRemoteId and transferId at 0. Attempts and maxAttempts work as a
// pair with done, and together they decide canRetry.
TEST(local_event_entity, a_new_record_has_the_documented_defaults) {
    const LocalEventEntity e;
    EXPECT_EQ(e.taskId, -1);
    EXPECT_EQ(e.remoteId, -1);
    EXPECT_EQ(e.type, LocalElementCreated);
    EXPECT_EQ(e.maxAttempts, 10);
    EXPECT_EQ(e.attempts, 0);
    EXPECT_FALSE(e.done);
    EXPECT_EQ(e.timeStamp, 0);
    EXPECT_EQ(e.parentId, 0);
    EXPECT_EQ(e.knownRemoteId, 0);
    EXPECT_EQ(e.transferId, 0);
    EXPECT_FALSE(e.isFile || e.fromShell || e.inTransfer || e.fromStartupScan);
    EXPECT_TRUE(e.path.empty() && e.secondPath.empty());
}

// A basic setter given 4 or 3 leaves the type as it was, yet the allowance still returns to 10.
TEST(local_event_entity, type_setters_reset_the_allowance_and_basic_types_only_take_plain_kinds) {
    struct row {
        bool basic;
        int start_type;
        int value;
        int expected_type;
    };
    const row rows[] = {
        {false, 0, 3, 3}, {false, 2, 8, 8}, {true, 0, 2, 2}, {true, 2, 1, 1},
        {true, 2, 4, 2},  {true, 0, 3, 0},  {true, 5, 0, 0},
    };
    for (const row& r : rows) {
        LocalEventEntity e;
        e.type = r.start_type;
        // Starts away from the default of 10, so a setter that left the allowance alone would
        // show.
        e.maxAttempts = 1;
        if (r.basic)
            e.setBasicType(r.value);
        else
            e.setType(r.value);
        EXPECT_EQ(e.type, r.expected_type) << r.basic << " " << r.value;
        EXPECT_EQ(e.maxAttempts, 10) << r.basic << " " << r.value;
    }
}

TEST(local_event_entity, done_and_retry) {
    LocalEventEntity e;
    e.attempts = 9;
    EXPECT_TRUE(e.canRetry());
    e.attempts = 10;
    EXPECT_FALSE(e.canRetry());
    e.attempts = 3;
    // Raises attempts from 3 to 10 as well as setting the flag; resetAttempts has to undo both.
    e.markDone();
    EXPECT_TRUE(e.done);
    EXPECT_FALSE(e.canRetry());
    EXPECT_EQ(e.attempts, e.maxAttempts);
    e.resetAttempts();
    EXPECT_FALSE(e.done);
    EXPECT_EQ(e.attempts, 0);
    EXPECT_TRUE(e.canRetry());
}

TEST(local_event_entity, a_copy_is_independent) {
    LocalEventEntity original;
    original.setPath("/s/a.txt");
    original.setSecondPath("/s/b.txt");
    original.setTaskId(4);
    LocalEventEntity copy = original;
    copy.setPath("/s/changed.txt");
    // Changes the string in place, which would reach the original if the two shared a buffer.
    copy.secondPath += "x";
    copy.setTaskId(5);
    EXPECT_EQ(original.path, "/s/a.txt");
    EXPECT_EQ(original.secondPath, "/s/b.txt");
    EXPECT_EQ(original.taskId, 4);
}

TEST(local_event_entity, a_parent_id_above_2_to_the_32_keeps_its_value) {
    LocalEventEntity e;
    // Cut to 32 bits, this would read back as 705032704.
    e.setParentId(5000000000LL);
    EXPECT_EQ(e.parentId, 5000000000LL);
    const LocalEventEntity copy(e);
    EXPECT_EQ(copy.parentId, 5000000000LL);
}
