// A file with several names (hard links, as `cp -al` makes them): a write through one name
// changes the content under every name, though the change notifications name only the path
// written. Every name of the task reaches the platform with the new content; a write through a
// name the watcher does not see (outside the task) is found by the periodic look at the disk.

#include "startup_support.h"

#include "engine/folder_watcher.h"

#include <fstream>

#include <unistd.h>

namespace enginetest {
namespace {

using namespace std::chrono_literals;

void append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

class HardLinks : public StartupTest {
protected:
    void TearDown() override {
        FolderWatcher::setPeriodicComparisonInterval(FolderWatcher::default_periodic_comparison_interval);
        StartupTest::TearDown();
    }

    void link_at(const std::string& existing, const std::string& new_name) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(new_name)).path()));
        ASSERT_EQ(::link(existing.c_str(), new_name.c_str()), 0) << new_name;
    }

    bool platform_holds(const std::map<std::string, std::string>& expected, int max_ms) {
        auto next_look = std::chrono::steady_clock::now();
        return api_test::pump_while_not(
            [&] {
                if (std::chrono::steady_clock::now() < next_look) return false;
                next_look = std::chrono::steady_clock::now() + 200ms;
                const auto remote = remote_state();
                for (const auto& [name, md5] : expected) {
                    const auto found = remote.find(name);
                    if (found == remote.end() || found->second != md5) return false;
                }
                return true;
            },
            max_ms);
    }
};

TEST_P(HardLinks, an_edit_through_one_name_reaches_the_platform_under_every_name_of_the_task) {
    add_task(TwoWays);
    local_file("orig/note.txt", "v1\n");
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    // cp -al orig linked, and one more name in a folder of its own.
    link_at(task_root + "/orig/note.txt", task_root + "/linked/note.txt");
    link_at(task_root + "/orig/note.txt", task_root + "/deeper/still/note copy.txt");
    ASSERT_TRUE(settle());
    ASSERT_TRUE(platform_holds({{"linked/note.txt", md5_text("v1\n")}}, 30000));

    append(task_root + "/orig/note.txt", "v2\n");
    const std::string edited = md5_text("v1\nv2\n");
    EXPECT_TRUE(platform_holds({{"orig/note.txt", edited},
                                {"linked/note.txt", edited},
                                {"deeper/still/note copy.txt", edited}},
                               60000))
        << "the other names kept their old content on the platform";
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state(), local_state());
}

// Only the name outside the task is written: no notification reaches the watcher of the task.
TEST_P(HardLinks, an_edit_through_a_name_outside_the_task_is_found_by_the_periodic_look) {
    FolderWatcher::setPeriodicComparisonInterval(2s);
    add_task(TwoWays);
    const std::string outside = kestro_test::make_temp_dir("outside") + "/note.txt";
    kestro_test::write_file(outside, "v1\n");
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    link_at(outside, task_root + "/note.txt");
    ASSERT_TRUE(platform_holds({{"note.txt", md5_text("v1\n")}}, 30000));
    ASSERT_TRUE(settle());

    append(outside, "v2\n");
    EXPECT_TRUE(platform_holds({{"note.txt", md5_text("v1\nv2\n")}}, 30000))
        << "a change no notification named was never looked for again";
}

// The look again leaves alone what is in step: over several looks nothing is sent, and the looks
// did run (a change no notification names is found after them).
TEST_P(HardLinks, the_periodic_look_at_a_folder_in_step_sends_nothing) {
    FolderWatcher::setPeriodicComparisonInterval(500ms);
    add_task(TwoWays);
    for (int i = 0; i < 5; ++i) local_file("f/file-" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    const std::string outside = kestro_test::make_temp_dir("outside") + "/note.txt";
    kestro_test::write_file(outside, "v1\n");
    link_at(outside, task_root + "/note.txt");
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(platform_holds({{"note.txt", md5_text("v1\n")}}, 30000));
    api_test::clear_requests(*emulator);
    const auto until = std::chrono::steady_clock::now() + 4s;
    api_test::pump_while_not([&] { return std::chrono::steady_clock::now() > until; }, 5000);
    ASSERT_TRUE(settle());
    for (const auto& request : api_test::requests(*emulator))
        EXPECT_EQ(request.target.find("/api/sync/upload"), std::string::npos) << request.method << " " << request.target;

    append(outside, "v2\n");
    EXPECT_TRUE(platform_holds({{"note.txt", md5_text("v1\nv2\n")}}, 30000));
}

INSTANTIATE_TEST_SUITE_P(Emulator, HardLinks, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
