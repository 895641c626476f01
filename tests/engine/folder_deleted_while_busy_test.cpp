// The platform deletes a folder while a transfer of one of its files holds it busy, and another
// device makes a folder of the same name there at once. Until the deletion can be applied, the
// new folder waits and a file saved here meanwhile is not given up: once the deletion is applied,
// the deleted folder's synced content is gone on both sides, and what was saved here and what
// the other device put there meet in the new folder.

#include "local_pipeline_support.h"

#include "api/model/remote_event_types.h"
#include "transfers/busy_paths_registry.h"

#include <optional>

using namespace enginetest;
using kestro_test::write_file;

namespace {

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

class FolderDeletedWhileBusy : public LocalPipelineTest {
protected:
    void TearDown() override {
        task.reset();
        LocalPipelineTest::TearDown();
    }
    void platform_event_of(int type, std::int64_t event_id, std::int64_t target, std::int64_t parent) {
        RemoteEventEntity event;
        event.eventId = event_id;
        event.setType(type);
        event.targetId = target;
        event.parentId = parent;
        event.taskId = 1;
        ASSERT_TRUE(EventManager::instance()->addRemoteEvent(event, true));
    }
    // dir0 synced with two files, one of them held by a transfer; the platform deletes dir0 and
    // the other device makes a dir0 with a file of its own at once; a file is saved here in dir0
    // meanwhile.
    void deleted_while_busy_and_made_again() {
        install(new_local_tree(), new_remote_tree());
        task.emplace(task_root, top);
        start_watching();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir0"))));
        write_file(local("dir0/synced.txt"), "synced before the deletion");
        write_file(local("dir0/busy.txt"), "held by a transfer");
        drain();
        const std::int64_t old_folder =
            registry().id_by_path(1, local("dir0"), false, true, local_tree_index);
        ASSERT_NE(old_folder, 0);
        watcher_registry::instance()->stop_watcher(1);

        ASSERT_EQ(
            emulator->as_user("alice", "DELETE", "/api/folder/" + std::to_string(old_folder), "").status,
            204);
        const std::int64_t new_folder = make_folder(top, "dir0");
        ASSERT_NE(new_folder, 0);
        const auto from_elsewhere =
            upload_from_elsewhere("n8.txt", "put there by the other device", new_folder);
        ASSERT_TRUE(from_elsewhere);

        ASSERT_TRUE(busy_paths_registry::instance()->add_path(local("dir0/busy.txt"), 1));
        platform_event_of(remote_event_type::folder_deleted, 901, old_folder, top);
        platform_event_of(remote_event_type::folder_created, 902, new_folder, top);
        platform_event_of(remote_event_type::file_created, 903, from_elsewhere->id, new_folder);
        run_remote_until([] { return false; }, std::chrono::seconds(2));
        write_file(local("dir0/doc 0.bin"), "saved here meanwhile");
        EventManager::instance()->addLocalEvent(
            local_report(LocalElementCreated, local("dir0/doc 0.bin"), true));
        drain();
    }
    // The deleted folder's synced content is gone on both sides; what was saved here and what the
    // other device put there meet in the new folder.
    void expect_both_folders_met() {
        EXPECT_FALSE(exists(local("dir0/synced.txt")));
        EXPECT_FALSE(exists(local("dir0/busy.txt")));
        EXPECT_EQ(kestro_test::read_file(local("dir0/n8.txt")), "put there by the other device");
        EXPECT_EQ(
            platform_content(*emulator, top),
            (std::map<std::string, std::string>{{"dir0", ""},
                                                {"dir0/n8.txt", md5_text("put there by the other device")},
                                                {"dir0/doc 0.bin", md5_text("saved here meanwhile")}}));
    }
    std::optional<registered_task> task;
};

TEST_P(FolderDeletedWhileBusy, a_new_folder_of_its_name_waits_and_what_was_saved_here_meanwhile_reaches_it) {
    deleted_while_busy_and_made_again();
    ASSERT_TRUE(busy_paths_registry::instance()->remove_path(local("dir0/busy.txt")));
    // The delayed events' reload, which a timer makes in the running client.
    EventManager::instance()->loadDelayedEventList();
    run_remote_until([&] { return exists(local("dir0/n8.txt")); }, std::chrono::seconds(10));
    drain();
    EventManager::instance()->loadDelayedEventList();
    run_remote_until([&] { return exists(local("dir0/n8.txt")); }, std::chrono::seconds(5));
    drain();
    expect_both_folders_met();
}

// The same without the reload of the delayed events: the deletion goes once the transfer is over,
// and the new folder once the deleted one has left its place, within moments.
TEST_P(FolderDeletedWhileBusy, the_new_folder_follows_the_deletion_as_soon_as_the_transfer_is_over) {
    deleted_while_busy_and_made_again();
    ASSERT_TRUE(busy_paths_registry::instance()->remove_path(local("dir0/busy.txt")));
    EXPECT_TRUE(
        run_remote_until([&] { return exists(local("dir0/n8.txt")) && !exists(local("dir0/synced.txt")); },
                         std::chrono::seconds(10)));
    drain();
    run_remote_until([&] { return platform_content(*emulator, top).size() == 3; }, std::chrono::seconds(5));
    drain();
    expect_both_folders_met();
}

// The platform deletes a folder, and a file, while transfers hold their paths: each deletion waits
// for its path and is applied within moments of the transfer's end, not at the reload of the
// delayed events minutes later.
TEST_P(FolderDeletedWhileBusy, each_deletion_is_applied_once_its_path_is_free) {
    install(new_local_tree(), new_remote_tree());
    task.emplace(task_root, top);
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir0"))));
    write_file(local("dir0/busy.txt"), "held by a transfer");
    write_file(local("loose.txt"), "held by another transfer");
    drain();
    const std::int64_t folder = registry().id_by_path(1, local("dir0"), false, true, local_tree_index);
    const std::int64_t file = registry().id_by_path(1, local("loose.txt"), true, true, local_tree_index);
    ASSERT_NE(folder, 0);
    ASSERT_NE(file, 0);
    watcher_registry::instance()->stop_watcher(1);

    ASSERT_EQ(emulator->as_user("alice", "DELETE", "/api/folder/" + std::to_string(folder), "").status, 204);
    ASSERT_EQ(emulator->as_user("alice", "DELETE", "/api/file/" + std::to_string(file), "").status, 204);
    busy_paths_registry* busy = busy_paths_registry::instance();
    ASSERT_TRUE(busy->add_path(local("dir0/busy.txt"), 1));
    ASSERT_TRUE(busy->add_path(local("loose.txt"), 1));
    platform_event_of(remote_event_type::folder_deleted, 901, folder, top);
    platform_event_of(remote_event_type::file_deleted, 902, file, top);
    run_remote_until([] { return false; }, std::chrono::seconds(2));
    EXPECT_TRUE(exists(local("dir0/busy.txt")));
    EXPECT_TRUE(exists(local("loose.txt")));

    ASSERT_TRUE(busy->remove_path(local("dir0/busy.txt")));
    EXPECT_TRUE(run_remote_until([&] { return !exists(local("dir0")); }, std::chrono::seconds(10)));
    EXPECT_TRUE(exists(local("loose.txt")));
    ASSERT_TRUE(busy->remove_path(local("loose.txt")));
    EXPECT_TRUE(run_remote_until([&] { return !exists(local("loose.txt")); }, std::chrono::seconds(10)));
    EXPECT_TRUE(platform_content(*emulator, top).empty());
}

INSTANTIATE_TEST_SUITE_P(Http, FolderDeletedWhileBusy, ::testing::Values(false), api_test::scheme_name);

}  // namespace
