// The platform's event of a folder this device made comes back only after the folder was moved
// here and the move reached the platform (a restart in between). The event names the folder's
// first parent; the folder stays where it now is in both trees, and what the platform adds to it
// comes down there, not into a copy made again at the first place. Or the trees never recorded
// the folder (a kill right after it was sent) while it still stands here: the event takes it over
// and leaves the user's later changes at that place to the watcher.

#include "local_pipeline_support.h"

#include "api/model/remote_event_types.h"

using namespace enginetest;
using kestro_test::write_file;

namespace {

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

class StaleFolderCreationEvent : public LocalPipelineTest {};

TEST_P(StaleFolderCreationEvent, a_folder_moved_since_stays_where_it_is) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir3"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir4"))));
    drain();
    const std::int64_t dir4 = registry().id_by_path(1, local("dir4"), false, true, local_tree_index);
    ASSERT_NE(dir4, 0);
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir4")), QString::fromStdString(local("dir3/dir4"))));
    drain();
    ASSERT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"dir3", ""}, {"dir3/dir4", ""}}));

    RemoteEventEntity creation;
    creation.eventId = 901;
    creation.setType(remote_event_type::folder_created);
    creation.targetId = dir4;
    creation.parentId = top;
    creation.taskId = 1;
    ASSERT_TRUE(EventManager::instance()->addRemoteEvent(creation, true));
    run_remote_until([] { return false; }, std::chrono::seconds(1));

    const auto n8 = upload_from_elsewhere("n8.txt", "from elsewhere", dir4);
    ASSERT_TRUE(n8);
    RemoteEventEntity file;
    file.eventId = 902;
    file.setType(remote_event_type::file_created);
    file.targetId = n8->id;
    file.parentId = dir4;
    file.taskId = 1;
    ASSERT_TRUE(EventManager::instance()->addRemoteEvent(file, true));
    EXPECT_TRUE(run_remote_until([&] { return exists(local("dir3/dir4/n8.txt")) || exists(local("dir4/n8.txt")); },
                                 std::chrono::seconds(10)));
    drain();

    EXPECT_EQ(kestro_test::read_file(local("dir3/dir4/n8.txt")), "from elsewhere");
    EXPECT_FALSE(exists(local("dir4")));
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{
                  {"dir3", ""}, {"dir3/dir4", ""}, {"dir3/dir4/n8.txt", md5_text("from elsewhere")}}));
}

TEST_P(StaleFolderCreationEvent, a_folder_taken_over_on_disk_leaves_the_next_creation_there_reported) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    const std::int64_t dir2 = make_folder(top, "dir2");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir2"))));
    start_watching();

    ASSERT_TRUE(
        EventManager::instance()->addRemoteEvent(*platform_event(remote_event_type::folder_created, dir2, top, 901), true));
    ASSERT_TRUE(run_remote_until(
        [&] { return registry().id_by_path(1, local("dir2"), false, true, local_tree_index) == dir2; },
        std::chrono::seconds(5)));

    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir2")), QString::fromStdString(local("dir5"))));
    drain();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir2"))));
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{{"dir2", ""}, {"dir5", ""}}));
}

INSTANTIATE_TEST_SUITE_P(Http, StaleFolderCreationEvent, ::testing::Values(false), api_test::scheme_name);

}  // namespace
