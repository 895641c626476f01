// Changes another user makes on the platform reach the local disk through the event stream:
// files created, changed, renamed, moved and deleted; folder trees; selective sync; locks;
// rights; and commands meant for another account.

#include "remote_pipeline_support.h"

#include <QDirIterator>

#include <set>

#include "core/message_keys.h"
#include "engine/lock_manager.h"
#include "engine/sync_changes.h"
#include "platform/folder_mark.h"
#include "platform/system_info.h"

using namespace enginetest;

using RemotePipeline = RemotePipelineTest;

namespace {

// A second task, number 2, on a space of bob's that alice may read and write.
void add_team_task(const kestro_test::Emulator& emulator, std::int64_t& team, std::string& team_root) {
    const auto space = emulator.control(
        "POST", "spaces",
        R"({"name":"team","owner":"bob","kind":"shared","members":{"alice":{"can_read":true,"can_write":true,"can_download":true}}})");
    ASSERT_EQ(space.status, 201) << space.body;
    team = QJsonDocument::fromJson(QByteArray::fromStdString(space.body)).object()["id"].toVariant().toLongLong();
    team_root = kestro_test::make_temp_dir("team") + "/team";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(team_root)));
    install_task(2, team_root, folder_node(team, "team", 7), folder_node(team, "team", 7));
    auto task = std::make_unique<TaskInfo>();
    task->task_id = 2;
    task->local_path = team_root;
    task->remote_root_id = team;
    TaskManager::instance()->addTask(std::move(task));
    TaskManager::instance()->setTaskReady(2, true);
    TaskManager::instance()->setAlreadySynced(true, 2);
    const int all = SyncS | SyncD | SyncF;
    enable_sync_bits(2, team, &all);
}

}  // namespace

TEST_P(RemotePipeline, a_file_of_another_user_appears_changes_moves_and_disappears) {
    start();
    const std::int64_t sub = bob_folder(top, "sub");
    ASSERT_TRUE(wait_until([&] { return exists(local("sub")); }));

    const std::int64_t file = bob_file(top, "report.txt", "first words");
    ASSERT_TRUE(wait_until([&] { return content_of(local("report.txt")) == "first words"; }));

    bob("PUT", "/api/file/" + std::to_string(file) + "/upload", "second, longer words");
    ASSERT_TRUE(wait_until([&] { return content_of(local("report.txt")) == "second, longer words"; }));

    bob("PUT", "/api/file/" + std::to_string(file), R"({"name":"renamed.txt"})");
    ASSERT_TRUE(wait_until([&] { return exists(local("renamed.txt")) && !exists(local("report.txt")); }));
    EXPECT_EQ(content_of(local("renamed.txt")), "second, longer words");

    bob("PUT", "/api/file/" + std::to_string(file), R"({"parent_id":)" + std::to_string(sub) + "}");
    ASSERT_TRUE(wait_until([&] { return exists(local("sub/renamed.txt")) && !exists(local("renamed.txt")); }));

    bob("DELETE", "/api/file/" + std::to_string(file));
    // Gone from the disk, then from both trees.
    ASSERT_TRUE(wait_until([&] {
        return !exists(local("sub/renamed.txt")) && !registry().has_file(1, file, true) &&
               !registry().has_file(1, file, false);
    }));
    // The client's own changes on disk are never sent back as uploads.
    EXPECT_TRUE(requests_to("PUT", "/api/sync/upload").empty());
    EXPECT_TRUE(requests_to("POST", "/api/file").empty());
}

TEST_P(RemotePipeline, a_folder_tree_created_remotely_arrives_whole) {
    start();
    const std::int64_t a = bob_folder(top, "a");
    const std::int64_t b = bob_folder(a, "b");
    bob_folder(b, "c");
    bob_file(a, "one.txt", "1");
    bob_file(b, "two.txt", "22");
    ASSERT_TRUE(wait_until([&] {
        return content_of(local("a/one.txt")) == "1" && content_of(local("a/b/two.txt")) == "22" && exists(local("a/b/c"));
    }));
    // Each folder carries its platform id in its marker, and no file of the client's own.
    EXPECT_EQ(plat::folder_mark(local("a")), a);
    EXPECT_EQ(plat::folder_mark(local("a/b")), b);
    const std::int64_t c = registry().id_by_path(1, local("a/b/c"), false, true, local_tree_index);
    EXPECT_NE(c, 0);
    EXPECT_EQ(plat::folder_mark(local("a/b/c")), c);
    std::set<std::string> files;
    QDirIterator it(QString::fromStdString(local("a")), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files.insert(it.next().toStdString().substr(local("a/").size()));
    EXPECT_EQ(files, (std::set<std::string>{"b/two.txt", "one.txt"}));
}

TEST_P(RemotePipeline, selective_sync_takes_a_folder_out_and_back_in) {
    start();
    const std::int64_t docs = bob_folder(top, "docs");
    const std::int64_t deep = bob_folder(docs, "deep");
    bob_file(docs, "a.txt", "alpha");
    bob_file(deep, "b.txt", "beta");
    ASSERT_TRUE(wait_until([&] { return content_of(local("docs/deep/b.txt")) == "beta" && exists(local("docs/a.txt")); }));

    set_folders_sync_state({QString::fromStdString(local("docs"))}, 1, 1);
    ASSERT_TRUE(wait_until([&] { return !exists(local("docs/a.txt")) && !exists(local("docs/deep")); }));
    ASSERT_TRUE(wait_until([&] { return (databasemanager::instance()->getFolderSyncType(1, static_cast<qint64>(docs)) & 7) == 1; }));
    ASSERT_TRUE(wait_until([&] {
        QList<SyncChange> left;
        databasemanager::instance()->getSyncChanges(1, left);
        return left.isEmpty();
    }));
    EXPECT_TRUE(exists(local("docs")));

    set_folders_sync_state({QString::fromStdString(local("docs"))}, 7, 1);
    ASSERT_TRUE(wait_until([&] { return content_of(local("docs/deep/b.txt")) == "beta" && content_of(local("docs/a.txt")) == "alpha"; }));
    ASSERT_TRUE(wait_until([&] { return (databasemanager::instance()->getFolderSyncType(1, static_cast<qint64>(docs)) & 7) == 7; }));
}

TEST_P(RemotePipeline, a_lock_of_another_user_is_mirrored_and_released) {
    start();
    const std::int64_t file = bob_file(top, "locked.docx", "content");
    ASSERT_TRUE(wait_until([&] { return content_of(local("locked.docx")) == "content"; }));
    ASSERT_TRUE(wait_idle());

    bob("PUT", "/api/lock/" + std::to_string(file));
    ASSERT_TRUE(wait_until([&] { return lock_manager::instance()->lock_state(local("locked.docx")) == LockedByOther; }));
    EXPECT_TRUE(lock_manager::instance()->is_held(local("locked.docx")));

    bob("DELETE", "/api/lock/" + std::to_string(file));
    ASSERT_TRUE(wait_until([&] { return lock_manager::instance()->lock_state(local("locked.docx")) == NotLocked; }));
    EXPECT_FALSE(lock_manager::instance()->is_held(local("locked.docx")));
    const auto shown = states->all();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "1|" + local("locked.docx") + "|lock:3"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "1|" + local("locked.docx") + "|lock:1"), shown.end());
}

TEST_P(RemotePipeline, a_lost_read_right_takes_the_synced_copy_and_keeps_local_work) {
    std::int64_t team = 0;
    std::string team_root;
    add_team_task(*emulator, team, team_root);
    ASSERT_FALSE(HasFatalFailure());
    start();

    const std::int64_t plans = bob_folder(team, "plans");
    bob_file(plans, "kept.txt", "kept");
    ASSERT_TRUE(wait_until([&] { return content_of(team_root + "/plans/kept.txt") == "kept"; }));
    write_file(team_root + "/plans/mine.txt", "only local");

    const auto reply = emulator->control(
        "PUT", "rights", R"({"folder":)" + std::to_string(plans) + R"(,"login":"alice","rights":{"can_read":false}})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The folder goes last, once every entry in it is deleted or set aside.
    ASSERT_TRUE(wait_until([&] { return !exists(team_root + "/plans"); }));
    EXPECT_FALSE(exists(team_root + "/plans/mine.txt"));
    EXPECT_TRUE(in_trash("mine.txt"));
    EXPECT_FALSE(in_trash("kept.txt"));
    TaskManager::instance()->removeTask(2);
}

// A creation of one of its files still queued when the read right goes (the platform's move
// event of a file just uploaded is turned into one and may be tried again later) finds the file
// refused and leaves the folder gone.
TEST_P(RemotePipeline, a_file_creation_handled_after_the_read_right_is_lost_does_not_make_the_folder_again) {
    std::int64_t team = 0;
    std::string team_root;
    add_team_task(*emulator, team, team_root);
    ASSERT_FALSE(HasFatalFailure());
    start();

    const std::int64_t plans = bob_folder(team, "plans");
    const std::int64_t kept = bob_file(plans, "kept.txt", "kept");
    ASSERT_TRUE(wait_until([&] { return content_of(team_root + "/plans/kept.txt") == "kept"; }));
    ASSERT_TRUE(wait_idle());
    const auto reply = emulator->control(
        "PUT", "rights", R"({"folder":)" + std::to_string(plans) + R"(,"login":"alice","rights":{"can_read":false}})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_TRUE(wait_until([&] { return !exists(team_root + "/plans"); }));
    ASSERT_TRUE(wait_idle());

    // The file is looked up by its reference or its id, both under /api/file/.
    const std::size_t asked = requests_to("GET", "/api/file/").size();
    ASSERT_TRUE(EventManager::raiseRemoteEvent(3, 2, kept, plans));
    ASSERT_TRUE(wait_until([&] { return requests_to("GET", "/api/file/").size() > asked; }));
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(exists(team_root + "/plans"));
    EXPECT_FALSE(registry().has_folder(2, plans, true));
    TaskManager::instance()->removeTask(2);
}

TEST_P(RemotePipeline, a_platform_command_for_another_account_is_ignored) {
    start();
    ASSERT_EQ(emulator->control("POST", "events", R"({"action":"TESSALY_PAUSE","type":"","auteur":"someone-else","id_cible":1})")
                  .status,
              201);
    ASSERT_TRUE(wait_until([&] {
        for (const RemoteEventEntity& row : databasemanager::instance()->getEventNumbers())
            if (row.done) return true;
        return false;
    }));
    EXPECT_EQ(apimanager::instance()->get_connection_state(), kestro::connectionstate::connected);

    ASSERT_EQ(emulator->control("POST", "events",
                                R"({"action":"TESSALY_PAUSE","type":"","auteur":")" + account_id + R"(","id_cible":0})")
                  .status,
              201);
    ASSERT_TRUE(wait_until(
        [&] { return apimanager::instance()->get_connection_state() == kestro::connectionstate::connected_paused; }));
}

TEST_P(RemotePipeline, a_deleted_folder_keeps_local_work_in_place_and_sends_it_again) {
    start();
    const std::int64_t work = bob_folder(top, "work");
    bob_file(work, "synced.txt", "as on the platform");
    bob_file(work, "edited.txt", "before the edit");
    ASSERT_TRUE(wait_until([&] {
        return content_of(local("work/synced.txt")) == "as on the platform" &&
               content_of(local("work/edited.txt")) == "before the edit";
    }));
    ASSERT_TRUE(wait_idle());
    write_file(local("work/edited.txt"), "edited here, never uploaded");
    write_file(local("work/new.txt"), "new here");

    bob("DELETE", "/api/folder/" + std::to_string(work));
    ASSERT_TRUE(wait_until([&] { return !exists(local("work/synced.txt")); }));
    EXPECT_EQ(content_of(local("work/edited.txt")), "edited here, never uploaded");
    EXPECT_EQ(content_of(local("work/new.txt")), "new here");
    EXPECT_FALSE(in_trash("edited.txt"));
    EXPECT_FALSE(in_trash("new.txt"));
    // The trees forget the folder; what stays goes to the platform again as new.
    EXPECT_TRUE(wait_until([&] { return !registry().has_folder(1, work, true) && !registry().has_folder(1, work, false); }));
    // Queued just after the trees forget the folder.
    const auto created = [] {
        std::set<std::string> paths;
        for (const SharedLocalEvent& event : EventManager::instance()->localEventQueueCopy())
            if (event->type == LocalElementCreated) paths.insert(event->path);
        return paths;
    };
    const std::set<std::string> expected{local("work"), local("work/edited.txt"), local("work/new.txt")};
    wait_until([&] { return created() == expected; });
    EXPECT_EQ(created(), expected);
}
// A file edited here while another user deletes it on the platform: the edit stays on disk, and
// as the trees forget the file it goes back to the platform as a new one.
TEST_P(RemotePipeline, a_file_edited_here_and_deleted_there_is_sent_again) {
    start();
    const std::int64_t file = bob_file(top, "notes.txt", "as on the platform");
    ASSERT_TRUE(wait_until([&] { return content_of(local("notes.txt")) == "as on the platform"; }));
    ASSERT_TRUE(wait_idle());
    write_file(local("notes.txt"), "edited here, not sent yet");

    bob("DELETE", "/api/file/" + std::to_string(file));
    const auto queued = [&] {
        for (const auto& event : EventManager::instance()->localEventQueueCopy())
            if (event->path == local("notes.txt") && event->type == LocalElementCreated) return true;
        return false;
    };
    ASSERT_TRUE(wait_until(queued));
    EXPECT_FALSE(registry().has_file(1, file, true));
    EXPECT_FALSE(registry().has_file(1, file, false));
    EXPECT_EQ(content_of(local("notes.txt")), "edited here, not sent yet");
    // The deletion that did not happen waits for no report: the user may still delete the file.
    EXPECT_TRUE(own_changes(LocalElementDeleted).empty());
}
// A folder the platform moves is looked over at its new place once the client has moved it: what
// the platform holds there and no event announces (here a file the client never heard of) comes
// down too.
TEST_P(RemotePipeline, a_folder_moved_on_the_platform_is_synchronised_again_at_its_new_place) {
    const std::int64_t a = bob_folder(top, "a");
    const std::int64_t dst = bob_folder(top, "dst");
    bob_file(a, "unheard.txt", "held by the platform");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("a"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dst"))));
    const auto tree = [&] {
        FolderInfo* node = new_local_tree();
        add(node, folder_node(a, "a", 7));
        add(node, folder_node(dst, "dst", 7));
        return node;
    };
    install(tree(), tree());
    const int all = SyncS | SyncD | SyncF;
    for (const std::int64_t folder : {top, a, dst}) enable_sync_bits(1, folder, &all);
    apifunctions api = apimanager::instance()->get_api();
    EventManager::instance()->createTransferPool(2);
    EventManager::instance()->startRemotePipeline(static_cast<std::int64_t>(api.get_latest_event()) + 1);

    bob("PUT", "/api/folder/" + std::to_string(a), R"({"parent_id":)" + std::to_string(dst) + "}");
    ASSERT_TRUE(wait_until([&] { return exists(local("dst/a")) && !exists(local("a")); }));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(content_of(local("dst/a/unheard.txt")), "held by the platform");
    // The states of what the folder holds go with it, for the file manager's emblems.
    const auto shown = states->all();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "1|" + local("a") + "|moved:" + local("dst/a")), shown.end());
}

// A folder the platform moves to a place whose local path would be too long stays where it is,
// shown offline with all it holds, hidden entries too.
TEST_P(RemotePipeline, a_folder_moved_where_its_path_is_too_long_is_shown_offline_whole) {
    const std::int64_t a = bob_folder(top, "a");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("a/.config"))));
    write_file(local("a/.env"), "secret=1");
    write_file(local("a/.config/set.ini"), "[s]");
    write_file(local("a/seen.txt"), "seen");
    FolderInfo* tree = new_local_tree();
    add(tree, folder_node(a, "a", 7));
    FolderInfo* remote = new_remote_tree();
    add(remote, folder_node(a, "a", 7));
    install(tree, remote);
    const int all = SyncS | SyncD | SyncF;
    for (const std::int64_t folder : {top, a}) enable_sync_bits(1, folder, &all);
    plat::set_long_paths_enabled(false);
    apifunctions api = apimanager::instance()->get_api();
    EventManager::instance()->createTransferPool(2);
    EventManager::instance()->startRemotePipeline(static_cast<std::int64_t>(api.get_latest_event()) + 1);

    const std::string long_name(260 - task_root.size() + 5, 'n');
    bob("PUT", "/api/folder/" + std::to_string(a), R"({"name":")" + long_name + R"("})");
    const auto offline = [&](const std::string& relative) {
        const auto shown = states->all();
        return std::find(shown.begin(), shown.end(), "1|" + local(relative) + "|4") != shown.end();
    };
    EXPECT_TRUE(wait_until([&] { return offline("a") && offline("a/seen.txt"); }));
    plat::set_long_paths_enabled(true);
    for (const char* hidden : {"a/.env", "a/.config", "a/.config/set.ini"}) EXPECT_TRUE(offline(hidden)) << hidden;
    EXPECT_TRUE(exists(local("a/.env")));
}

// A burst of platform changes comes in few requests of the event stream: after a page that did
// not fill up, the listener waits its gather pause before it asks again, and what happened
// meanwhile comes in one page.
TEST_P(RemotePipeline, a_burst_of_platform_changes_is_fetched_in_few_requests) {
    start();
    ASSERT_TRUE(wait_idle());
    EventManager::setGatherPause(std::chrono::seconds(2));
    api_test::clear_requests(*emulator);
    for (int i = 0; i < 8; ++i) bob_file(top, "burst_" + std::to_string(i) + ".txt", "burst " + std::to_string(i));
    const bool arrived = wait_until([&] {
        for (int i = 0; i < 8; ++i)
            if (content_of(local("burst_" + std::to_string(i) + ".txt")) != "burst " + std::to_string(i)) return false;
        return true;
    });
    EventManager::setGatherPause(std::chrono::milliseconds(50));
    ASSERT_TRUE(arrived);
    int waits = 0;
    for (const api_test::logged_request& request : api_test::requests(*emulator))
        if (request.method == "GET" && request.target.rfind("/api/sync/event/", 0) == 0 &&
            request.target.find("/non-blocking") == std::string::npos)
            ++waits;
    // Sixteen events (each file is made, then given its content), in three requests at most.
    EXPECT_LE(waits, 3);
}

INSTANTIATE_TEST_SUITE_P(Http, RemotePipeline, ::testing::Values(false), api_test::scheme_name);
