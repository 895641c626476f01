// Renames and moves made on the platform carried to the disk and both trees, against the
// emulator with real folders and a real cache: own changes announced before the move and taken
// back when it fails, an unrelated local file never replaced, the path-length refusal, a move
// that changes nothing on disk, and the task's top folder renamed.
#include "engine_platform_support.h"

#include "api/model/remote_event_types.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"
#include "platform/fs_ops.h"
#include "platform/system_info.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <functional>

using namespace enginetest;

namespace {

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

// The task holds "dst/", "f.txt" and "a/x.txt", on the emulator, in both trees and on disk.
class PlatformMoves : public PlatformEngineTest {
protected:
    // Runs after the base fixture's own set-up and builds one starting state in three places: the
    // emulator, the disk and the two trees. The ids come first, because tree() reads dst, a and
    // file.
    void SetUp() override {
        PlatformEngineTest::SetUp();
        dst = make_folder(top, "dst");
        a = make_folder(top, "a");
        // The same empty content is stated three times, here by its md5, on disk as a file of no
        // bytes and in tree() as size 0. Change one and the starting state no longer agrees with
        // itself.
        auto made = client.create_empty_file("f.txt", top, md5_text(""));
        // A fatal failure here leaves SetUp at once, before the next line would read through an
        // empty result.
        ASSERT_TRUE(made.first);
        file = made.first->id;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(task_root + "/dst")));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(task_root + "/a")));
        kestro_test::write_file(task_root + "/f.txt", "");
        kestro_test::write_file(task_root + "/a/x.txt", "x");
        // Two calls, so that the local and the remote tree are separate nodes: a move applied to
        // one can't show up in the other by accident.
        install(tree(), tree());
        api_test::clear_requests(*emulator);
    }
    // Each call builds a new tree from the current ids, so it must run after SetUp has filled
    // them.
    FolderInfo* tree() {
        auto* top_node = new_local_tree();
        add(top_node, folder_node(dst, "dst"));
        // 500 is an id chosen here, not one the emulator gave out: set-up puts x.txt on disk and
        // in the trees, and doesn't create it through the client.
        add(add(top_node, folder_node(a, "a")), file_node(500, "x.txt", 1, md5_text("x")));
        add(top_node, file_node(file, "f.txt", 0, md5_text("")));
        return top_node;
    }
    // Changes the platform alone; disk and trees stay as they were until the test applies the
    // move. The name is pasted into the JSON unescaped, so it must hold no quote or backslash. A
    // failed assertion leaves this helper, not the test that called it.
    void rename_file_on_platform(const std::string& name) {
        ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file),
                                    R"({"name":")" + name + R"("})")
                      .status,
                  200);
    }
    // The id travels as a JSON string: for parent 12 the body is {"parent_id":"12"}.
    void move_file_on_platform(std::int64_t parent) {
        ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file),
                                    R"({"parent_id":")" + std::to_string(parent) + R"("})")
                      .status,
                  200);
    }
    bool raw_moves_listed() {
        return raw_event_queue::instance()->has_task_events(1, false, true, false, false, false, false);
    }
    // Counts the announcements of both kinds, deletions and creations, that no watcher report has
    // used up yet. Zero after a refusal means that nothing was announced, or that all of it was
    // taken back.
    std::size_t announced() { return EventManager::instance()->ignoredLocalChangesCopy().size(); }
    // The folders whose whole subtree the engine is to look over again, from its remote queue.
    std::vector<std::int64_t> partial_syncs_queued() {
        // Ids come in queue order with duplicates kept, so comparing the result with a single id
        // also proves that the folder was queued once and not twice.
        std::vector<std::int64_t> folders;
        for (const SharedRemoteEvent& event : EventManager::instance()->remoteEventQueueCopy())
            if (event->getType() == remote_event_type::folder_partial_sync && event->taskId == 1 && event->option == 5)
                folders.push_back(event->targetId);
        return folders;
    }

    // Ids given out by the emulator, 0 until SetUp has run.
    std::int64_t dst = 0, a = 0, file = 0;
};

}  // namespace

// Two platform changes are caught up with by one call: the rename to g.txt and the move into dst
// end in a single step from f.txt to dst/g.txt.
TEST_P(PlatformMoves, a_file_renamed_and_moved_on_the_platform_moves_on_disk_and_in_both_trees) {
    rename_file_on_platform("g.txt");
    move_file_on_platform(dst);
    // The call is given the new parent but not the new name, which it has to learn from the
    // platform through the client.
    const tree_result result = registry().apply_remote_file_move(1, file, dst, &client);
    EXPECT_EQ(result.status, Ok);
    EXPECT_TRUE(exists(task_root + "/dst/g.txt"));
    EXPECT_FALSE(exists(task_root + "/f.txt"));
    // The last argument picks the tree, so these two lines check the local and the remote one.
    EXPECT_EQ(registry().file_local_path(1, file, true), task_root + "/dst/g.txt");
    EXPECT_EQ(registry().file_local_path(1, file, false), task_root + "/dst/g.txt");
    // Parent and name are joined so that one comparison covers both columns: with dst 12 the
    // expected text is "12g.txt".
    EXPECT_EQ(cache_value("SELECT parent_id || name FROM LocalFiles WHERE id=" + std::to_string(file)),
              std::to_string(dst) + "g.txt");
    EXPECT_EQ(cache_value("SELECT parent_id || name FROM RemoteFiles WHERE id=" + std::to_string(file)),
              std::to_string(dst) + "g.txt");
    // After a successful move the announcements stay, waiting for the watcher's report of it. No
    // report is fed in here, so both can still be read.
    EXPECT_EQ(own_changes(LocalElementDeleted), (std::vector<std::string>{task_root + "/f.txt"}));
    EXPECT_EQ(own_changes(LocalElementCreated), (std::vector<std::string>{task_root + "/dst/g.txt"}));
    EXPECT_FALSE(raw_moves_listed());  // listed only while the move runs
}

TEST_P(PlatformMoves, a_local_file_already_at_the_new_place_is_never_replaced) {
    rename_file_on_platform("g.txt");
    // Written straight to disk, so neither tree knows of this file: the refusal has to come from
    // looking at the disk, not at the tree.
    kestro_test::write_file(task_root + "/g.txt", "mine, never synchronised");
    const tree_result result = registry().apply_remote_file_move(1, file, top, &client);
    EXPECT_EQ(result.status, DestinationExists);
    // The text names the occupied place, not the file that was to be moved.
    EXPECT_EQ(result.text, task_root + "/g.txt");
    EXPECT_EQ(kestro_test::read_file(task_root + "/g.txt"), "mine, never synchronised");
    EXPECT_TRUE(exists(task_root + "/f.txt"));
    EXPECT_EQ(registry().file_local_path(1, file, true), task_root + "/f.txt");
    EXPECT_EQ(announced(), 0u);
    EXPECT_FALSE(raw_moves_listed());
}

TEST_P(PlatformMoves, a_file_move_that_fails_takes_back_what_announced_it) {
    rename_file_on_platform("g.txt");
    // The failure is tied to the old path and to the move operation. Code 32 comes back as
    // FileInUse, while code 5 below gives the general Unknown.
    plat::inject_failure(task_root + "/f.txt", plat::op_move, 32);
    EXPECT_EQ(registry().apply_remote_file_move(1, file, top, &client).status, FileInUse);
    // Cleared before the next one is set, so that the second attempt meets code 5 alone.
    plat::clear_injected_failures();
    plat::inject_failure(task_root + "/f.txt", plat::op_move, 5);
    EXPECT_EQ(registry().apply_remote_file_move(1, file, top, &client).status, Unknown);
    plat::clear_injected_failures();
    EXPECT_EQ(announced(), 0u);
    EXPECT_FALSE(raw_moves_listed());
    EXPECT_TRUE(exists(task_root + "/f.txt"));
    // The remote tree stays at the old place too, although the platform already has the new name.
    EXPECT_EQ(registry().file_local_path(1, file, false), task_root + "/f.txt");
}

// Each call fails for a different reason while the file stays the same, so the order of the calls
// matters little until the long name is set on the platform.
TEST_P(PlatformMoves, refusals_before_the_disk_is_touched) {
    EXPECT_EQ(registry().apply_remote_file_move(2, file, top, &client).status, TaskNotFound);
    EXPECT_EQ(registry().apply_remote_file_move(1, file, 424242, &client).status, DestRemoteParentNotFound);
    EXPECT_EQ(registry().apply_remote_file_move(1, 424242, top, &client).status, ElementNotFound);
    // The prepared answer serves one request, so the 404 doesn't leak into the 403 case after it.
    answer_once("/api/file/" + std::to_string(file), R"("status":404)");
    EXPECT_EQ(registry().apply_remote_file_move(1, file, top, &client).status, RemoteElementNotFound);
    answer_once("/api/file/" + std::to_string(file), R"("status":403)");
    EXPECT_EQ(registry().apply_remote_file_move(1, file, top, &client).status, PermissionDenied);

    // A name of 260 units or more while long paths are off.
    plat::set_long_paths_enabled(false);
    // The length is fitted to the task folder: with a root of 40 characters the name gets 220, and
    // 40 + 1 for the slash + 220 makes a path of 261.
    const std::string long_name(260 - task_root.size(), 'n');
    rename_file_on_platform(long_name);
    const tree_result too_long = registry().apply_remote_file_move(1, file, top, &client);
    EXPECT_EQ(too_long.status, LocalPathTooLong);
    EXPECT_EQ(too_long.text, task_root + "/" + long_name);
    EXPECT_TRUE(exists(task_root + "/f.txt"));
    EXPECT_EQ(announced(), 0u);
}

TEST_P(PlatformMoves, a_platform_name_that_cannot_be_a_local_name_never_reaches_the_disk) {
    // The emulator's real answer is the starting point, so that the name is the one thing wrong
    // with it and no other missing field can cause the refusal.
    std::string body = emulator->as_user("alice", "GET", "/api/file/" + std::to_string(file)).body;
    const std::size_t name = body.find("\"name\":\"f.txt\"");
    ASSERT_NE(name, std::string::npos);
    // 14 is the length of the text searched for, "name":"f.txt" with its quotes and colon: 6 + 1 +
    // 7. The check above matters, as replacing at npos would throw.
    body.replace(name, 14, R"("name":"../escaped.txt")");
    answer_once("/api/file/" + std::to_string(file), R"("status":200,"body":)" + body);
    const tree_result result = registry().apply_remote_file_move(1, file, top, &client);
    EXPECT_EQ(result.status, InvalidName);
    EXPECT_TRUE(exists(task_root + "/f.txt"));
    // Joined to the task folder, the name would have led to a file beside that folder.
    EXPECT_FALSE(exists(task_root + "/../escaped.txt"));
    EXPECT_EQ(registry().file_local_path(1, file, true), task_root + "/f.txt");
    EXPECT_EQ(announced(), 0u);
}

TEST_P(PlatformMoves, a_change_that_keeps_the_place_updates_the_trees_only) {
    // Parent and name are both unchanged, so there is no move on disk and nothing for the watcher
    // to report; an announcement made here would wait for a report that never comes.
    EXPECT_EQ(registry().apply_remote_file_move(1, file, top, &client).status, Ok);
    EXPECT_TRUE(exists(task_root + "/f.txt"));
    EXPECT_EQ(announced(), 0u);
    // A name that differs only in letter case is another path: the disk follows.
    rename_file_on_platform("F.txt");
    EXPECT_EQ(registry().apply_remote_file_move(1, file, top, &client).status, Ok);
    // This pair of checks needs a file system that tells letter cases apart; elsewhere f.txt would
    // be found under either spelling.
    EXPECT_TRUE(exists(task_root + "/F.txt"));
    EXPECT_FALSE(exists(task_root + "/f.txt"));
}

// A rename keeps the file's last write on disk: the local tree keeps it too, so that a later
// comparison of the cache with the disk (at start-up, or to catch up with given-up changes)
// does not take every file renamed or moved on the platform for an edit and ask about it again.
TEST_P(PlatformMoves, the_local_tree_keeps_the_last_write_of_a_file_the_platform_renames_or_moves) {
    QFile on_disk(QString::fromStdString(task_root + "/f.txt"));
    ASSERT_TRUE(on_disk.open(QIODevice::ReadWrite));
    // A time long past can't be mistaken for the moment of the test, so a tree that recorded "now"
    // on a move would show.
    ASSERT_TRUE(on_disk.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC),
                                    QFileDevice::FileModificationTime));
    on_disk.close();
    struct change {
        const char* name;
        std::function<void()> on_platform;
        std::int64_t parent;
        std::string place;
    };
    // The rows build on one another: the file goes from f.txt to g.txt and then to dst/g.txt,
    // keeping in the last row the name given in the second. They can't be reordered without
    // changing the places.
    const std::vector<change> changes{
        {"the same place", [] {}, top, task_root + "/f.txt"},
        {"a rename", [&] { rename_file_on_platform("g.txt"); }, top, task_root + "/g.txt"},
        {"a move", [&] { move_file_on_platform(dst); }, dst, task_root + "/dst/g.txt"},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        c.on_platform();
        ASSERT_EQ(registry().apply_remote_file_move(1, file, c.parent, &client).status, Ok);
        ASSERT_EQ(registry().file_local_path(1, file, true), c.place);
        datetimevalue written;
        written = genericfilesystem::last_write_time_utf8(c.place);
        // Shows first that the move on disk kept the time; the tree and the cache are then
        // compared with what the disk says.
        EXPECT_EQ(boost::posix_time::to_simple_string(written.to_ptime()), "2001-Feb-03 04:05:06");
        datetimevalue recorded;
        registry().with_entry(1, [&](folder_manager* entry) {
            // The time is copied out inside the callback, so no pointer into the tree is held
            // after it returns.
            if (const FileInfo* node = tree_walk::file_in(entry, file, true)) recorded = node->modification;
        });
        EXPECT_EQ(boost::posix_time::to_simple_string(recorded.to_ptime()),
                  boost::posix_time::to_simple_string(written.to_ptime()));
        EXPECT_EQ(cache_value("SELECT modification FROM LocalFiles WHERE id=" + std::to_string(file)),
                  written.to_string());
    }
}

TEST_P(PlatformMoves, a_folder_moved_on_the_platform_moves_on_disk_with_every_entry_announced) {
    ASSERT_EQ(client.move_folder(a, dst).second, API_OK);
    EXPECT_EQ(registry().apply_remote_folder_move(1, a, dst, false, &client).status, Ok);
    EXPECT_EQ(kestro_test::read_file(task_root + "/dst/a/x.txt"), "x");
    EXPECT_FALSE(exists(task_root + "/a"));
    EXPECT_EQ(registry().folder_local_path(1, a), task_root + "/dst/a");
    EXPECT_EQ(registry().folder_parent_id(1, a, false), dst);
    EXPECT_EQ(cache_value("SELECT parent_id FROM LocalFolders WHERE id=" + std::to_string(a)), std::to_string(dst));
    EXPECT_EQ(cache_value("SELECT parent_id FROM RemoteFolders WHERE id=" + std::to_string(a)), std::to_string(dst));
    // The two lists differ on purpose: the old place is announced by the folder alone, the new
    // place by the folder and the file inside it.
    EXPECT_EQ(own_changes(LocalElementDeleted), (std::vector<std::string>{task_root + "/a"}));
    EXPECT_EQ(own_changes(LocalElementCreated),
              (std::vector<std::string>{task_root + "/dst/a", task_root + "/dst/a/x.txt"}));
    // The moved folder is queued once for another look at its subtree.
    EXPECT_EQ(partial_syncs_queued(), (std::vector<std::int64_t>{a}));
}

// The watcher reports late: a change made in the folder before the move, then the report of an
// entry the user had made at the new place (which the client set aside just before) taking the
// announcement of that place, then the move itself. The move is still the client's own, and the
// change queued at the old place follows the folder.
TEST_P(PlatformMoves, a_folder_move_reported_after_a_late_report_at_its_new_place_is_still_the_clients_own) {
    EventManager* manager = EventManager::instance();
    // Stands in for the watcher and hands one report to the engine. The target is given for a move
    // and stays empty for the other types.
    const auto report = [&](int type, const std::string& path, bool file, const std::string& target = {}) {
        LocalEventEntity event;
        event.setTaskId(1);
        event.setType(type);
        event.setPath(path);
        event.setSecondPath(target);
        event.isFile = file;
        manager->addLocalEvent(event);
    };
    // Reported before the move, when no announcement covers it, so it is queued as the user's
    // change under the old path.
    report(LocalElementCreated, task_root + "/a/x.txt", true);
    ASSERT_EQ(client.move_folder(a, dst).second, API_OK);
    ASSERT_EQ(registry().apply_remote_folder_move(1, a, dst, false, &client).status, Ok);
    // Uses up the creation announced for dst/a, so the move reported next finds only the deletion
    // of the old place to be recognised by.
    report(LocalElementCreated, task_root + "/dst/a", false);
    report(LocalElementMoved, task_root + "/a", false, task_root + "/dst/a");

    std::vector<std::string> queued;
    for (const SharedLocalEvent& event : manager->localEventQueueCopy())
        queued.push_back(std::to_string(event->type) + " " + event->path);
    const std::string follows = std::to_string(LocalElementCreated) + " " + task_root + "/dst/a/x.txt";
    // One entry is left: the user's change, its path rewritten from a/x.txt to dst/a/x.txt.
    // Neither the late report nor the move was queued.
    EXPECT_EQ(queued, (std::vector<std::string>{follows}));
    EXPECT_TRUE(own_changes(LocalElementDeleted).empty());
}

TEST_P(PlatformMoves, a_folder_move_that_fails_on_disk_leaves_no_announcement_behind) {
    ASSERT_EQ(client.move_folder(a, dst).second, API_OK);
    // An existing folder of that name stays as it is.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(task_root + "/dst/a")));
    kestro_test::write_file(task_root + "/dst/a/mine.txt", "mine");
    EXPECT_EQ(registry().apply_remote_folder_move(1, a, dst, true, &client).status, Unknown);
    EXPECT_EQ(kestro_test::read_file(task_root + "/dst/a/mine.txt"), "mine");
    // The two folders aren't merged: x.txt stays under the old folder.
    EXPECT_FALSE(exists(task_root + "/dst/a/x.txt"));
    // The obstacle has to go, or the next attempt would fail on it again and not on the injected
    // failure.
    ASSERT_TRUE(QDir(QString::fromStdString(task_root + "/dst/a")).removeRecursively());
    // A file held open inside.
    plat::inject_failure(task_root + "/a", plat::op_move, 5);
    // For a folder, code 5 means in use, unlike for a file, where the same code gives Unknown.
    EXPECT_EQ(registry().apply_remote_folder_move(1, a, dst, true, &client).status, FolderInUse);
    plat::clear_injected_failures();
    EXPECT_EQ(announced(), 0u);
    EXPECT_EQ(registry().folder_local_path(1, a), task_root + "/a");
    EXPECT_TRUE(partial_syncs_queued().empty());
    // Into itself: refused before anything happens.
    EXPECT_EQ(registry().apply_remote_folder_move(1, dst, dst, false, &client).status, Unknown);
}

TEST_P(PlatformMoves, the_top_folder_renamed_changes_the_remote_tree_only) {
    ASSERT_EQ(client.rename_folder(top, "renamed").second, API_OK);
    EXPECT_EQ(registry().apply_remote_folder_move(1, top, root, false, &client).status, Ok);
    // Both trees are asked by the same disk path, and the remote one still finds its top node
    // there after the rename: the task's folder on disk keeps its place whatever the platform
    // calls it.
    EXPECT_EQ(registry().folder_by_path(1, task_root, remote_tree_index)->name, "renamed");
    EXPECT_EQ(registry().folder_by_path(1, task_root, local_tree_index)->name, "top");
    EXPECT_EQ(cache_value("SELECT name FROM RemoteFolders WHERE id=" + std::to_string(top)), "renamed");
    EXPECT_EQ(cache_value("SELECT name FROM LocalFolders WHERE id=" + std::to_string(top)), "top");
    EXPECT_TRUE(exists(task_root + "/f.txt"));
    EXPECT_EQ(announced(), 0u);
}

TEST_P(PlatformMoves, folder_refusals) {
    EXPECT_EQ(registry().apply_remote_folder_move(2, a, dst, false, &client).status, TaskNotFound);
    answer_once("/api/folder/" + std::to_string(a), R"("status":404)");
    EXPECT_EQ(registry().apply_remote_folder_move(1, a, dst, false, &client).status, RemoteElementNotFound);
    answer_once("/api/folder/" + std::to_string(a), R"("status":403)");
    EXPECT_EQ(registry().apply_remote_folder_move(1, a, dst, false, &client).status, PermissionDenied);
    EXPECT_EQ(registry().apply_remote_folder_move(1, a, 424242, false, &client).status, DestRemoteParentNotFound);
    // Created after the trees were installed, so the platform knows this folder and the trees
    // don't.
    const std::int64_t outside = make_folder(top, "outside");
    EXPECT_EQ(registry().apply_remote_folder_move(1, outside, dst, false, &client).status, ElementNotFound);

    plat::set_long_paths_enabled(false);
    // "/dst/" takes 5 characters, so with a root of 40 the name gets 216 and the path comes to 40
    // + 5 + 216 = 261.
    const std::string long_name(260 - task_root.size() - 4, 'n');
    ASSERT_EQ(client.rename_folder(a, long_name).second, API_OK);
    // On the platform the folder is renamed but still lies under top. The refused path therefore
    // joins the parent passed in with the name the platform reports.
    const tree_result too_long = registry().apply_remote_folder_move(1, a, dst, false, &client);
    EXPECT_EQ(too_long.status, LocalPathTooLong);
    EXPECT_EQ(too_long.text, task_root + "/dst/" + long_name);
    EXPECT_TRUE(exists(task_root + "/a/x.txt"));
    EXPECT_EQ(announced(), 0u);
}

// With a single value each test runs once; a second value would run the whole suite again.
INSTANTIATE_TEST_SUITE_P(Http, PlatformMoves, ::testing::Values(false));
