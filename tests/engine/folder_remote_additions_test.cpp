// Folders made present on the platform side, against the emulator with real folders and a real
// cache: a transferred file recorded with its missing parents created on the platform (never made
// again on disk), a folder the platform already held fetched again by a partial synchronisation,
// a platform folder hung into the remote tree and its refusals.
#include "engine_platform_support.h"

#include "engine/server_error_retry.h"
#include "engine/tree_walk.h"
#include "support/log_capture.h"
#include "support/sqlite_journal_recorder.h"

#include "filesystem/write_times.h"

#include <chrono>
#include <functional>
#include <thread>

using namespace enginetest;

namespace {

class RemoteAdditions : public PlatformEngineTest {
protected:
    // A synced folder "box" holding "f.txt" on disk, known to both trees; its platform id.
    std::int64_t install_synced_box() {
        const std::int64_t box = make_folder(top, "box");
        auto* local = new_local_tree();
        add(local, folder_node(box, "box"));
        auto* remote = new_remote_tree();
        add(remote, folder_node(box, "box"));
        install(local, remote);
        EXPECT_TRUE(QDir().mkpath(QString::fromStdString(task_root + "/box")));
        kestro_test::write_file(task_root + "/box/f.txt", "abc");
        return box;
    }
};

std::string row_of(const std::string& table, std::int64_t id) {
    return cache_value("SELECT parent_id FROM " + table + " WHERE task_id=1 AND id=" + std::to_string(id));
}

// What a finished transfer hands the trees for "f.txt".
std::unique_ptr<FileInfo> transferred_file(std::int64_t id, const std::string& content) {
    auto file = std::make_unique<FileInfo>();
    file->id = id;
    file->name = "f.txt";
    file->size = content.size();
    file->hash = md5_text(content);
    return file;
}

}  // namespace

TEST_P(RemoteAdditions, a_transferred_file_gets_its_parents_on_the_platform_and_in_both_caches) {
    install(new_local_tree(), new_remote_tree());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(task_root + "/a/b")));
    kestro_test::write_file(task_root + "/a/b/f.txt", "abc");
    registry().add_file_to_lists(1, task_root + "/a/b/f.txt", transferred_file(555, "abc"), &client);

    const auto posts = requests_to("POST", "/api/folder");
    ASSERT_EQ(posts.size(), 2u);
    const std::int64_t a = registry().id_by_path(1, task_root + "/a", false, true, remote_tree_index);
    const std::int64_t b = registry().id_by_path(1, task_root + "/a/b", false, true, remote_tree_index);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_EQ(posts[0].body, R"({"name":"a","parent_id":")" + std::to_string(top) + R"("})");
    EXPECT_EQ(posts[1].body, R"({"name":"b","parent_id":")" + std::to_string(a) + R"("})");

    EXPECT_EQ(registry().id_by_path(1, task_root + "/a/b", false, true, local_tree_index), b);
    EXPECT_EQ(row_of("RemoteFolders", a), std::to_string(top));
    EXPECT_EQ(row_of("RemoteFolders", b), std::to_string(a));
    EXPECT_EQ(row_of("LocalFolders", b), std::to_string(a));
    EXPECT_EQ(row_of("LocalFiles", 555), std::to_string(b));
    EXPECT_EQ(row_of("RemoteFiles", 555), std::to_string(b));
    EXPECT_EQ(registry().file_by_path(1, task_root + "/a/b/f.txt", local_tree_index)->hash, md5_text("abc"));

    // Recorded again (a new content): the same nodes are rewritten, nothing is created.
    auto again = std::make_unique<FileInfo>();
    again->id = 555;
    again->name = "f.txt";
    again->hash = md5_text("abcd");
    registry().add_file_to_lists(1, task_root + "/a/b/f.txt", std::move(again), &client);
    EXPECT_EQ(requests_to("POST", "/api/folder").size(), 2u);
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFiles WHERE id=555"), "1");
    EXPECT_EQ(registry().file_by_path(1, task_root + "/a/b/f.txt", remote_tree_index)->hash, md5_text("abcd"));

    // An unknown task: nothing is asked, nothing is written.
    api_test::clear_requests(*emulator);
    registry().add_file_to_lists(7, task_root + "/c/f.txt", std::make_unique<FileInfo>(), &client);
    EXPECT_TRUE(api_test::requests(*emulator).empty());
}

// A transferred file recorded in a folder both trees know costs the cache one commit for its two
// rows, whether the rows are new or rewritten.
TEST_P(RemoteAdditions, a_transferred_file_costs_the_cache_one_commit) {
    const std::int64_t box = install_synced_box();
    kestro_test::journal_recorder recorder;
    // The manager opens its files again under the recorder.
    databasemanager::destroy_instance();
    const std::string cache = databasemanager::instance()->folderscache_path();
    for (const char* content : {"abc", "abcd"}) {
        recorder.take(cache);
        registry().add_file_to_lists(1, task_root + "/box/f.txt", transferred_file(558, content), &client);
        EXPECT_EQ(recorder.take(cache), 1) << content;
        EXPECT_EQ(row_of("LocalFiles", 558), std::to_string(box)) << content;
        EXPECT_EQ(row_of("RemoteFiles", 558), std::to_string(box)) << content;
        EXPECT_EQ(cache_value("SELECT hash FROM LocalFiles WHERE id=558"), md5_text(content)) << content;
        EXPECT_EQ(cache_value("SELECT hash FROM RemoteFiles WHERE id=558"), md5_text(content)) << content;
    }
}

// The user moved the folder right after the client sent or wrote a file in it, before the watcher
// told of the move: the folder is not made again empty at its old place, where the move's report
// would never find it and nothing would ever send it.
TEST_P(RemoteAdditions, a_transferred_file_whose_folder_was_moved_away_leaves_no_folder_at_the_old_place) {
    const std::int64_t box = install_synced_box();
    ASSERT_TRUE(
        QDir().rename(QString::fromStdString(task_root + "/box"), QString::fromStdString(task_root + "/moved")));

    registry().add_file_to_lists(1, task_root + "/box/f.txt", transferred_file(556, "abc"), &client);

    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(task_root + "/box")));
    EXPECT_TRUE(own_changes(LocalElementCreated).empty());
    // Recorded in the folder's node, which the move's report then carries to the new place.
    EXPECT_EQ(registry().id_by_path(1, task_root + "/box/f.txt", true, false, local_tree_index), 556);
    EXPECT_EQ(row_of("LocalFiles", 556), std::to_string(box));
}

// The client renamed the folder for the platform while a file of it was being sent: the file went
// along, and is recorded at the folder's new place, not under a folder of the old name made for it.
TEST_P(RemoteAdditions, a_file_sent_while_the_client_renamed_its_folder_is_recorded_at_the_new_place) {
    const std::int64_t box = install_synced_box();
    ASSERT_EQ(client.rename_folder(box, "renamed").second, API_OK);
    ASSERT_EQ(registry().apply_remote_folder_move(1, box, top, false, &client).status, Ok);
    api_test::clear_requests(*emulator);

    auto file = transferred_file(557, "abc");
    file->parent_id = box;
    registry().add_file_to_lists(1, task_root + "/box/f.txt", std::move(file), &client);

    EXPECT_TRUE(requests_to("POST", "/api/folder").empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(task_root + "/box")));
    EXPECT_EQ(registry().id_by_path(1, task_root + "/renamed/f.txt", true, false, local_tree_index), 557);
    EXPECT_EQ(registry().id_by_path(1, task_root + "/renamed/f.txt", true, false, remote_tree_index), 557);
    EXPECT_EQ(row_of("LocalFiles", 557), std::to_string(box));
}

// While the file was being sent, the client moved its folder for the platform and a download then
// replaced the file at the new place (the upload held the old path only). The upload's answer does
// not claim the disk holds what was sent: the local tree keeps what the download wrote, so the
// platform's content of the upload comes down and both sides agree.
TEST_P(RemoteAdditions, a_file_sent_while_a_download_replaced_it_at_its_folders_new_place_keeps_the_downloads_record) {
    const std::int64_t box = install_synced_box();
    const auto sent_write_time = genericfilesystem::precise_write_time_utf8(task_root + "/box/f.txt");
    ASSERT_EQ(client.rename_folder(box, "renamed").second, API_OK);
    ASSERT_EQ(registry().apply_remote_folder_move(1, box, top, false, &client).status, Ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kestro_test::write_file(task_root + "/renamed/f.txt", "written by the download");
    auto downloaded = transferred_file(557, "written by the download");
    downloaded->parent_id = box;
    registry().add_file_to_lists(1, task_root + "/renamed/f.txt", std::move(downloaded), &client);

    auto sent = transferred_file(557, "abc");
    sent->parent_id = box;
    registry().add_file_to_lists(1, task_root + "/box/f.txt", std::move(sent), &client, sent_write_time);

    EXPECT_EQ(registry().file_by_path(1, task_root + "/renamed/f.txt", local_tree_index)->hash,
              md5_text("written by the download"));
    EXPECT_EQ(registry().file_by_path(1, task_root + "/renamed/f.txt", remote_tree_index)->hash, md5_text("abc"));
}

TEST_P(RemoteAdditions, a_folder_the_platform_already_held_is_fetched_again_and_the_local_one_takes_its_id) {
    const std::int64_t existing = make_folder(top, "a");
    auto* local = new_local_tree();
    add(local, folder_node(99, "a"));
    install(local, new_remote_tree());
    kestro_test::log_capture log(0);

    const remote_folder_ids ids = registry().ensure_remote_folders(1, task_root + "/a/b", &client);
    ASSERT_NE(ids.folder_id, 0);
    EXPECT_EQ(ids.parent_id, existing);
    EXPECT_EQ(ids.status, Ok);

    const auto queued = EventManager::instance()->remoteEventQueueCopy();
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued.front()->getType(), 27);
    EXPECT_EQ(queued.front()->option, 6);
    EXPECT_EQ(queued.front()->eventId, 0);
    EXPECT_EQ(queued.front()->targetId, existing);
    EXPECT_EQ(queued.front()->parentId, top);
    EXPECT_EQ(queued.front()->taskId, 1);
    EXPECT_TRUE(api_test::has_line(
        log.text(), "WARN",
        "[Evt] foid=" + std::to_string(existing) + " fona=\"" + task_root +
            "/a/b\" Un événement de synchronisation partielle a été généré pour le dossier car il existait à "
            "distance sans exister dans le cache distant."));

    EXPECT_EQ(registry().id_by_path(1, task_root + "/a", false, true, local_tree_index), existing);
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFolders WHERE id=99"), "0");
    EXPECT_EQ(row_of("LocalFolders", existing), std::to_string(top));
    EXPECT_EQ(row_of("RemoteFolders", ids.folder_id), std::to_string(existing));

    // Everything there now: no request at all.
    api_test::clear_requests(*emulator);
    EXPECT_EQ(registry().ensure_remote_folders(1, task_root + "/a/b", &client).folder_id, ids.folder_id);
    EXPECT_TRUE(api_test::requests(*emulator).empty());
    const remote_folder_ids unknown = registry().ensure_remote_folders(3, task_root + "/a", &client);
    EXPECT_EQ(unknown.folder_id, 0);
    EXPECT_EQ(unknown.parent_id, 0);
    EXPECT_EQ(unknown.status, TaskNotFound);
}

TEST_P(RemoteAdditions, a_refused_creation_answers_the_platform_code_and_changes_nothing) {
    install(new_local_tree(), new_remote_tree());
    answer_once("/api/folder", R"("status":403)");
    const remote_folder_ids refused = registry().ensure_remote_folders(1, task_root + "/x/y", &client);
    EXPECT_EQ(refused.folder_id, 0);
    EXPECT_EQ(refused.status, API_PERMISSION_DENIED);
    EXPECT_EQ(registry().id_by_path(1, task_root + "/x", false, true, remote_tree_index), 0);
}

TEST_P(RemoteAdditions, a_platform_folder_hangs_under_its_parent_and_a_read_only_one_raises_a_rights_event) {
    const std::int64_t parent = make_folder(top, "p");
    const std::int64_t child = make_folder(parent, "c");
    auto* remote = new_remote_tree();
    add(remote, folder_node(parent, "p", 7));
    install(new_local_tree(), remote);

    EXPECT_EQ(registry().add_folder_to_remote_list(1, child, parent, &client).status, Ok);
    EXPECT_EQ(registry().id_by_path(1, task_root + "/p/c", false, true, remote_tree_index), child);
    EXPECT_EQ(registry().folder_by_path(1, task_root + "/p/c", remote_tree_index)->sync_type, 7);
    EXPECT_EQ(row_of("RemoteFolders", child), std::to_string(parent));
    EXPECT_TRUE(EventManager::instance()->remoteEventQueueCopy().isEmpty());
    // Added twice: still one node.
    EXPECT_EQ(registry().add_folder_to_remote_list(1, child, parent, &client).status, Ok);
    EXPECT_EQ(registry().folder_by_path(1, task_root + "/p", remote_tree_index)->id, parent);
    int children = 0;
    registry().with_entry(1, [&](folder_manager* entry) {
        children = static_cast<int>(tree_walk::folder_in(entry, parent, false)->folders.size());
    });
    EXPECT_EQ(children, 1);

    // The same folder read as one the user may not write.
    const std::int64_t read_only = make_folder(parent, "ro");
    client.get_folder_tree(read_only, 0, 2);
    const std::string target = api_test::requests(*emulator).back().target;
    std::string body = emulator->as_user("alice", "GET", target).body;
    for (std::size_t at = body.find("\"can_write\":true"); at != std::string::npos;
         at = body.find("\"can_write\":true"))
        body.replace(at, 16, "\"can_write\":false");
    answer_once("/api/folder/" + std::to_string(read_only), R"("status":200,"body":)" + body);
    EXPECT_EQ(registry().add_folder_to_remote_list(1, read_only, parent, &client).status, Ok);
    EXPECT_NE(registry().id_by_path(1, task_root + "/p/ro", false, true, remote_tree_index), 0);
    const auto queued = EventManager::instance()->remoteEventQueueCopy();
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued.front()->getType(), 17);
    EXPECT_EQ(queued.front()->eventId, 0);
    EXPECT_EQ(queued.front()->targetId, 0);
    EXPECT_EQ(queued.front()->parentId, read_only);
    EXPECT_EQ(queued.front()->taskId, 1);
}

TEST_P(RemoteAdditions, refusals_of_a_platform_folder) {
    const std::int64_t folder = make_folder(top, "f");
    install(new_local_tree(), new_remote_tree());
    EXPECT_EQ(registry().add_folder_to_remote_list(4, folder, top, &client).status, TaskNotFound);
    EXPECT_EQ(registry().add_folder_to_remote_list(1, folder, 424242, &client).status, ParentNotFound);

    struct row {
        std::string effect;
        int status;
    };
    const row rows[] = {
        {R"("status":404)", RemoteElementNotFound},
        {R"("status":403)", PermissionDenied},
    };
    kestro_test::log_capture log(0);
    for (const row& r : rows) {
        answer_once("/api/folder/" + std::to_string(folder), r.effect);
        EXPECT_EQ(registry().add_folder_to_remote_list(1, folder, top, &client).status, r.status) << r.effect;
    }
    // A server error that lasts through the retries is reported as such.
    api_test::add_fault(*emulator, R"({"path":"/api/folder/)" + std::to_string(folder) + R"(","status":500,"times":)" +
                             std::to_string(server_error_retry::attempts) + "}");
    EXPECT_EQ(registry().add_folder_to_remote_list(1, folder, top, &client).status, ServerError);
    EXPECT_TRUE(api_test::has_line(log.text(), "DEBUG",
                                   "[Evt] add_folder_to_remote_list : Erreur lors du listing du repertoire distant"));
    EXPECT_EQ(registry().id_by_path(1, task_root + "/f", false, true, remote_tree_index), 0);

    // One that passes is asked through.
    answer_once("/api/folder/" + std::to_string(folder), R"("status":500)");
    EXPECT_EQ(registry().add_folder_to_remote_list(1, folder, top, &client).status, Ok);
    EXPECT_EQ(registry().id_by_path(1, task_root + "/f", false, true, remote_tree_index), folder);
}

TEST_P(RemoteAdditions, a_folder_that_cannot_hang_under_the_parent_leaves_tree_and_rows_as_they_were) {
    const std::int64_t outer = make_folder(top, "outer");
    const std::int64_t inner = make_folder(outer, "inner");
    auto* remote = new_remote_tree();
    add(add(remote, folder_node(outer, "outer")), folder_node(inner, "inner"));
    install(new_local_tree(), remote);
    const std::string rows_before = cache_value("SELECT group_concat(id || '<' || parent_id) FROM RemoteFolders");

    struct row {
        const char* what;
        std::int64_t folder;
        int status;
    };
    const row rows[] = {
        // No folder at all: listed, the platform answers the top of the account.
        {"id 0", 0, RemoteElementNotFound},
        // A stale creation of a folder under one of its own sub-folders.
        {"its own sub-folder as parent", outer, Unknown},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(registry().add_folder_to_remote_list(1, r.folder, inner, &client).status, r.status);
        EXPECT_EQ(cache_value("SELECT group_concat(id || '<' || parent_id) FROM RemoteFolders"), rows_before);
        EXPECT_EQ(registry().folder_parent_id(1, outer, false), top);
        EXPECT_EQ(registry().id_by_path(1, task_root + "/outer/inner", false, true, remote_tree_index), inner);
        int below_inner = -1;
        registry().with_entry(1, [&](folder_manager* entry) {
            below_inner = static_cast<int>(tree_walk::folder_in(entry, inner, false)->folders.size());
        });
        EXPECT_EQ(below_inner, 0);
    }
}

// A platform folder whose listing already shows a folder and a file moved into it there, while
// the remote tree still holds them at their old places (their moves not handled yet): hung with
// them, the tree would hold each twice, and a path through the new folder would find the empty
// copy. Each stays one node, where it was, for its move's own event to place.
TEST_P(RemoteAdditions, a_new_platform_folder_leaves_out_what_the_tree_holds_elsewhere) {
    const std::int64_t moved = make_folder(top, "dir0");
    const std::int64_t inside = make_folder(moved, "dir0");
    const auto file = client.create_empty_file("f.txt", top, md5_text(""));
    ASSERT_TRUE(file.first);
    auto* remote = new_remote_tree();
    add(add(remote, folder_node(moved, "dir0")), folder_node(inside, "dir0"));
    add(remote, file_node(file.first->id, "f.txt", 0, md5_text("")));
    install(new_local_tree(), remote);

    const std::int64_t dir1 = make_folder(top, "dir1");
    const std::string into = R"({"parent_id":")" + std::to_string(dir1) + R"("})";
    ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/folder/" + std::to_string(moved), into).status, 200);
    ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file.first->id), into).status, 200);
    EXPECT_EQ(registry().add_folder_to_remote_list(1, dir1, top, &client).status, Ok);

    const auto nodes_with_id = [&](std::int64_t id, bool of_folder) {
        int found = 0;
        std::function<void(const FolderInfo&)> count = [&](const FolderInfo& folder) {
            for (const FolderInfo* sub : folder.folders) {
                if (!sub) continue;
                if (of_folder && sub->id == id) ++found;
                count(*sub);
            }
            for (const FileInfo* f : folder.files)
                if (f && !of_folder && f->id == id) ++found;
        };
        registry().with_entry(1, [&](folder_manager* entry) { count(*entry->remote_root); });
        return found;
    };
    EXPECT_EQ(nodes_with_id(moved, true), 1);
    EXPECT_EQ(nodes_with_id(file.first->id, false), 1);
    EXPECT_EQ(registry().id_by_path(1, task_root + "/dir1", false, true, remote_tree_index), dir1);
    EXPECT_EQ(registry().id_by_path(1, task_root + "/dir0/dir0", false, true, remote_tree_index), inside);
    EXPECT_EQ(row_of("RemoteFolders", moved), std::to_string(top));
    EXPECT_EQ(row_of("RemoteFiles", file.first->id), std::to_string(top));
}

INSTANTIATE_TEST_SUITE_P(Http, RemoteAdditions, ::testing::Values(false));
