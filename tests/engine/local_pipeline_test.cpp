// Local changes in a watched task folder reach the emulated platform: saves, folders with
// content, folder renames and moves, deletions (also after a transient failure), and what must
// never travel (lock files, hidden entries, the client's own downloads).

#include "local_pipeline_support.h"

#include "core/error_kinds.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "engine/eventworker.h"
#include "engine/suspended_tasks.h"
#include "filesystem/genericfilesystem.h"
#include "platform/folder_mark.h"
#include "platform/fs_ops.h"
#include "platform/hidden_attribute.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <QDirIterator>

#include <set>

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
    // Each new folder carries its platform id in its marker, and no file of the client's own.
    for (const char* folder : {"album", "album/2024", "album/2024/summer"}) {
        const std::int64_t id = registry().id_by_path(1, local(folder), false, true, local_tree_index);
        ASSERT_NE(id, 0) << folder;
        EXPECT_EQ(plat::folder_mark(local(folder)), id) << folder;
    }
    std::set<std::string> files;
    QDirIterator it(QString::fromStdString(local("album")), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files.insert(it.next().toStdString().substr(local("album/").size()));
    EXPECT_EQ(files, (std::set<std::string>{"2024/summer/beach.jpg", "cover.jpg"}));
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
    // Not everything goes: deleting all of a task's files waits for the user's word.
    write_file(local("stays.txt"), "s");
    drain();
    ASSERT_EQ(platform_content(*emulator, top).size(), 4u);
    const std::int64_t gone = registry().id_by_path(1, local("gone.txt"), true, false, local_tree_index);
    ASSERT_NE(gone, 0);

    // The platform fails the first deletion of the file; the event comes back and succeeds.
    answer_once("/api/file/" + std::to_string(gone), R"("status":500)");
    ASSERT_TRUE(QFile::remove(QString::fromStdString(local("gone.txt"))));
    ASSERT_TRUE(QDir(QString::fromStdString(local("old"))).removeRecursively());
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{{"stays.txt", md5_text("s")}}));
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

// Another device moved the folder up beside a folder named "taken" while the user renamed it
// "taken" where the trees still have it. The platform refuses the name in the folder's platform
// parent, not in the one the trees know: the folder takes a conflict name there, once, rather
// than fail every attempt for good.
TEST_P(LocalPipeline, a_rename_onto_a_name_held_where_the_platform_moved_the_folder_takes_a_conflict_name) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir0/box"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("taken"))));
    drain();
    const std::int64_t box = registry().id_by_path(1, local("dir0/box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    watcher_registry::instance()->stop_watcher(1);
    ASSERT_EQ(client.move_folder(box, top).second, API_OK);
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir0/box")), QString::fromStdString(local("dir0/taken"))));

    SharedLocalEvent rename(
        new LocalEventEntity(local_report(LocalElementMoved, local("dir0/taken"), false, local("dir0/taken"))));
    rename->knownRemoteId = box;
    EventWorker worker(1);
    EXPECT_TRUE(worker.localFolderMoved(rename));
    const folder_tree_result platform = client.get_folder_tree(box, 0, 0);
    ASSERT_TRUE(platform.tree);
    EXPECT_EQ(platform.tree->name.rfind("taken Conflict", 0), 0u) << platform.tree->name;
    const std::string here = registry().folder_local_path(1, box);
    EXPECT_EQ(genericfilesystem::file_name_utf8(here), platform.tree->name);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(here)).isDir());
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

// Links inside the watched folder (to a file outside, to a folder outside, to the folder's own
// parent, and one inside a folder moved in) are never followed: nothing from outside reaches the
// platform, and each link is listed once among the errors.
TEST_P(LocalPipeline, symbolic_links_are_never_followed_nor_sent) {
    install(new_local_tree(), new_remote_tree());
    msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP);
    start_watching();
    const QString outside = QString::fromStdString(kestro_test::make_temp_dir("outside"));
    ASSERT_TRUE(QDir().mkpath(outside + "/dir/sub"));
    write_file((outside + "/secret.txt").toStdString(), "outside secret");
    write_file((outside + "/dir/sub/deep.txt").toStdString(), "deep secret");
    const std::string staging = kestro_test::make_temp_dir("staging");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(staging + "/album")));
    write_file(staging + "/album/cover.jpg", "cover");
    ASSERT_TRUE(QFile::link(outside + "/dir", QString::fromStdString(staging + "/album/shortcut")));

    write_file(local("mine.txt"), "mine");
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", QString::fromStdString(local("to-file"))));
    ASSERT_TRUE(QFile::link(outside + "/dir", QString::fromStdString(local("to-folder"))));
    ASSERT_TRUE(QFile::link("..", QString::fromStdString(local("up"))));
    ASSERT_TRUE(QFile::rename(QString::fromStdString(staging + "/album"), QString::fromStdString(local("album"))));
    drain();

    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"album", ""},
                                                  {"album/cover.jpg", md5_text("cover")},
                                                  {"mine.txt", md5_text("mine")}}));
    std::set<std::string> listed;
    for (const auto& notice : msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP))
        if (notice->get<error_type::error_type>(ERROR_NOTIF_TYPE) == error_type::local_safety &&
            notice->get<local_safety_reason::local_safety_reason>(ERROR_NOTIF_OBJ2) == local_safety_reason::symbolic_link)
            listed.insert(notice->get<std::string>(ERROR_NOTIF_OBJ));
    EXPECT_EQ(listed, (std::set<std::string>{local("album/shortcut"), local("to-file"), local("to-folder"), local("up")}));
}

// The verification download after an own upload finds other content in the local file: the
// file goes to the recycle bin, the platform's content comes down, and the recycling is the
// client's own change, never a deletion sent to the platform. The first download fails, so that
// the watcher's report of the recycling is handled while the file's place is empty and free.
TEST_P(LocalPipeline, a_follow_up_check_over_other_content_recycles_the_file_without_deleting_it_there) {
    install(new_local_tree(), new_remote_tree());
    // A synchronised task: a failed download goes back to the remote queue.
    const registered_task task(task_root, top);
    TaskManager::instance()->setAlreadySynced(true, 1);
    start_watching();
    write_file(local("kept.txt"), "kept");
    write_file(local("a.txt"), "mine");
    drain();
    const std::int64_t id = registry().id_by_path(1, local("a.txt"), true, false, local_tree_index);
    ASSERT_NE(id, 0);
    // The local file now holds something the platform never had (its report was lost).
    watcher_registry::instance()->stop_watcher(1);
    write_file(local("a.txt"), "mine, edited");
    ASSERT_TRUE(watcher_registry::instance()->start_watcher(1, task_root));
    api_test::clear_requests(*emulator);
    // The first request of the download fails, whether it asks for the block digests or for the
    // whole content.
    answer_once("/api/(hash/" + std::to_string(id) + "|file/" + std::to_string(id) + "/download)",
                R"("status":500)");

    SharedRemoteEvent check = platform_event(remote_event_type::file_created, id, top);
    check->setName("a.txt");
    check->setLocalPath(local("a.txt"));
    check->setParentLocalPath(task_root);
    check->setUploadCheck(true);
    EventManager* manager = EventManager::instance();
    manager->addUncountedEvents(1);
    manager->queueDownload(check, true);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up &&
           (manager->runningDownloadCount() != 0 || !manager->downloadQueueCopy().isEmpty())) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    ASSERT_FALSE(check->done);
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(local("a.txt")))) << "recycled, not brought yet";
    drain();
    EXPECT_EQ(count("DELETE", "/api/"), 0u);

    EXPECT_TRUE(run_remote_until(
        [&] { return kestro_test::read_file(local("a.txt")) == "mine" && manager->runningDownloadCount() == 0; },
        std::chrono::seconds(60)));
    drain();
    EXPECT_EQ(count("DELETE", "/api/"), 0u);
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"a.txt", md5_text("mine")}, {"kept.txt", md5_text("kept")}}));
    bool recycled = false;
    QDirIterator trash(QString::fromStdString(kestro_test::sandbox_root()), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (trash.hasNext())
        if (trash.next().contains("/Trash/files/") &&
            kestro_test::read_file(trash.filePath().toStdString()) == "mine, edited")
            recycled = true;
    EXPECT_TRUE(recycled) << "the other content is in the recycle bin";
}

namespace {

// What the error list is told about local entries left alone: additions with their reason,
// removals by id.
struct safety_notice {
    bool added = false;
    std::uint32_t id = 0;
    local_safety_reason::local_safety_reason reason = local_safety_reason::symbolic_link;
    std::string path;
    std::uint64_t count = 0;
};

std::vector<safety_notice> take_safety_notices() {
    std::vector<safety_notice> out;
    for (const auto& message : msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP)) {
        safety_notice notice;
        notice.id = message->get<std::uint32_t>(ERROR_NOTIF_ID);
        notice.added = message->get<bool>(ERROR_NOTIF_ADDED);
        if (notice.added) {
            if (message->get<error_type::error_type>(ERROR_NOTIF_TYPE) != error_type::local_safety) continue;
            notice.reason = message->get<local_safety_reason::local_safety_reason>(ERROR_NOTIF_OBJ2);
            notice.path = message->get<std::string>(ERROR_NOTIF_OBJ);
            notice.count = message->get<std::uint64_t>(ERROR_NOTIF_OBJ3);
        }
        out.push_back(notice);
    }
    return out;
}

bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

class LocalSafety : public LocalPipelineTest {
protected:
    void TearDown() override {
        FolderWatcher::setRootCheckInterval(FolderWatcher::default_root_check_interval);
        plat::clear_injected_failures();
        LocalPipelineTest::TearDown();
    }
    // Three synced files, two of them in a folder.
    void sync_three_files() {
        install(new_local_tree(), new_remote_tree());
        start_watching();
        write_file(local("a.txt"), "a");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("sub"))));
        write_file(local("sub/b.txt"), "b");
        write_file(local("sub/c.txt"), "c");
        drain();
        ASSERT_EQ(platform_content(*emulator, top), synced());
        api_test::clear_requests(*emulator);
        take_safety_notices();
    }
    static std::map<std::string, std::string> synced() {
        return {{"a.txt", md5_text("a")}, {"sub", ""}, {"sub/b.txt", md5_text("b")}, {"sub/c.txt", md5_text("c")}};
    }
    bool files_back() {
        return kestro_test::read_file(local("a.txt")) == "a" && kestro_test::read_file(local("sub/b.txt")) == "b" &&
               kestro_test::read_file(local("sub/c.txt")) == "c";
    }
    // Every file of the task removed at once, then what the pipeline makes of it.
    void remove_everything() {
        ASSERT_TRUE(QFile::remove(QString::fromStdString(local("a.txt"))));
        ASSERT_TRUE(QDir(QString::fromStdString(local("sub"))).removeRecursively());
        drain();
    }
};

}  // namespace

// Removing every file of a task at once (a mistaken command, a restore gone wrong) is held: with
// nobody to ask, nothing is deleted on the platform, the error list says why, and the files come
// back from the platform.
TEST_P(LocalSafety, deleting_every_file_at_once_with_nobody_to_ask_brings_them_back) {
    sync_three_files();
    remove_everything();
    EXPECT_EQ(count("DELETE", "/api/"), 0u);
    EXPECT_TRUE(run_remote_until([&] { return files_back(); }, std::chrono::seconds(60)));
    drain();
    EXPECT_EQ(count("DELETE", "/api/"), 0u);
    EXPECT_EQ(platform_content(*emulator, top), synced());
    bool listed = false;
    for (const safety_notice& notice : take_safety_notices())
        listed |= notice.added && notice.reason == local_safety_reason::mass_deletion && notice.path == task_root &&
                  notice.count == 3;
    EXPECT_TRUE(listed);
}

// The user is asked, with the folder and how many files: keeping them brings them back,
// confirming sends the deletions.
TEST_P(LocalSafety, deleting_every_file_at_once_asks_the_user_first) {
    sync_three_files();
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "kept");
        const auto question = install_deletion_question(std::nullopt);
        api_test::clear_requests(*emulator);
        remove_everything();
        ASSERT_EQ(question->asked().size(), 1u);
        EXPECT_EQ(question->asked()[0].folder, task_root);
        EXPECT_EQ(question->asked()[0].count, 3u);
        EXPECT_EQ(count("DELETE", "/api/"), 0u) << "nothing is sent before the answer";
        question->answer(confirmed);
        if (!confirmed) {
            EXPECT_TRUE(run_remote_until([&] { return files_back(); }, std::chrono::seconds(60)));
            drain();
            EXPECT_EQ(count("DELETE", "/api/"), 0u);
            EXPECT_EQ(platform_content(*emulator, top), synced());
        } else {
            drain();
            EXPECT_GE(count("DELETE", "/api/"), 2u);
            EXPECT_TRUE(platform_content(*emulator, top).empty());
        }
    }
}

// A folder of files removed slowly, one file after another for about a second: the first files
// have settled when the watcher looks while the rest are still settling; they count with them, so
// the whole burst waits for the user's word and nothing is sent before it.
TEST_P(LocalSafety, a_slow_mass_deletion_waits_whole_for_the_users_word) {
    sync_three_files();
    const int bulk = static_cast<int>(mass_deletion::lower_bound);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("bulk"))));
    for (int i = 0; i < bulk; ++i) write_file(local("bulk/file-" + std::to_string(i) + ".txt"), "x");
    drain();
    const auto before = platform_content(*emulator, top);
    ASSERT_EQ(before.size(), static_cast<std::size_t>(bulk) + 5);
    const auto question = install_deletion_question(std::nullopt);
    api_test::clear_requests(*emulator);
    // 100 files over a second: the hand-on after the first reads finds about half of them settled.
    for (int i = 0; i < bulk; ++i) {
        ASSERT_TRUE(QFile::remove(QString::fromStdString(local("bulk/file-" + std::to_string(i) + ".txt"))));
        QThread::msleep(10);
    }
    ASSERT_TRUE(QDir(QString::fromStdString(local("bulk"))).removeRecursively());
    drain();
    ASSERT_EQ(question->asked().size(), 1u);
    EXPECT_GE(question->asked()[0].count, static_cast<std::uint64_t>(bulk));
    EXPECT_EQ(count("DELETE", "/api/"), 0u) << "nothing is sent before the answer";
    EXPECT_EQ(platform_content(*emulator, top), before);
    question->answer(true);
    drain();
    EXPECT_EQ(platform_content(*emulator, top), synced());
}

// Every file of a small task removed over a moment: the first deletion has settled when the
// watcher looks while the others still settle; it waits with them for the user's word.
TEST_P(LocalSafety, every_file_removed_over_a_moment_waits_whole_for_the_users_word) {
    sync_three_files();
    const auto question = install_deletion_question(std::nullopt);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(local("a.txt"))));
    QThread::msleep(FolderWatcher::default_settle_delay_ms / 2);
    ASSERT_TRUE(QDir(QString::fromStdString(local("sub"))).removeRecursively());
    drain();
    ASSERT_EQ(question->asked().size(), 1u);
    EXPECT_EQ(question->asked()[0].count, 3u);
    EXPECT_EQ(count("DELETE", "/api/"), 0u) << "nothing is sent before the answer";
    question->answer(false);
    EXPECT_TRUE(run_remote_until([&] { return files_back(); }, std::chrono::seconds(60)));
    drain();
    EXPECT_EQ(count("DELETE", "/api/"), 0u);
    EXPECT_EQ(platform_content(*emulator, top), synced());
}

// A mass deletion waits for the user's word; more deletions of the same task meanwhile, too few
// to make one of their own (the same wipe going on, say), wait with it: nothing of either reaches
// the platform before the answer. Keeping them brings both back, confirming sends both.
TEST_P(LocalSafety, deletions_made_while_a_mass_deletion_waits_wait_with_it) {
    sync_three_files();
    // With a hundred more files in a folder of their own, removing that folder is more than half
    // of the task and at least a hundred files.
    const int bulk = static_cast<int>(mass_deletion::lower_bound);
    std::map<std::string, std::string> all = synced();
    all["bulk"] = "";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("bulk"))));
    for (int i = 0; i < bulk; ++i) {
        const std::string name = "bulk/file-" + std::to_string(i) + ".txt";
        write_file(local(name), name);
        all[name] = md5_text(name);
    }
    drain();
    ASSERT_EQ(platform_content(*emulator, top), all);
    const auto everything_back = [&] {
        for (const auto& [path, md5] : all)
            if (!md5.empty() && md5_of_file(local(path)) != md5) return false;
        return true;
    };
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "kept");
        const auto question = install_deletion_question(std::nullopt);
        api_test::clear_requests(*emulator);
        ASSERT_TRUE(QDir(QString::fromStdString(local("bulk"))).removeRecursively());
        drain();
        ASSERT_EQ(question->asked().size(), 1u);
        EXPECT_EQ(question->asked()[0].count, static_cast<std::uint64_t>(bulk));

        ASSERT_TRUE(QFile::remove(QString::fromStdString(local("a.txt"))));
        ASSERT_TRUE(QFile::remove(QString::fromStdString(local("sub/b.txt"))));
        drain();
        EXPECT_EQ(question->asked().size(), 1u) << "the later deletions join the question that waits";
        EXPECT_EQ(count("DELETE", "/api/"), 0u) << "nothing is sent before the answer";
        EXPECT_EQ(platform_content(*emulator, top), all);

        question->answer(confirmed);
        if (!confirmed) {
            EXPECT_TRUE(run_remote_until(everything_back, std::chrono::seconds(60)));
            drain();
            EXPECT_EQ(count("DELETE", "/api/"), 0u);
            EXPECT_EQ(platform_content(*emulator, top), all);
        } else {
            drain();
            EXPECT_EQ(platform_content(*emulator, top),
                      (std::map<std::string, std::string>{{"sub", ""}, {"sub/c.txt", md5_text("c")}}));
        }
    }
}

// A task folder moved away, its parent renamed, or the folder deleted, by another program while
// the client runs: the task stops without sending any deletion, the user is told, the platform's
// changes wait, and the task resumes when a folder is back at its place (the files a deleted
// folder held come back from the platform). Other tasks are not concerned.
TEST_P(LocalSafety, a_task_folder_taken_away_stops_the_task_until_it_is_back) {
    enum class how { moved_away, parent_renamed, deleted };
    FolderWatcher::setRootCheckInterval(std::chrono::milliseconds(100));
    sync_three_files();
    const QString root = QString::fromStdString(task_root);
    const QString parent = QFileInfo(root).path();
    int round = 0;
    for (const how taken : {how::moved_away, how::parent_renamed, how::deleted}) {
        SCOPED_TRACE(round);
        ++round;
        kestro_test::log_capture log;
        switch (taken) {
        case how::moved_away: ASSERT_TRUE(QDir().rename(root, root + "-away")); break;
        case how::parent_renamed: ASSERT_TRUE(QDir().rename(parent, parent + "-renamed")); break;
        case how::deleted: ASSERT_TRUE(QDir(root).removeRecursively()); break;
        }
        ASSERT_TRUE(pump_until([] { return suspended_tasks::instance().is_suspended(1); }, std::chrono::seconds(10)));

        // A platform change meanwhile waits: nothing is written where the folder was.
        const std::string name = "while-away-" + std::to_string(round) + ".txt";
        const auto platform_side = upload_from_elsewhere(name, "there", top);
        ASSERT_TRUE(platform_side);
        EventManager::instance()->appendRemoteEvent(platform_event(remote_event_type::file_created, platform_side->id, top));
        run_remote_until([] { return false; }, std::chrono::seconds(1));
        drain();
        EXPECT_FALSE(QFileInfo::exists(root));
        EXPECT_EQ(count("DELETE", "/api/"), 0u);
        bool listed = false;
        for (const safety_notice& notice : take_safety_notices())
            listed |= notice.added && notice.reason == local_safety_reason::task_folder_missing &&
                      notice.path == task_root;
        EXPECT_TRUE(listed);
        EXPECT_NE(log.text().find(translations::instance()->tr("TL_GUI_TASK_DIRECTORY_NOT_FOUND2")), std::string::npos);

        switch (taken) {
        case how::moved_away:
            write_file((root + "-away/made-while-away.txt").toStdString(), "made");
            ASSERT_TRUE(QDir().rename(root + "-away", root));
            break;
        case how::parent_renamed: ASSERT_TRUE(QDir().rename(parent + "-renamed", parent)); break;
        case how::deleted: ASSERT_TRUE(QDir().mkpath(root)); break;
        }
        ASSERT_TRUE(pump_until([] { return !suspended_tasks::instance().is_suspended(1); }, std::chrono::seconds(10)));
        EXPECT_TRUE(run_remote_until(
            [&] { return files_back() && kestro_test::read_file(local(name)) == "there"; }, std::chrono::seconds(60)));
        drain();
        EXPECT_EQ(count("DELETE", "/api/"), 0u);
        bool cleared = false;
        for (const safety_notice& notice : take_safety_notices()) cleared |= !notice.added;
        EXPECT_TRUE(cleared) << "the error went with the folder's return";
    }
    const auto content = platform_content(*emulator, top);
    for (const auto& [path, md5] : synced()) EXPECT_EQ(content.count(path), 1u) << path;
    EXPECT_EQ(content.count("made-while-away.txt"), 1u) << "what changed while away is sent once back";
}

// The platform's newer content for a file the client cannot replace (read-only, protected, held
// open): the user sees why in the error list, the content waits among the delayed events, and
// the file is updated once it can be replaced.
TEST_P(LocalSafety, a_file_that_cannot_be_replaced_waits_for_the_platforms_content) {
    install(new_local_tree(), new_remote_tree());
    // The delayed event's reload takes up only events of a task the engine runs.
    const registered_task task(task_root, top);
    start_watching();
    write_file(local("locked.txt"), "v1");
    drain();
    const auto newer = upload_from_elsewhere("locked.txt", "v2", top);
    ASSERT_TRUE(newer);
    take_safety_notices();
    plat::inject_failure(local("locked.txt"), plat::op_move, 5);
    SharedRemoteEvent event = platform_event(remote_event_type::file_modified, newer->id, top, 777);
    EventManager* manager = EventManager::instance();
    manager->appendRemoteEvent(event);
    const auto delayed = [&] { return manager->delayedRemoteEventsCopy().contains(event); };
    ASSERT_TRUE(run_remote_until(delayed, std::chrono::seconds(30)));
    EXPECT_EQ(kestro_test::read_file(local("locked.txt")), "v1");
    EXPECT_FALSE(event->done);
    std::uint32_t listed = 0;
    bool found = false;
    for (const safety_notice& notice : take_safety_notices())
        if (notice.added && notice.reason == local_safety_reason::not_replaceable && notice.path == local("locked.txt")) {
            found = true;
            listed = notice.id;
        }
    ASSERT_TRUE(found);

    plat::clear_injected_failures();
    manager->loadDelayedEventList();
    EXPECT_TRUE(run_remote_until(
        [&] { return kestro_test::read_file(local("locked.txt")) == "v2" && manager->runningDownloadCount() == 0; },
        std::chrono::seconds(30)));
    bool cleared = false;
    for (const safety_notice& notice : take_safety_notices()) cleared |= !notice.added && notice.id == listed;
    EXPECT_TRUE(cleared);
}

INSTANTIATE_TEST_SUITE_P(Http, LocalSafety, ::testing::Values(false), api_test::scheme_name);
