// Local changes that meet a change another device made to the same place on the platform: a
// deletion that arrives after the file was written again, new entries in a folder the platform
// renames or deletes before they are sent. Nothing either side wrote may be lost.

#include "local_pipeline_support.h"

#include "api/model/remote_event_types.h"
#include "engine/eventworker.h"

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

namespace {

SharedRemoteEvent folder_deleted_event(std::int64_t folder, std::int64_t parent, std::int64_t sync_change) {
    SharedRemoteEvent event(new RemoteEventEntity);
    event->setType(remote_event_type::folder_deleted);
    event->taskId = 1;
    event->targetId = folder;
    event->parentId = parent;
    event->syncChangeId = sync_change;
    return event;
}

}  // namespace

TEST_P(LocalRaces, what_was_not_sent_from_a_folder_deleted_on_the_platform_goes_back_to_it) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box/sub"))));
    write_file(local("box/old.txt"), "old");
    write_file(local("box/sub/edited.txt"), "synced");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);

    // Another device deletes the folder while this one writes into it; the uploads find the
    // folder gone before its deletion arrives here.
    write_file(local("box/new.txt"), "new");
    write_file(local("box/sub/edited.txt"), "edited here");
    ASSERT_EQ(client.delete_folder(box), API_OK);
    drain();
    EventWorker worker(1);
    ASSERT_TRUE(worker.processRemoteFolderDeleted(folder_deleted_event(box, top, 0)));
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"box", ""},
                                                    {"box/new.txt", md5_text("new")},
                                                    {"box/sub", ""},
                                                    {"box/sub/edited.txt", md5_text("edited here")},
                                                }));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local("box/old.txt"))));
    EXPECT_EQ(kestro_test::read_file(local("box/new.txt")), "new");
    EXPECT_NE(registry().id_by_path(1, local("box/new.txt"), true, false, local_tree_index), 0);
}

TEST_P(LocalRaces, a_folder_taken_out_of_the_synchronisation_still_sends_its_unsent_files_to_the_recycle_bin) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    write_file(local("box/old.txt"), "old");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);

    write_file(local("box/new.txt"), "new");
    EventWorker worker(1);
    ASSERT_TRUE(worker.processRemoteFolderDeleted(folder_deleted_event(box, top, 7)));
    drain();

    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local("box"))));
    EXPECT_TRUE(in_trash("new.txt"));
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"box", ""}, {"box/old.txt", md5_text("old")}}));
}

TEST_P(LocalRaces, a_folder_deleted_here_that_another_device_wrote_into_is_fetched_back_instead) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("plain"))));
    write_file(local("box/old.txt"), "old");
    write_file(local("plain/old.txt"), "old");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    const std::int64_t plain = registry().id_by_path(1, local("plain"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    ASSERT_NE(plain, 0);

    // Another device writes into "box" before this device's deletion of it reaches the platform.
    const auto theirs = upload_from_elsewhere("theirs.txt", "written elsewhere", box);
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(QDir(QString::fromStdString(local("box"))).removeRecursively());
    ASSERT_TRUE(QDir(QString::fromStdString(local("plain"))).removeRecursively());
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"box", ""},
                                                    {"box/old.txt", md5_text("old")},
                                                    {"box/theirs.txt", md5_text("written elsewhere")},
                                                }));
    EXPECT_EQ(requests_to("DELETE", "/api/folder/" + std::to_string(box)).size(), 0u);
    EXPECT_EQ(requests_to("DELETE", "/api/folder/" + std::to_string(plain)).size(), 1u);
    bool folder_back = false, file_back = false;
    for (const SharedRemoteEvent& event : EventManager::instance()->remoteEventQueueCopy()) {
        folder_back = folder_back || (event->type == remote_event_type::folder_created && event->targetId == box);
        file_back = file_back || (event->type == remote_event_type::file_created && event->targetId == theirs->id);
    }
    EXPECT_TRUE(folder_back);
    EXPECT_TRUE(file_back);
}
