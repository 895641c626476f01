// The user edits synced files and, before the watcher's reports of those edits reach the engine,
// another device renames one of them and moves the other into another folder. The event stream
// brings the moves, the client carries the files to their new places, and the edits go up from
// there: the platform ends with the edited content at the new places.

#include "startup_support.h"

#include "engine/folder_tree_registry.h"

#include <QFileInfo>

namespace enginetest {
namespace {

using PlatformMoveOfLocalEdit = StartupTest;

TEST_P(PlatformMoveOfLocalEdit, an_edit_whose_report_is_on_its_way_goes_up_from_the_place_the_platform_moved_it_to) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(task_root + "/elsewhere")));
    local_file("notes.txt", "as synchronised");
    local_file("report.txt", "as synchronised");
    ASSERT_TRUE(settle());
    folder_tree_registry* registry = folder_tree_registry::instance();
    const auto id_of = [&](const std::string& relative, bool file) {
        return registry->id_by_path(task_id, task_root + "/" + relative, file, !file, local_tree_index);
    };
    const std::int64_t elsewhere = id_of("elsewhere", false);
    ASSERT_NE(elsewhere, 0);

    struct row {
        std::string name;
        std::string change;  // the other device's request body
        std::string new_place;
    };
    const std::vector<row> rows = {
        {"notes.txt", R"({"name":"renamed notes.txt"})", "renamed notes.txt"},
        {"report.txt", R"({"parent_id":")" + std::to_string(elsewhere) + "\"}", "elsewhere/report.txt"},
    };
    // Stopped, the watcher reports nothing of what follows: its reports of the edits would still
    // be on their way when the moves are applied.
    watcher_registry::instance()->stop_watcher(task_id);
    std::map<std::string, std::string> expected{{"elsewhere/", ""}};
    for (const row& r : rows) {
        const std::int64_t file = id_of(r.name, true);
        ASSERT_NE(file, 0) << r.name;
        const std::string edited = r.name + " edited here";
        local_file(r.name, edited);
        const auto moved = emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file), r.change);
        ASSERT_EQ(moved.status, 200) << moved.body;
        expected[r.new_place] = md5_text(edited);
    }

    const bool carried = api_test::pump_while_not(
        [&] {
            for (const row& r : rows)
                if (!QFileInfo::exists(QString::fromStdString(task_root + "/" + r.new_place))) return false;
            return true;
        },
        30000);
    ASSERT_TRUE(carried) << "the platform's moves never reached the disk";
    auto next_look = std::chrono::steady_clock::now();
    const bool sent = api_test::pump_while_not(
        [&] {
            if (std::chrono::steady_clock::now() < next_look) return false;
            next_look = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            return remote_state() == expected;
        },
        30000);
    EXPECT_TRUE(sent) << "the edits stayed here";
    ASSERT_TRUE(settle());
    EXPECT_EQ(local_state(), expected);
    EXPECT_EQ(remote_state(), expected);
}

INSTANTIATE_TEST_SUITE_P(Emulator, PlatformMoveOfLocalEdit, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
