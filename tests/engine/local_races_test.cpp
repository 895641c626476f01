// Local changes that meet a change another device made to the same place on the platform: a
// deletion that arrives after the file was written again, new entries in a folder the platform
// renames before they are sent. Nothing either side wrote may be lost.

#include "local_pipeline_support.h"

#include "api/model/remote_event_types.h"

using namespace enginetest;
using kestro_test::write_file;

namespace {

using LocalRaces = LocalPipelineTest;

bool fetch_back_queued(std::int64_t file_id) {
    for (const SharedRemoteEvent& event : EventManager::instance()->remoteEventQueueCopy())
        if (event->type == remote_event_type::file_created && event->targetId == file_id) return true;
    return false;
}

}  // namespace

TEST_P(LocalRaces, a_deleted_file_that_another_device_rewrote_keeps_the_new_content) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    write_file(local("notes.txt"), "mine");
    write_file(local("plain.txt"), "untouched elsewhere");
    drain();
    const std::int64_t notes = registry().id_by_path(1, local("notes.txt"), true, false, local_tree_index);
    const std::int64_t plain = registry().id_by_path(1, local("plain.txt"), true, false, local_tree_index);
    ASSERT_NE(notes, 0);
    ASSERT_NE(plain, 0);

    // Another device writes the file again before this device's deletion reaches the platform.
    const auto theirs = upload_from_elsewhere("notes.txt", "theirs, written later", top);
    ASSERT_TRUE(theirs);
    ASSERT_EQ(theirs->id, notes);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(local("notes.txt"))));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(local("plain.txt"))));
    drain();

    // The file nobody else touched goes; the rewritten one stays and is fetched back.
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"notes.txt", md5_text("theirs, written later")}}));
    EXPECT_EQ(requests_to("DELETE", "/api/file/" + std::to_string(notes)).size(), 0u);
    EXPECT_EQ(requests_to("DELETE", "/api/file/" + std::to_string(plain)).size(), 1u);
    EXPECT_TRUE(fetch_back_queued(notes));
    EXPECT_FALSE(fetch_back_queued(plain));
    EXPECT_EQ(registry().id_by_path(1, local("notes.txt"), true, false, local_tree_index), 0);
}

INSTANTIATE_TEST_SUITE_P(Http, LocalRaces, ::testing::Values(false), api_test::scheme_name);

TEST_P(LocalRaces, files_made_in_a_folder_the_platform_renames_meanwhile_reach_the_platform) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    write_file(local("box/old.txt"), "old");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);

    // New entries this device has not sent yet when the platform's rename of the folder arrives.
    write_file(local("box/new.txt"), "new");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box/sub"))));
    write_file(local("box/sub/deep.txt"), "deep");
    ASSERT_EQ(client.rename_folder(box, "renamed").second, API_OK);
    ASSERT_EQ(registry().apply_remote_folder_move(1, box, top, true, &client).status, Ok);
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"renamed", ""},
                                                    {"renamed/old.txt", md5_text("old")},
                                                    {"renamed/new.txt", md5_text("new")},
                                                    {"renamed/sub", ""},
                                                    {"renamed/sub/deep.txt", md5_text("deep")},
                                                }));
    EXPECT_EQ(registry().folder_local_path(1, box), local("renamed"));
}

TEST_P(LocalRaces, a_deleted_folder_that_another_device_added_to_keeps_the_addition) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    write_file(local("box/old.txt"), "old");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("bare"))));
    write_file(local("bare/only.txt"), "only");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);

    // Another device adds a file before this device's deletion of the folder reaches the platform.
    ASSERT_TRUE(upload_from_elsewhere("theirs.txt", "added elsewhere", box));
    ASSERT_TRUE(QDir(QString::fromStdString(local("box"))).removeRecursively());
    ASSERT_TRUE(QDir(QString::fromStdString(local("bare"))).removeRecursively());
    drain();

    // The folder nobody else touched goes; the other one stays with the addition and comes back.
    const auto content = platform_content(*emulator, top);
    EXPECT_EQ(content.count("bare"), 0u);
    EXPECT_EQ(content.count("box/theirs.txt"), 1u);
    EXPECT_EQ(requests_to("DELETE", "/api/folder/" + std::to_string(box)).size(), 0u);
    bool fetched_back = false;
    for (const SharedRemoteEvent& event : EventManager::instance()->remoteEventQueueCopy())
        fetched_back = fetched_back || (event->type == remote_event_type::folder_created && event->targetId == box);
    EXPECT_TRUE(fetched_back);
}
