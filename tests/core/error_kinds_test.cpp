// The error classes: their kinds, the storage error's folder, copies and shared actions.

#include "core/error_kinds.h"

#include <gtest/gtest.h>

#include <memory>

// The constructors get ids 1 to 6 as their first argument, so the entry at index i must answer id
// i + 1. The kinds have a gap: 1 is path_too_long_at_init, which no object in this table answers.
TEST(ErrorKinds, EachClassAnswersItsKind) {
    const std::unique_ptr<error_base> errors[] = {
        std::make_unique<path2long_error>(1, 10, 11, 12, true, "/t/a", 1),
        std::make_unique<invalid_case_error>(2, "/t/a", 1),
        std::make_unique<insufficient_remote_storage_error>(3, remote_storage_error_type::user_quota, "/t/a", 5, 4, 1),
        std::make_unique<invalid_remote_name_error>(4, "/t/a", 1),
        std::make_unique<insufficient_local_storage_error>(5),
        std::make_unique<insufficient_remote_right_error>(6, "/t/a", 1),
    };
    const int kinds[] = {0, 2, 3, 4, 5, 6};
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        EXPECT_EQ(static_cast<int>(errors[i]->kind()), kinds[i]) << "error " << i;
        EXPECT_EQ(errors[i]->id, i + 1);
    }
    // These constants compare directly with integers, which pins their numeric values. Reordering
    // an enumeration would break these lines even if every class still answered a consistent kind.
    EXPECT_EQ(error_type::path_too_long_at_init, 1);
    EXPECT_EQ(remote_storage_error_type::folder_quota, 0);
    EXPECT_EQ(remote_storage_error_type::user_quota, 1);
    EXPECT_EQ(remote_storage_error_type::platform_quota, 2);
}

TEST(ErrorKinds, StorageErrorIsAboutTheRefusedFilesFolder) {
    const insufficient_remote_storage_error e(7, remote_storage_error_type::folder_quota, "/home/u/Sync/a/f.txt",
                                              900, 1000, 3);
    // The folder is derived from the path by dropping its last component: "/home/u/Sync/a/f.txt"
    // gives "/home/u/Sync/a". The folder's id and name cannot be derived that way and start as 0
    // and empty.
    EXPECT_EQ(e.folder_path, "/home/u/Sync/a");
    EXPECT_EQ(e.folder_id, 0u);
    EXPECT_EQ(e.folder_name, "");
    EXPECT_EQ(e.used, 900u);
    EXPECT_EQ(e.limit, 1000u);
    ASSERT_EQ(e.paths.size(), 1u);
    // The refused path is filed under the task id, the last constructor argument.
    EXPECT_EQ(e.paths.at(3), std::vector<std::string>{"/home/u/Sync/a/f.txt"});

    const insufficient_remote_storage_error at_root(8, remote_storage_error_type::user_quota, "/f.txt", 1, 1, 1);
    // Cutting "/f.txt" at its last slash would leave an empty string, so the root needs a case of
    // its own.
    EXPECT_EQ(at_root.folder_path, "/") << "a file at the root of the drive";
}

TEST(ErrorKinds, CopiesHoldEveryTasksPathsInOrderAndStandAlone) {
    insufficient_remote_storage_error e(1, remote_storage_error_type::user_quota, "/a/1", 1, 2, 1);
    e.paths[1].push_back("/a/2");
    e.paths[2] = {"/b/1", "/b/2", "/b/3"};
    e.folder_id = 42;
    e.folder_name = "a";

    insufficient_remote_storage_error copy(e);
    EXPECT_EQ(copy.paths.at(1), (std::vector<std::string>{"/a/1", "/a/2"}));
    EXPECT_EQ(copy.paths.at(2), (std::vector<std::string>{"/b/1", "/b/2", "/b/3"}));
    EXPECT_EQ(copy.folder_id, 42u);
    EXPECT_EQ(copy.folder_name, "a");
    // Emptying the copy's list and then counting the original's three paths tells a deep copy from
    // a shared map.
    copy.paths[2].clear();
    EXPECT_EQ(e.paths.at(2).size(), 3u) << "the map is copied deeply";

    // Each number differs from the others, so two fields swapped in the copy would show.
    const path2long_error p(9, 100, 200, 300, false, "/t/deep", 4);
    const path2long_error pc(p);
    EXPECT_EQ(pc.id, 9u);
    EXPECT_EQ(pc.event_id, 100u);
    EXPECT_EQ(pc.element_id, 200u);
    EXPECT_EQ(pc.parent_id, 300u);
    EXPECT_FALSE(pc.is_file);
    EXPECT_EQ(pc.local_path, "/t/deep");
    EXPECT_EQ(pc.task_id, 4);
}

TEST(ErrorKinds, CallbackCopiesShareTheirActions) {
    int retried = 0;
    error_callback callbacks;
    callbacks.retry = std::make_shared<const std::function<void()>>([&retried] { ++retried; });
    const error_callback copy = callbacks;
    // Comparing shared pointers compares addresses, so equal behaviour in two separate function
    // objects would not pass.
    EXPECT_EQ(copy.retry, callbacks.retry) << "one action, not a duplicate";
    EXPECT_FALSE(copy.hide) << "no hide action offered";
    (*copy.retry)();
    (*callbacks.retry)();
    EXPECT_EQ(retried, 2);
}
