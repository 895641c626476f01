// Local changes in a watched task folder reach the emulated platform: saves, folders with
// content, folder renames and moves, deletions (also after a transient failure), and what must
// never travel (lock files, hidden entries, the client's own downloads).

#include "local_pipeline_support.h"

#include "engine/eventworker.h"
#include "platform/hidden_attribute.h"

using namespace enginetest;
using kestro_test::write_file;

namespace {

using LocalPipeline = LocalPipelineTest;

}  // namespace

TEST_P(LocalPipeline, a_saved_file_is_uploaded_once_with_its_last_content) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    write_file(local("once.txt"), "only save");
    write_file(local("twice.txt"), "first");
    write_file(local("twice.txt"), "second, the last one");
    drain();

    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"once.txt", md5_text("only save")},
                                                  {"twice.txt", md5_text("second, the last one")}}));
    std::sort(uploads.begin(), uploads.end());
    EXPECT_EQ(uploads, (std::vector<std::string>{"once.txt", "twice.txt"}));
    // One upload stream per file reached the platform.
    EXPECT_EQ(count("PUT", "/api/sync/upload/"), 2u);
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(registry().id_by_path(1, local("twice.txt"), true, false, local_tree_index) != 0);
}

// A new file goes with its pre-check and its upload stream alone: the pre-check says already that
// the folder holds no file of its name, which is all the conflict check's path look-ups would
// tell. A name the folder holds already (a file the trees do not know) is still looked up, and
// the local content is kept as a conflict copy beside the platform's file.
TEST_P(LocalPipeline, a_new_file_is_sent_without_path_look_ups_unless_its_name_is_taken) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    write_file(local("new.txt"), "new here");
    drain();
    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{{"new.txt", md5_text("new here")}}));
    EXPECT_EQ(count("GET", "/api/path"), 0u);
    EXPECT_EQ(count("POST", "/api/sync/check"), 1u);
    EXPECT_EQ(count("PUT", "/api/sync/upload/"), 1u);

    ASSERT_TRUE(upload_from_elsewhere("taken.txt", "the platform's", top));
    api_test::clear_requests(*emulator);
    write_file(local("taken.txt"), "made here too");
    drain();
    EXPECT_GE(count("GET", "/api/path"), 1u);
    std::map<std::string, std::string> kept;
    for (const auto& [path, md5] : platform_content(*emulator, top))
        if (path != "new.txt") kept[md5] = path;
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[md5_text("the platform's")], "taken.txt");
    EXPECT_NE(kept[md5_text("made here too")], "taken.txt");
    EXPECT_NE(kept[md5_text("made here too")], "");
}

TEST_P(LocalPipeline, a_folder_created_with_content_creates_every_entry) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    const std::string staging = kestro_test::make_temp_dir("staging");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(staging + "/album/2024/summer")));
    write_file(staging + "/album/cover.jpg", "cover");
    write_file(staging + "/album/2024/summer/beach.jpg", "beach");
    ASSERT_TRUE(QFile::rename(QString::fromStdString(staging + "/album"), QString::fromStdString(local("album"))));
    drain();

    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"album", ""},
                                                  {"album/2024", ""},
                                                  {"album/2024/summer", ""},
                                                  {"album/2024/summer/beach.jpg", md5_text("beach")},
                                                  {"album/cover.jpg", md5_text("cover")}}));
    // Each new folder carries exactly one hidden marker named after its platform id.
    const std::int64_t album = registry().id_by_path(1, local("album"), false, true, local_tree_index);
    ASSERT_NE(album, 0);
    const std::string marker = local("album/." + std::to_string(album) + ".kvd_cache");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(marker)));
    EXPECT_TRUE(plat::hidden_mark(marker));
    EXPECT_EQ(QDir(QString::fromStdString(local("album")))
                  .entryList(QStringList{"*.kvd_cache"}, QDir::Files | QDir::Hidden)
                  .size(),
              1);
}

TEST_P(LocalPipeline, folder_renames_and_moves_reach_the_platform_as_renames_and_moves) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("projects/old"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("archive"))));
    write_file(local("projects/old/plan.txt"), "plan");
    drain();
    const std::int64_t moved = registry().id_by_path(1, local("projects/old"), false, true, local_tree_index);
    ASSERT_NE(moved, 0);
    api_test::clear_requests(*emulator);
    // A busy machine may see the first write in two reads and hand the file on twice; only what
    // the renames cause counts here.
    uploads.clear();

    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("projects/old")), QString::fromStdString(local("projects/new"))));
    drain();
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("projects/new")), QString::fromStdString(local("archive/new"))));
    drain();

    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"archive", ""},
                                                  {"archive/new", ""},
                                                  {"archive/new/plan.txt", md5_text("plan")},
                                                  {"projects", ""}}));
    // The same folder, renamed then moved: nothing was deleted or uploaded again.
    EXPECT_EQ(registry().id_by_path(1, local("archive/new"), false, true, local_tree_index), moved);
    EXPECT_EQ(count("DELETE", "/api/"), 0u);
    EXPECT_TRUE(uploads.empty());
}

TEST_P(LocalPipeline, a_deletion_reaches_the_platform_and_a_transient_failure_is_retried) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("old"))));
    write_file(local("old/a.txt"), "a");
    write_file(local("gone.txt"), "g");
    drain();
    ASSERT_EQ(platform_content(*emulator, top).size(), 3u);
    const std::int64_t gone = registry().id_by_path(1, local("gone.txt"), true, false, local_tree_index);
    ASSERT_NE(gone, 0);

    // The platform fails the first deletion of the file; the event comes back and succeeds.
    answer_once("/api/file/" + std::to_string(gone), R"("status":500)");
    ASSERT_TRUE(QFile::remove(QString::fromStdString(local("gone.txt"))));
    ASSERT_TRUE(QDir(QString::fromStdString(local("old"))).removeRecursively());
    drain();

    EXPECT_TRUE(platform_content(*emulator, top).empty());
    EXPECT_GE(failures, 1);
    EXPECT_EQ(registry().id_by_path(1, local("gone.txt"), true, false, local_tree_index), 0);
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFiles WHERE id=" + std::to_string(gone)), "0");
    // The folder went once, with its content.
    EXPECT_EQ(count("DELETE", "/api/folder/"), 1u);
}

TEST_P(LocalPipeline, lock_files_hidden_entries_and_own_downloads_never_travel) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    // What the client writes itself (a download moved into place) is announced first.
    LocalEventEntity own;
    own.setType(LocalElementCreated);
    own.setTaskId(1);
    own.setPath(local("downloaded.txt"));
    EventManager::instance()->addIgnoredLocalChange(own);
    write_file(local("downloaded.txt"), "from the platform");

    write_file(local("~$report.docx"), "lock");
    write_file(local(".~lock.sheet.ods#"), "lock");
    write_file(local("secret.txt"), "hidden");
    ASSERT_TRUE(plat::set_hidden_attribute(local("secret.txt"), true));
    write_file(local("visible.txt"), "visible");
    drain();

    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"visible.txt", md5_text("visible")}}));
    EXPECT_EQ(uploads, (std::vector<std::string>{"visible.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Http, LocalPipeline, ::testing::Values(false), api_test::scheme_name);

TEST_P(LocalPipeline, a_folder_moved_where_the_local_tree_knows_no_folder_yet_is_tried_again) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    watcher_registry::instance()->stop_watcher(1);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("later"))));
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("later/box"))));
    api_test::clear_requests(*emulator);

    SharedLocalEvent move(new LocalEventEntity);
    move->setTaskId(1);
    move->setType(LocalElementMoved);
    move->setPath(local("later/box"));
    move->setSecondPath(local("later/box"));
    move->knownRemoteId = box;
    EventWorker worker(1);
    // Not sent yet, and not lost: the folder made there goes first, then the move again, from the
    // folder's place in the trees, so that the move is not taken for a rename inside that folder.
    EXPECT_TRUE(worker.localFolderMoved(move));
    EXPECT_EQ(count("PUT", "/api/folder/"), 0u);
    const QList<SharedLocalEvent> queued = EventManager::instance()->localEventQueueCopy();
    ASSERT_EQ(queued.size(), 2);
    EXPECT_EQ(queued[0]->type, LocalElementCreated);
    EXPECT_EQ(queued[0]->path, local("later"));
    EXPECT_FALSE(queued[0]->isFile);
    EXPECT_EQ(queued[1]->type, LocalElementMoved);
    EXPECT_EQ(queued[1]->path, local("box"));
    EXPECT_EQ(queued[1]->secondPath, local("later/box"));
    EXPECT_EQ(queued[1]->knownRemoteId, box);
    EXPECT_FALSE(queued[1]->done);
}

// An entry moved into a folder just before the user moved the folder itself: both reports wait
// in the queue, the entry's naming the folder's old place, where the entry no longer is. It
// reaches the platform at the folder's new place.
TEST_P(LocalPipeline, an_entry_moved_into_a_folder_just_before_the_folder_moved_reaches_its_new_place) {
    install(new_local_tree(), new_remote_tree());
    const auto move = [](const std::string& from, const std::string& to, bool is_file) {
        return local_report(LocalElementMoved, from, is_file, to);
    };
    for (const bool entry_is_file : {true, false}) {
        const std::string at = entry_is_file ? "file/" : "folder/";
        SCOPED_TRACE(at);
        start_watching();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(at + "dir2"))));
        if (entry_is_file) {
            write_file(local(at + "loose"), "loose");
        } else {
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(at + "loose"))));
            write_file(local(at + "loose/inner.txt"), "inner");
        }
        drain();
        ASSERT_NE(registry().id_by_path(1, local(at + "loose"), true, true, local_tree_index), 0);
        watcher_registry::instance()->stop_watcher(1);

        ASSERT_TRUE(QDir().rename(QString::fromStdString(local(at + "loose")),
                                  QString::fromStdString(local(at + "dir2/loose"))));
        ASSERT_TRUE(QDir().rename(QString::fromStdString(local(at + "dir2")), QString::fromStdString(local(at + "dir3"))));
        EventManager::instance()->addLocalEvent(move(local(at + "loose"), local(at + "dir2/loose"), entry_is_file));
        EventManager::instance()->addLocalEvent(move(local(at + "dir2"), local(at + "dir3"), false));
        drain();

        std::map<std::string, std::string> case_content;
        for (const auto& [path, md5] : platform_content(*emulator, top))
            if (path.rfind(at, 0) == 0) case_content.emplace(path.substr(at.size()), md5);
        const std::map<std::string, std::string> expected =
            entry_is_file ? std::map<std::string, std::string>{{"dir3", ""}, {"dir3/loose", md5_text("loose")}}
                          : std::map<std::string, std::string>{
                                {"dir3", ""}, {"dir3/loose", ""}, {"dir3/loose/inner.txt", md5_text("inner")}};
        EXPECT_EQ(case_content, expected);
    }
}
