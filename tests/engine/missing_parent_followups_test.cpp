// Events the engine raises itself (a file fetched back, a download after a folder listing) for
// a file of a folder the local tree holds but the disk no longer has. They wait while a change
// of that folder is on its way and then follow it; with nothing on its way the platform decides
// whether the folder is made again or the event dropped. They never make the folder again under
// a name the user just left, nor go round and round.

#include "local_pipeline_support.h"

#include "api/model/remote_event_types.h"
#include "engine/missing_parent_wait.h"
#include "engine/remote_event_process_thread.h"

#include <functional>

using namespace enginetest;
using kestro_test::write_file;

namespace {

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

class MissingParentFollowups : public LocalPipelineTest {
protected:
    void SetUp() override {
        LocalPipelineTest::SetUp();
        EventManager::setIdlePause(std::chrono::milliseconds(20));
    }
    void TearDown() override {
        EventManager::setIdlePause(std::chrono::milliseconds(200));
        LocalPipelineTest::TearDown();
    }


    // The event about the file: one the engine raised (id 0) or the platform's (its number).
    static bool followup_waits(std::int64_t file_id, std::int64_t event_id = 0) {
        for (const SharedRemoteEvent& event : EventManager::instance()->delayedRemoteEventsCopy())
            if (event && event->eventId == event_id && event->targetId == file_id && !event->done) return true;
        return false;
    }
    static bool followup_pending(std::int64_t file_id, std::int64_t event_id = 0) {
        EventManager* manager = EventManager::instance();
        for (const auto& list : {manager->remoteEventQueueCopy(), manager->delayedRemoteEventsCopy(),
                                 manager->downloadQueueCopy(), manager->remoteProcessThread()->retryEvents()})
            for (const SharedRemoteEvent& event : list)
                if (event && event->eventId == event_id && event->targetId == file_id && !event->done) return true;
        // A batch fed by the finished slot is not handled yet.
        return manager->runningDownloadCount() != 0 || manager->remoteProcessThread()->receivedCount() != 0;
    }

    // A folder "box" known to both trees and on disk, and a file another device put into it on
    // the platform, which this device has not fetched.
    void make_box_with_file_elsewhere() {
        start_watching();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
        drain();
        box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
        ASSERT_NE(box, 0);
        const auto theirs = upload_from_elsewhere("theirs.txt", "theirs", box);
        ASSERT_TRUE(theirs);
        file = theirs->id;
    }

    // The same folder, then removed from disk while the watcher no longer runs: nothing on its
    // way explains its absence.
    void make_box_gone_only_here() {
        make_box_with_file_elsewhere();
        if (HasFatalFailure()) return;
        watcher_registry::instance()->stop_watcher(1);
        ASSERT_TRUE(QDir(QString::fromStdString(local("box"))).removeRecursively());
    }

    // Nothing on its way explains the folder's absence here (the watcher no longer runs): the
    // platform decides, once, and the event leaves every list.
    void raise_file_created(std::int64_t event_id) {
        if (event_id == 0) {
            ASSERT_TRUE(EventManager::raiseRemoteEvent(remote_event_type::file_created, 1, file, box));
        } else {
            EventManager::instance()->appendRemoteEvent(platform_event(remote_event_type::file_created, file, box, event_id));
        }
    }

    void fetch_back_into_folder_gone_here(bool deleted_on_platform, std::int64_t event_id = 0) {
        install(new_local_tree(), new_remote_tree());
        const registered_task task(task_root, top);
        make_box_with_file_elsewhere();
        ASSERT_FALSE(HasFatalFailure());
        watcher_registry::instance()->stop_watcher(1);
        if (deleted_on_platform) {
            ASSERT_EQ(client.delete_folder(box), API_OK);
        }
        ASSERT_TRUE(QDir(QString::fromStdString(local("box"))).removeRecursively());

        api_test::clear_requests(*emulator);
        raise_file_created(event_id);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(run_remote_until([&] { return !followup_pending(file, event_id); }, std::chrono::seconds(30)));
        if (deleted_on_platform) {
            EXPECT_FALSE(exists(local("box")));
            // Dropped on the folder's account, before the file was even looked up.
            EXPECT_TRUE(requests_to("GET", "/api/file/").empty());
        } else {
            EXPECT_EQ(kestro_test::read_file(local("box/theirs.txt")), "theirs");
            EXPECT_NE(registry().id_by_path(1, local("box/theirs.txt"), true, false, local_tree_index), 0);
        }
        EXPECT_EQ(requests_to("GET", "/api/folder/" + std::to_string(box)).size(), 1u);

        // Further batches leave it alone.
        api_test::clear_requests(*emulator);
        const int batches_before = remote_batches;
        EXPECT_FALSE(run_remote_until([] { return false; }, std::chrono::seconds(1)));
        EXPECT_GT(remote_batches, batches_before);
        EXPECT_FALSE(followup_pending(file, event_id));
        EXPECT_TRUE(requests_to("GET", "/api/").empty());
    }

    // `new_folder_at_old_name`: the user makes a new folder at the old name while the event waits
    // or, `made_before_the_event`, before the event is handled.
    void follow_rename_here(std::int64_t event_id, bool new_folder_at_old_name = false,
                            bool made_before_the_event = false);
    void edit_into_folder_left_unreported(bool renamed);

    std::int64_t box = 0;
    std::int64_t file = 0;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Http, MissingParentFollowups, ::testing::Values(false), api_test::scheme_name);

void MissingParentFollowups::follow_rename_here(std::int64_t event_id, bool new_folder_at_old_name,
                                                bool made_before_the_event) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    make_box_with_file_elsewhere();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("moved"))));
    if (made_before_the_event) {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    }
    // The client knows of the rename once the watcher has read it, which a busy machine delays.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!EventManager::instance()->localFolderMoveAwaited(1, local("box")) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(EventManager::instance()->localFolderMoveAwaited(1, local("box")));
    raise_file_created(event_id);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(run_remote_until([&] { return followup_waits(file, event_id); }, std::chrono::seconds(10)));
    EXPECT_EQ(exists(local("box")), made_before_the_event);
    EXPECT_FALSE(exists(local("box/theirs.txt")));
    if (new_folder_at_old_name && !made_before_the_event) {
        // The place is taken again, by another folder: the event still waits for the rename.
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
        run_remote_until([] { return false; }, std::chrono::seconds(1));
        EXPECT_FALSE(exists(local("box/theirs.txt")));
    }

    // The rename reaches the platform; the waiting download follows the folder.
    drain();
    ASSERT_TRUE(run_remote_until([&] { return kestro_test::read_file(local("moved/theirs.txt")) == "theirs"; },
                                 std::chrono::seconds(30)));
    ASSERT_TRUE(run_remote_until([&] { return !followup_pending(file, event_id); }, std::chrono::seconds(10)));
    drain();
    EXPECT_EQ(exists(local("box")), new_folder_at_old_name);
    EXPECT_FALSE(exists(local("box/theirs.txt")));
    EXPECT_EQ(registry().folder_local_path(1, box), local("moved"));
    std::map<std::string, std::string> expected{{"moved", ""}, {"moved/theirs.txt", md5_text("theirs")}};
    if (new_folder_at_old_name) expected["box"] = "";
    EXPECT_EQ(platform_content(*emulator, top), expected);
}

TEST_P(MissingParentFollowups, a_file_fetched_back_into_a_folder_renamed_here_comes_down_at_the_new_name) {
    follow_rename_here(0);
}

// The same for the platform's own event of a file another device put there: it waits for the
// rename without spending its attempts, instead of being set aside until the next reload.
TEST_P(MissingParentFollowups, a_platform_event_into_a_folder_renamed_here_comes_down_at_the_new_name) {
    follow_rename_here(77);
}

// A new folder the user made at the old name meanwhile is not the renamed one: the file does not
// land in it (and from there reach the platform a second time), but in the renamed folder.
TEST_P(MissingParentFollowups, a_platform_event_into_a_folder_renamed_here_skips_a_new_folder_at_the_old_name) {
    follow_rename_here(80, true);
}

// The new folder stands there before the event is handled, the rename still with the watcher.
TEST_P(MissingParentFollowups, a_platform_event_into_a_folder_renamed_here_skips_a_new_folder_made_before_it) {
    follow_rename_here(81, true, true);
}

TEST_P(MissingParentFollowups, a_platform_event_into_a_folder_gone_only_here_brings_the_folder_and_the_file) {
    fetch_back_into_folder_gone_here(false, 78);
}

TEST_P(MissingParentFollowups, a_platform_event_into_a_folder_gone_here_and_on_the_platform_is_dropped_once) {
    fetch_back_into_folder_gone_here(true, 79);
}

TEST_P(MissingParentFollowups, a_file_fetched_back_into_a_folder_gone_here_and_on_the_platform_is_dropped_once) {
    fetch_back_into_folder_gone_here(true);
}

TEST_P(MissingParentFollowups, a_file_fetched_back_into_a_folder_gone_only_here_brings_the_folder_and_the_file) {
    fetch_back_into_folder_gone_here(false);
}

// Another device made a folder inside "box" and put a file into it, while "box" is gone from this
// disk: the folder's creation waits for "box", and the file's event, whose folder neither tree
// knows yet, waits for that creation instead of being taken for a file outside the synchronised
// area and dropped.
TEST_P(MissingParentFollowups, a_file_created_in_a_folder_whose_creation_waits_comes_down_with_it) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    make_box_with_file_elsewhere();
    ASSERT_FALSE(HasFatalFailure());
    watcher_registry::instance()->stop_watcher(1);
    const auto sub = client.create_folder("sub", box, false, nullptr, true);
    ASSERT_TRUE(sub.first);
    const std::int64_t sub_id = sub.first->id;
    const auto inner = upload_from_elsewhere("inner.txt", "inner", sub_id);
    ASSERT_TRUE(inner);
    ASSERT_TRUE(QDir(QString::fromStdString(local("box"))).removeRecursively());

    EventManager* manager = EventManager::instance();
    manager->appendRemoteEvent(platform_event(remote_event_type::folder_created, sub_id, box, 80));
    manager->appendRemoteEvent(platform_event(remote_event_type::file_created, inner->id, sub_id, 81));
    ASSERT_TRUE(run_remote_until([&] { return followup_waits(sub_id, 80); }, std::chrono::seconds(10)));
    ASSERT_TRUE(run_remote_until(
        [&] { return !followup_pending(sub_id, 80) && !followup_pending(inner->id, 81); }, std::chrono::seconds(30)));
    EXPECT_EQ(kestro_test::read_file(local("box/sub/inner.txt")), "inner");
    EXPECT_NE(registry().id_by_path(1, local("box/sub/inner.txt"), true, false, local_tree_index), 0);
}

// A listing of the folder (after a deletion here found newer content there, say) raises the
// folder's creation again just as the user renames the folder here, before the watcher reports
// it: the folder is not made again under the name the user left. Its creation waits for the
// rename, which the trees then follow.
TEST_P(MissingParentFollowups, a_folder_listed_again_while_renamed_here_is_not_made_again_at_its_old_name) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    make_box_with_file_elsewhere();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("moved"))));
    ASSERT_TRUE(EventManager::raiseRemoteEvent(remote_event_type::folder_created, 1, box, top));
    EXPECT_TRUE(run_remote_until([&] { return followup_waits(box); }, std::chrono::seconds(10)));
    EXPECT_FALSE(exists(local("box")));

    drain();
    ASSERT_TRUE(run_remote_until([&] { return !followup_pending(box); }, std::chrono::seconds(30)));
    EXPECT_FALSE(exists(local("box")));
    EXPECT_EQ(registry().folder_local_path(1, box), local("moved"));
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"moved", ""}, {"moved/theirs.txt", md5_text("theirs")}}));
}

// With nothing on its way to explain the folder's absence (removed here while the client was
// busy, and brought back by the listing), the folder is made again once the wait is over.
TEST_P(MissingParentFollowups, a_folder_listed_again_while_gone_only_here_is_made_again) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    make_box_gone_only_here();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(EventManager::raiseRemoteEvent(remote_event_type::folder_created, 1, box, top));
    ASSERT_TRUE(run_remote_until([&] { return !followup_pending(box); }, std::chrono::seconds(30)));
    EXPECT_TRUE(exists(local("box")));
    EXPECT_EQ(registry().folder_local_path(1, box), local("box"));
}

// The platform moves a folder the local tree holds and the disk no longer has, with nothing on
// its way here to explain it. Once the wait is over the move is tried and fails; the event then
// takes the way of any failed event and is not released again and again as one still waiting
// for its folder.
TEST_P(MissingParentFollowups, a_platform_move_of_a_folder_gone_only_here_does_not_go_round_and_round) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    make_box_gone_only_here();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(client.rename_folder(box, "renamed").second, API_OK);

    EventManager::instance()->appendRemoteEvent(platform_event(remote_event_type::folder_modified, box, top, 82));
    const std::string looked_up = "/api/folder/" + std::to_string(box);
    run_remote_until([] { return false; }, std::chrono::duration_cast<std::chrono::seconds>(
                                               missing_parent::watcher_grace + std::chrono::seconds(3)));
    ASSERT_FALSE(requests_to("GET", looked_up).empty());

    api_test::clear_requests(*emulator);
    run_remote_until([] { return false; }, std::chrono::seconds(2));
    EXPECT_LE(requests_to("GET", looked_up).size(), 1u) << "the failed move went round and round";
}

// A platform edit of a file in "box", which this device has, once "box" left the disk here
// without a report (renamed, or removed): the edit does not go to the folder's old place again
// and again until it is given up. A folder renamed here is followed (its rename goes up, the
// content comes down into it); a folder only gone here is made again where both trees place it.
void MissingParentFollowups::edit_into_folder_left_unreported(bool renamed) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    make_box_with_file_elsewhere();
    ASSERT_FALSE(HasFatalFailure());
    raise_file_created(0);
    ASSERT_TRUE(run_remote_until([&] { return kestro_test::read_file(local("box/theirs.txt")) == "theirs"; },
                                 std::chrono::seconds(10)));
    ASSERT_TRUE(run_remote_until([&] { return !followup_pending(file); }, std::chrono::seconds(10)));
    drain();
    watcher_registry::instance()->stop_watcher(1);
    if (renamed)
        ASSERT_TRUE(
            QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("moved"))));
    else
        ASSERT_TRUE(QDir(QString::fromStdString(local("box"))).removeRecursively());
    const auto edited =
        emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file) + "/upload", "edited there");
    ASSERT_EQ(edited.status / 100, 2) << edited.body;

    EventManager::instance()->appendRemoteEvent(
        platform_event(remote_event_type::file_modified, file, box, 90));
    const std::string folder = renamed ? "moved" : "box";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (kestro_test::read_file(local(folder + "/theirs.txt")) != "edited there" &&
           std::chrono::steady_clock::now() < give_up) {
        run_remote_until([&] { return !followup_pending(file, 90); }, std::chrono::seconds(1));
        drain();
    }
    EXPECT_EQ(kestro_test::read_file(local(folder + "/theirs.txt")), "edited there");
    EXPECT_EQ(exists(local("box")), !renamed);
    EXPECT_EQ(registry().folder_local_path(1, box), local(folder));
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{folder, ""},
                                                  {folder + "/theirs.txt", md5_text("edited there")}}));
}

TEST_P(MissingParentFollowups, a_platform_edit_into_a_folder_renamed_here_unreported_follows_the_folder) {
    edit_into_folder_left_unreported(true);
}

TEST_P(MissingParentFollowups, a_platform_edit_into_a_folder_removed_here_unreported_makes_it_again) {
    edit_into_folder_left_unreported(false);
}
