// Local changes that meet a change another device made to the same place on the platform: a
// deletion that arrives after the file was written again, new entries in a folder the platform
// renames or deletes before they are sent. Nothing either side wrote may be lost.

#include "core/thread_handoff.h"
#include "local_pipeline_support.h"

#include "api/model/remote_event_types.h"
#include "api/support/oauth_support.h"
#include "engine/eventworker.h"
#include "engine/filetransferthread.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"
#include "platform/hidden_attribute.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <set>

using namespace enginetest;
using kestro_test::write_file;

namespace {

class LocalRaces : public LocalPipelineTest {
protected:
    // The watched task with "box/old.txt" sent; the folder's platform id, 0 when that failed.
    std::int64_t synced_box() {
        install(new_local_tree(), new_remote_tree());
        start_watching();
        if (!QDir().mkpath(QString::fromStdString(local("box")))) return 0;
        write_file(local("box/old.txt"), "old");
        drain();
        return registry().id_by_path(1, local("box"), false, true, local_tree_index);
    }
};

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
    // Not every file goes: removing all of a task's files waits for the user's word.
    write_file(local("stays.txt"), "stays");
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
              (std::map<std::string, std::string>{{"notes.txt", md5_text("theirs, written later")},
                                                  {"stays.txt", md5_text("stays")}}));
    EXPECT_EQ(requests_to("DELETE", "/api/file/" + std::to_string(notes)).size(), 0u);
    EXPECT_EQ(requests_to("DELETE", "/api/file/" + std::to_string(plain)).size(), 1u);
    EXPECT_TRUE(fetch_back_queued(notes));
    EXPECT_FALSE(fetch_back_queued(plain));
    EXPECT_EQ(registry().id_by_path(1, local("notes.txt"), true, false, local_tree_index), 0);
}

INSTANTIATE_TEST_SUITE_P(Http, LocalRaces, ::testing::Values(false), api_test::scheme_name);

// This device, back from a while off line, sends its move of a file (a deletion and a creation)
// after another device moved or renamed the same file on the platform, and maybe wrote it again.
// The platform's file is another device's decision: it stays, and comes down at its platform
// place; only the file nobody else touched goes from its old place.
TEST_P(LocalRaces, a_file_moved_here_after_another_device_moved_it_keeps_the_platform_file) {
    struct row {
        std::string name;  // the row's folders: <name>_from, <name>_to (moved here), <name>_theirs
        bool moved_elsewhere;
        bool renamed_elsewhere;  // to "theirs.txt"
        bool rewritten_elsewhere;
        bool into_new_folder;  // <name>_theirs made on the platform only, not known here yet
        bool touched() const { return moved_elsewhere || renamed_elsewhere; }
        std::string platform_place() const {
            return name + (moved_elsewhere ? "_theirs/" : "_from/") +
                   (renamed_elsewhere ? "theirs.txt" : "doc.txt");
        }
    };
    const std::vector<row> rows{{"both", true, false, true, false},
                                {"moved", true, false, false, false},
                                {"renamed", false, true, false, false},
                                {"unknown", true, false, true, true},
                                {"alone", false, false, false, false}};
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    write_file(local("stays.txt"), "stays");
    for (const row& r : rows) {
        for (const std::string folder : {"_from", "_to", "_theirs"}) {
            if (r.into_new_folder && folder == "_theirs") continue;
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(r.name + folder))));
        }
        write_file(local(r.name + "_from/doc.txt"), "synced " + r.name);
    }
    drain();

    std::map<std::string, std::int64_t> files;
    watcher_registry::instance()->stop_watcher(1);
    for (const row& r : rows) {
        const std::int64_t file = registry().id_by_path(1, local(r.name + "_from/doc.txt"), true, false, local_tree_index);
        const std::int64_t theirs =
            r.into_new_folder ? make_folder(top, r.name + "_theirs")
                              : registry().id_by_path(1, local(r.name + "_theirs"), false, true, local_tree_index);
        ASSERT_NE(file, 0) << r.name;
        ASSERT_NE(theirs, 0) << r.name;
        files[r.name] = file;
        if (r.touched()) {
            const std::string change = r.moved_elsewhere
                                           ? R"({"parent_id":")" + std::to_string(theirs) + R"("})"
                                           : std::string(R"({"name":"theirs.txt"})");
            ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file), change).status, 200)
                << r.name;
        }
        if (r.rewritten_elsewhere) {
            const auto written = upload_from_elsewhere("doc.txt", "theirs " + r.name, theirs);
            ASSERT_TRUE(written) << r.name;
            ASSERT_EQ(written->id, file) << r.name;
        }
        const std::string from = local(r.name + "_from/doc.txt");
        const std::string to = local(r.name + "_to/doc.txt");
        ASSERT_TRUE(QFile::rename(QString::fromStdString(from), QString::fromStdString(to))) << r.name;
        EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, from, true, to));
    }
    drain();

    std::map<std::string, std::string> expected{{"stays.txt", md5_text("stays")}};
    for (const row& r : rows) {
        for (const char* folder : {"_from", "_to", "_theirs"}) expected[r.name + folder] = "";
        expected[r.name + "_to/doc.txt"] = md5_text("synced " + r.name);
        if (r.touched())
            expected[r.platform_place()] = md5_text((r.rewritten_elsewhere ? "theirs " : "synced ") + r.name);
    }
    EXPECT_EQ(platform_content(*emulator, top), expected);
    for (const row& r : rows)
        EXPECT_EQ(count("DELETE", "/api/file/" + std::to_string(files[r.name])), r.touched() ? 0u : 1u) << r.name;

    // The platform's file comes down where the platform has it, once this device knows that place.
    const auto all_down = [&] {
        for (const row& r : rows)
            if (r.touched() && !r.into_new_folder &&
                !QFileInfo(QString::fromStdString(local(r.platform_place()))).isFile())
                return false;
        return true;
    };
    ASSERT_TRUE(run_remote_until(all_down, std::chrono::seconds(60)));
    for (const row& r : rows) {
        if (!r.touched() || r.into_new_folder) continue;
        const std::string now_at = local(r.platform_place());
        EXPECT_EQ(kestro_test::read_file(now_at), (r.rewritten_elsewhere ? "theirs " : "synced ") + r.name);
        EXPECT_EQ(registry().file_local_path(1, files[r.name], true), now_at) << r.name;
        EXPECT_EQ(registry().file_local_path(1, files[r.name], false), now_at) << r.name;
        EXPECT_EQ(kestro_test::read_file(local(r.name + "_to/doc.txt")), "synced " + r.name);
    }
}

// The platform's answer that shows whether another device wrote the element again is what the
// deletion rests on: while that look-up fails, nothing is deleted there, however the retried
// deletion then goes.
TEST_P(LocalRaces, a_deletion_never_removes_a_version_it_could_not_check) {
    struct failed_look_up {
        const char* folder;
        bool whole_folder;  // the folder holding the rewritten file is deleted here, not the file alone
        const char* reply;  // the emulator's answer to the look-ups of the folder or the file, twice
    };
    const std::vector<failed_look_up> rows{{"file_server_error", false, R"("status":500)"},
                                           {"file_portal", false, R"("html":true,"version_header":null)"},
                                           {"folder_server_error", true, R"("status":500)"},
                                           {"folder_closed", true, R"("close":true)"}};
    install(new_local_tree(), new_remote_tree());
    start_watching();
    write_file(local("stays.txt"), "stays");
    for (const failed_look_up& row : rows) {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(row.folder))));
        write_file(local(std::string(row.folder) + "/old.txt"), "old");
    }
    drain();

    std::map<std::string, std::int64_t> files;
    for (const failed_look_up& row : rows) {
        const std::string path = std::string(row.folder) + "/old.txt";
        const std::int64_t folder = registry().id_by_path(1, local(row.folder), false, true, local_tree_index);
        const std::int64_t file = registry().id_by_path(1, local(path), true, false, local_tree_index);
        ASSERT_NE(folder, 0) << row.folder;
        ASSERT_NE(file, 0) << row.folder;
        files[path] = file;
        const auto theirs = upload_from_elsewhere("old.txt", std::string("theirs in ") + row.folder, folder);
        ASSERT_TRUE(theirs);
        ASSERT_EQ(theirs->id, file);
        // A folder's deletion reads the folder, a file's the file.
        const std::string looked_up =
            row.whole_folder ? "/api/folder/" + std::to_string(folder) : "/api/file/" + std::to_string(file);
        api_test::add_fault(*emulator, R"({"method":"GET","path":")" + looked_up + R"(","times":2,)" + row.reply + "}");
    }
    for (const failed_look_up& row : rows) {
        const QString gone = QString::fromStdString(local(row.whole_folder ? row.folder
                                                                           : std::string(row.folder) + "/old.txt"));
        ASSERT_TRUE(row.whole_folder ? QDir(gone).removeRecursively() : QFile::remove(gone)) << row.folder;
    }
    drain();

    const auto platform = platform_content(*emulator, top);
    for (const failed_look_up& row : rows) {
        const std::string path = std::string(row.folder) + "/old.txt";
        const auto found = platform.find(path);
        EXPECT_TRUE(found != platform.end() && found->second == md5_text(std::string("theirs in ") + row.folder))
            << row.folder;
        EXPECT_EQ(count("DELETE", "/api/file/" + std::to_string(files[path])), 0u) << row.folder;
    }
}

TEST_P(LocalRaces, files_made_in_a_folder_the_platform_renames_meanwhile_reach_the_platform) {
    const std::int64_t box = synced_box();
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
    SharedRemoteEvent event = platform_event(remote_event_type::folder_deleted, folder, parent);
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

// The platform's deletion of a folder that still holds unsent entries here sends the folder back
// as new. Its creation may be handled at once by the local pipeline, while the platform's deletion
// is still being applied: it must not find the deleted folder in the trees any more, or it takes
// that folder's id without asking the platform and nothing inside ever travels.
TEST_P(LocalRaces, a_folder_sent_back_after_its_platform_deletion_is_made_there_again) {
    const std::int64_t box = synced_box();
    ASSERT_NE(box, 0);
    write_file(local("box/new.txt"), "new");
    ASSERT_EQ(client.delete_folder(box), API_OK);

    // The platform's deletion is applied on a thread of its own, as the remote pipeline does;
    // meanwhile this thread holds the trees most of the time, as a busy local pipeline would, and
    // looks whether the folder's creation is queued while the deleted folder is still known.
    std::atomic<bool> handled{false};
    bool applied = false;
    std::thread remote([&] {
        EventWorker worker(1);
        applied = worker.processRemoteFolderDeleted(folder_deleted_event(box, top, 0));
        handled = true;
    });
    const auto creation_queued = [&] {
        for (const SharedLocalEvent& event : EventManager::instance()->localEventQueueCopy())
            if (event && event->type == LocalElementCreated && event->path == local("box")) return true;
        return false;
    };
    bool queued_while_known = false;
    while (!handled) {
        registry().with_entry(1, [&](folder_manager* entry) {
            if (!entry || !tree_walk::folder_in(entry, box, false)) return;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
            while (!queued_while_known && std::chrono::steady_clock::now() < until)
                queued_while_known = creation_queued();
        });
        std::this_thread::yield();
    }
    remote.join();
    ASSERT_TRUE(applied);
    EXPECT_FALSE(queued_while_known) << "the folder's creation was queued while the trees still held the deleted folder";
    drain();

    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"box", ""}, {"box/new.txt", md5_text("new")}}));
    EXPECT_NE(registry().id_by_path(1, local("box"), false, true, local_tree_index), box);
}

// A synced folder moved here into a folder the platform deletes before the move reaches it: the
// move can never land, and the moved folder goes back to the platform as new with the rest of
// what the deletion left. The folder's old place is a deletion: the platform's folder goes, or
// comes back here when another device wrote into it, instead of staying where neither tree has it.
class MovedIntoDeletedFolder : public LocalPipelineTest {
protected:
    void run(bool written_elsewhere) {
        install(new_local_tree(), new_remote_tree());
        start_watching();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("moved"))));
        write_file(local("moved/mine.txt"), "mine");
        drain();
        const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
        const std::int64_t moved = registry().id_by_path(1, local("moved"), false, true, local_tree_index);
        ASSERT_NE(box, 0);
        ASSERT_NE(moved, 0);
        if (written_elsewhere) {
            ASSERT_TRUE(upload_from_elsewhere("theirs.txt", "written elsewhere", moved));
        }

        ASSERT_EQ(client.delete_folder(box), API_OK);
        ASSERT_TRUE(QDir().rename(QString::fromStdString(local("moved")), QString::fromStdString(local("box/moved"))));
        drain();
        EventWorker worker(1);
        ASSERT_TRUE(worker.processRemoteFolderDeleted(folder_deleted_event(box, top, 0)));
        drain();

        std::map<std::string, std::string> expected{
            {"box", ""},
            {"box/moved", ""},
            {"box/moved/mine.txt", md5_text("mine")},
        };
        if (written_elsewhere) {
            expected["moved"] = "";
            expected["moved/mine.txt"] = md5_text("mine");
            expected["moved/theirs.txt"] = md5_text("written elsewhere");
        }
        EXPECT_EQ(platform_content(*emulator, top), expected);
        EXPECT_EQ(requests_to("DELETE", "/api/folder/" + std::to_string(moved)).size(), written_elsewhere ? 0u : 1u);
        bool folder_back = false;
        for (const SharedRemoteEvent& event : EventManager::instance()->remoteEventQueueCopy())
            folder_back = folder_back || (event->type == remote_event_type::folder_created && event->targetId == moved);
        EXPECT_EQ(folder_back, written_elsewhere);
        EXPECT_EQ(kestro_test::read_file(local("box/moved/mine.txt")), "mine");
    }
};

TEST_P(MovedIntoDeletedFolder, nobody_else_wrote_into_it_so_the_platform_folder_goes) { run(false); }

TEST_P(MovedIntoDeletedFolder, another_device_wrote_into_it_so_the_platform_folder_comes_back) { run(true); }

INSTANTIATE_TEST_SUITE_P(Http, MovedIntoDeletedFolder, ::testing::Values(false), api_test::scheme_name);

TEST_P(LocalRaces, a_folder_taken_out_of_the_synchronisation_still_sends_its_unsent_files_to_the_recycle_bin) {
    const std::int64_t box = synced_box();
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
    // Not every file goes: removing all of a task's files waits for the user's word.
    write_file(local("stays.txt"), "stays");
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
                                                    {"stays.txt", md5_text("stays")},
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

// The same for a folder deleted here while another device moved a file of another folder into it
// and wrote that file again: the folder is not deleted there, it comes back with that file.
TEST_P(LocalRaces, a_folder_deleted_here_into_which_another_device_moved_a_file_comes_back) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("shelf"))));
    write_file(local("box/old.txt"), "old");
    write_file(local("shelf/doc.txt"), "synced");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    const std::int64_t doc = registry().id_by_path(1, local("shelf/doc.txt"), true, false, local_tree_index);
    ASSERT_NE(box, 0);
    ASSERT_NE(doc, 0);

    ASSERT_EQ(emulator
                  ->as_user("alice", "PUT", "/api/file/" + std::to_string(doc),
                            R"({"parent_id":")" + std::to_string(box) + R"("})")
                  .status,
              200);
    const auto theirs = upload_from_elsewhere("doc.txt", "theirs", box);
    ASSERT_TRUE(theirs);
    ASSERT_EQ(theirs->id, doc);
    ASSERT_TRUE(QDir(QString::fromStdString(local("box"))).removeRecursively());
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"box", ""},
                                                    {"box/old.txt", md5_text("old")},
                                                    {"box/doc.txt", md5_text("theirs")},
                                                    {"shelf", ""},
                                                }));
    EXPECT_EQ(count("DELETE", "/api/"), 0u);
    bool folder_back = false;
    for (const SharedRemoteEvent& event : EventManager::instance()->remoteEventQueueCopy())
        folder_back = folder_back || (event->type == remote_event_type::folder_created && event->targetId == box);
    EXPECT_TRUE(folder_back);
}

// A folder deleted here holds a subfolder another device moved away on the platform; the
// watcher reports the subfolder's deletion first. The platform's moved subfolder stays where it
// now is, and the folder the user deleted still goes from the platform: it is what the deletion
// carries up to, and the platform holds it where the trees do.
TEST_P(LocalRaces, a_folder_deleted_here_goes_although_a_subfolder_reported_first_moved_elsewhere) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir4/dir0"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir4/dir2"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir3"))));
    write_file(local("dir4/dir2/doc 1.bin"), "synced, then deleted here");
    write_file(local("stays.txt"), "stays");
    drain();
    const std::int64_t dir0 = registry().id_by_path(1, local("dir4/dir0"), false, true, local_tree_index);
    const std::int64_t dir3 = registry().id_by_path(1, local("dir3"), false, true, local_tree_index);
    ASSERT_NE(dir0, 0);
    ASSERT_NE(dir3, 0);

    watcher_registry::instance()->stop_watcher(1);
    ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/folder/" + std::to_string(dir0),
                                R"({"parent_id":)" + std::to_string(dir3) + "}")
                  .status,
              200);
    ASSERT_TRUE(QDir(QString::fromStdString(local("dir4"))).removeRecursively());
    for (const char* gone : {"dir4/dir0", "dir4/dir2/doc 1.bin", "dir4/dir2", "dir4"})
        EventManager::instance()->addLocalEvent(
            local_report(LocalElementDeleted, local(gone), std::string(gone).find(".bin") != std::string::npos));
    drain();

    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"dir3", ""}, {"dir3/dir0", ""}, {"stays.txt", md5_text("stays")}}));
}

namespace {

SharedRemoteEvent folder_moved_event(std::int64_t folder, std::int64_t parent) {
    SharedRemoteEvent event = platform_event(remote_event_type::folder_modified, folder, parent);
    return event;
}


// The platform's entries whose path starts with the prefix and ends with the tail.
std::vector<std::string> platform_paths_like(const std::map<std::string, std::string>& content,
                                             const std::string& prefix, const std::string& tail) {
    std::vector<std::string> found;
    for (const auto& [path, hash] : content)
        if (path.rfind(prefix, 0) == 0 && path.size() >= prefix.size() + tail.size() &&
            path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
            found.push_back(path);
    return found;
}

}  // namespace

// Another device renames a folder onto the name of a folder made here and not sent yet. Whether
// this device's creation or the platform's rename comes first, the rename lands and the new
// folder reaches the platform under a conflict name, with its files.
TEST_P(LocalRaces,
       a_folder_made_here_under_a_name_the_platform_gives_another_folder_travels_under_a_conflict_name) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    for (const bool creation_first : {false, true}) {
        SCOPED_TRACE(creation_first ? "creation handled first" : "rename handled first");
        const std::string old_name = creation_first ? "box1" : "box2";
        const std::string new_name = creation_first ? "made1" : "made2";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(old_name))));
        write_file(local(old_name + "/old.txt"), "old");
        drain();
        const std::int64_t box = registry().id_by_path(1, local(old_name), false, true, local_tree_index);
        ASSERT_NE(box, 0);

        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(new_name + "/sub"))));
        write_file(local(new_name + "/new.txt"), "new " + new_name);
        write_file(local(new_name + "/sub/deep.txt"), "deep " + new_name);
        ASSERT_EQ(client.rename_folder(box, new_name).second, API_OK);
        if (creation_first) drain();
        EventWorker worker(1);
        ASSERT_TRUE(worker.processRemoteFolderChanged(folder_moved_event(box, top)));
        drain();

        const auto content = platform_content(*emulator, top);
        EXPECT_EQ(content.at(new_name + "/old.txt"), md5_text("old"));
        EXPECT_EQ(content.count(new_name + "/new.txt"), 0u);
        const auto sent = platform_paths_like(content, new_name + " ", "/new.txt");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(content.at(sent.front()), md5_text("new " + new_name));
        const std::string aside =
            sent.front().substr(0, sent.front().size() - std::string("/new.txt").size());
        EXPECT_EQ(content.at(aside + "/sub/deep.txt"), md5_text("deep " + new_name));
        EXPECT_EQ(kestro_test::read_file(local(aside + "/new.txt")), "new " + new_name);
        EXPECT_EQ(kestro_test::read_file(local(new_name + "/old.txt")), "old");
        EXPECT_EQ(registry().folder_local_path(1, box), local(new_name));
        EXPECT_EQ(registry().id_by_path(1, local(new_name), false, true, remote_tree_index), box);
        EXPECT_NE(registry().id_by_path(1, local(aside), false, true, remote_tree_index), box);
        EXPECT_NE(registry().id_by_path(1, local(aside + "/new.txt"), true, false, local_tree_index), 0);
    }
}

// The watcher reports the client's own rename as one move. Nothing of its announcement may stay
// behind: a file the user makes under that name soon after is a change of its own.
TEST_P(LocalRaces, a_name_a_platform_rename_used_takes_a_new_file_made_there_soon_after) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    write_file(local("first.txt"), "first");
    drain();
    const std::int64_t first = registry().id_by_path(1, local("first.txt"), true, false, local_tree_index);
    ASSERT_NE(first, 0);

    ASSERT_EQ(
        emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(first), R"({"name":"renamed.txt"})")
            .status,
        200);
    ASSERT_EQ(registry().apply_remote_file_move(1, first, top, &client).status, Ok);
    drain();
    EXPECT_TRUE(EventManager::instance()->ignoredLocalChangesCopy().isEmpty());

    // The user moves the file on and writes a new one under the name the platform gave it.
    ASSERT_TRUE(QFile::rename(QString::fromStdString(local("renamed.txt")),
                              QString::fromStdString(local("kept.txt"))));
    drain();
    write_file(local("renamed.txt"), "made later");
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"kept.txt", md5_text("first")},
                                                    {"renamed.txt", md5_text("made later")},
                                                }));
}

// The user changes a file in a folder just before the client moves that folder for a platform
// rename: the watcher reports the change at the folder's old place, then the move. The change
// follows the folder and reaches the platform instead of being dropped as outside the task. Also
// when a folder made here, not sent yet, held the new name: the client sets it aside first, and
// the late report of its making takes the announcement of the move's new place.
TEST_P(LocalRaces, a_change_made_in_a_folder_just_before_a_platform_rename_follows_the_folder) {
    for (const bool unsent_at_new_name : {false, true}) {
        SCOPED_TRACE(unsent_at_new_name ? "an unsent folder held the new name" : "the new name was free");
        install(new_local_tree(), new_remote_tree());
        start_watching();
        const std::string name = unsent_at_new_name ? "second" : "first";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(name))));
        write_file(local(name + "/inside.txt"), "inside");
        drain();
        const std::int64_t box = registry().id_by_path(1, local(name), false, true, local_tree_index);
        ASSERT_NE(box, 0);

        if (unsent_at_new_name) {
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(name + " renamed"))));
        }
        write_file(local(name + "/inside.txt"), "changed just before the rename");
        ASSERT_EQ(client.rename_folder(box, name + " renamed").second, API_OK);
        if (unsent_at_new_name) {
            ASSERT_FALSE(registry().set_aside_unsent_entry(1, local(name + " renamed")).empty());
        }
        ASSERT_EQ(registry().apply_remote_folder_move(1, box, top, true, &client).status, Ok);
        drain();

        const auto content = platform_content(*emulator, top);
        ASSERT_TRUE(content.count(name + " renamed/inside.txt"));
        EXPECT_EQ(content.at(name + " renamed/inside.txt"), md5_text("changed just before the rename"));
        EXPECT_FALSE(content.count(name));
    }
}

// The same for a folder: its entries move with it and are never reported on their own, so
// nothing announced for them stays behind.
TEST_P(LocalRaces, a_folder_renamed_on_the_platform_leaves_nothing_behind_for_its_entries) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    write_file(local("box/inside.txt"), "inside");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);

    ASSERT_EQ(client.rename_folder(box, "renamed").second, API_OK);
    ASSERT_EQ(registry().apply_remote_folder_move(1, box, top, true, &client).status, Ok);
    drain();
    EXPECT_TRUE(EventManager::instance()->ignoredLocalChangesCopy().isEmpty());

    ASSERT_TRUE(QFile::rename(QString::fromStdString(local("renamed/inside.txt")),
                              QString::fromStdString(local("renamed/kept.txt"))));
    drain();
    write_file(local("renamed/inside.txt"), "made later");
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"renamed", ""},
                                                    {"renamed/kept.txt", md5_text("inside")},
                                                    {"renamed/inside.txt", md5_text("made later")},
                                                }));
}

// The watcher reports a folder the client moved into another folder for the platform as one
// move: it is taken as the client's own, so nothing is sent back and no announcement stays.
TEST_P(LocalRaces, a_folder_moved_into_another_on_the_platform_is_not_sent_back) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box/sub"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("shelf"))));
    write_file(local("box/inside.txt"), "inside");
    write_file(local("box/sub/deep.txt"), "deep");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    const std::int64_t shelf = registry().id_by_path(1, local("shelf"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    ASSERT_NE(shelf, 0);

    ASSERT_EQ(client.move_folder(box, shelf).second, API_OK);
    api_test::clear_requests(*emulator);
    ASSERT_EQ(registry().apply_remote_folder_move(1, box, shelf, true, &client).status, Ok);
    drain();

    EXPECT_TRUE(EventManager::instance()->ignoredLocalChangesCopy().isEmpty());
    EXPECT_TRUE(requests_to("POST", "/api/").empty());
    EXPECT_TRUE(requests_to("PUT", "/api/").empty());
    EXPECT_TRUE(requests_to("DELETE", "/api/").empty());
    EXPECT_EQ(registry().folder_local_path(1, box), local("shelf/box"));
    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"shelf", ""},
                                                    {"shelf/box", ""},
                                                    {"shelf/box/inside.txt", md5_text("inside")},
                                                    {"shelf/box/sub", ""},
                                                    {"shelf/box/sub/deep.txt", md5_text("deep")},
                                                }));
}

// A platform event that moved a folder into another one comes late (delayed after a failure), after
// that other folder's deletion and the folder's next move were handled. The destination is no
// longer in the trees, like a place outside the synchronisation, yet the folder did not leave: it
// is neither deleted here nor lost, and it ends at its current place.
TEST_P(LocalRaces, a_late_move_into_a_folder_deleted_since_deletes_nothing_here) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir0"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir4"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir3"))));
    write_file(local("dir0/kept.txt"), "kept through the moves");
    drain();
    const std::int64_t dir0 = registry().id_by_path(1, local("dir0"), false, true, local_tree_index);
    const std::int64_t dir4 = registry().id_by_path(1, local("dir4"), false, true, local_tree_index);
    const std::int64_t dir3 = registry().id_by_path(1, local("dir3"), false, true, local_tree_index);
    ASSERT_NE(dir0, 0);
    ASSERT_NE(dir4, 0);
    ASSERT_NE(dir3, 0);

    ASSERT_EQ(client.move_folder(dir0, dir4).second, API_OK);
    ASSERT_EQ(client.move_folder(dir0, dir3).second, API_OK);
    ASSERT_EQ(emulator->as_user("alice", "DELETE", "/api/folder/" + std::to_string(dir4), "").status, 204);
    // The folder's later move and its first destination's deletion are handled first.
    for (const SharedRemoteEvent& event : {platform_event(remote_event_type::folder_modified, dir0, dir3, 903),
                                           platform_event(remote_event_type::folder_deleted, dir4, top, 904)})
        ASSERT_TRUE(EventManager::instance()->addRemoteEvent(*event, true));
    run_remote_until([&] { return QFileInfo::exists(QString::fromStdString(local("dir3/dir0/kept.txt"))); },
                     std::chrono::seconds(10));
    drain();
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(local("dir3/dir0/kept.txt"))));
    ASSERT_TRUE(EventManager::instance()->addRemoteEvent(*platform_event(remote_event_type::folder_modified, dir0, dir4, 902), true));
    run_remote_until([] { return false; }, std::chrono::seconds(2));
    drain();

    EXPECT_EQ(kestro_test::read_file(local("dir3/dir0/kept.txt")), "kept through the moves");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local("dir0"))));
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{
                  {"dir3", ""}, {"dir3/dir0", ""}, {"dir3/dir0/kept.txt", md5_text("kept through the moves")}}));
}

// The platform refuses a new folder once; a file made in it meanwhile is refused while its folder
// is unknown. Once the folder goes through, the file follows it.
TEST_P(LocalRaces, a_file_made_in_a_folder_whose_creation_failed_once_follows_the_folder) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    api_test::add_fault(*emulator, R"({"method":"POST","path":"/api/folder","status":503,"times":1})");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("late"))));
    write_file(local("late/inside.txt"), "made with the folder");
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"late", ""},
                                                    {"late/inside.txt", md5_text("made with the folder")},
                                                }));
}

// Once a folder that failed before goes through, what it holds is queued unless the trees know it
// or it already waits: as a change in any written form, or as the destination of a move. Its
// marker and hidden entries are never sent.
TEST_P(LocalRaces, a_folder_created_after_a_failure_queues_only_what_is_unknown_and_not_waiting) {
    install(new_local_tree(), new_remote_tree());
    for (const char* folder : {"late/sub", "late/hidden folder"})
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(folder))));
    for (const char* file : {"late/new.txt", "late/sub/deep.txt", "late/waiting.txt", "late/moved in.txt",
                             "late/hidden.txt"})
        write_file(local(file), file);
    ASSERT_TRUE(plat::set_hidden_attribute(local("late/hidden.txt"), true));
    ASSERT_TRUE(plat::set_hidden_attribute(local("late/hidden folder"), true));

    EventManager* manager = EventManager::instance();
    LocalEventEntity waiting;
    waiting.setTaskId(1);
    waiting.setType(LocalElementModified);
    waiting.setPath(task_root + "//late/waiting.txt");
    waiting.isFile = true;
    manager->addLocalEvent(waiting);
    LocalEventEntity moved_in;
    moved_in.setTaskId(1);
    moved_in.setType(LocalElementMoved);
    moved_in.setPath(local("moved in.txt"));
    moved_in.setSecondPath(local("late/moved in.txt"));
    moved_in.isFile = true;
    manager->addLocalEvent(moved_in);

    SharedLocalEvent created(new LocalEventEntity);
    created->setTaskId(1);
    created->setType(LocalElementCreated);
    created->setPath(local("late"));
    created->attempts = 2;
    EventWorker worker(1);
    ASSERT_TRUE(worker.processLocalEvent(created));

    std::vector<std::string> queued;
    for (const SharedLocalEvent& event : manager->localEventQueueCopy())
        queued.push_back(event->path.substr(task_root.size()) + (event->isFile ? "" : "/"));
    std::sort(queued.begin() + 2, queued.end());
    EXPECT_EQ(queued, (std::vector<std::string>{"//late/waiting.txt", "/moved in.txt", "/late/new.txt", "/late/sub/",
                                                "/late/sub/deep.txt"}));
}

// The user makes a folder, renames it and removes it; before the watcher hands on those
// changes, another device's folder of the first name comes down. The old rename must not take
// the platform's folder along (and the removal after it must not delete it).
TEST_P(LocalRaces, a_rename_of_a_folder_made_and_removed_here_leaves_the_platform_folder_of_that_name_alone) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    const QString made = QString::fromStdString(local("dir3"));
    ASSERT_TRUE(QDir().mkpath(made));
    ASSERT_TRUE(QDir().rename(made, QString::fromStdString(local("dir0"))));
    ASSERT_TRUE(QDir(QString::fromStdString(local("dir0"))).removeRecursively());

    const std::int64_t theirs = make_folder(top, "dir3");
    SharedRemoteEvent created = platform_event(remote_event_type::folder_created, theirs, top);
    EventWorker worker(1);
    ASSERT_TRUE(worker.remoteFolderCreated(created));
    ASSERT_TRUE(QFileInfo(made).isDir());
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{{"dir3", ""}}));
    EXPECT_EQ(requests_to("DELETE", "/api/folder/" + std::to_string(theirs)).size(), 0u);
    EXPECT_TRUE(QFileInfo(made).isDir());
    EXPECT_EQ(registry().id_by_path(1, local("dir3"), false, true, local_tree_index), theirs);
}

// The user renames a synced folder and gives a new folder its old name; before the watcher hands
// that on, another device deletes the renamed folder on the platform and makes one of the old name
// there, which comes down into the new folder with a file. The late rename must not take the
// platform's folder and that file along: the renamed folder goes as new with what it holds.
TEST_P(LocalRaces, a_rename_reported_after_a_platform_folder_came_down_into_the_old_name_leaves_that_folder_there) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir2"))));
    write_file(local("dir2/n6.txt"), "mine");
    drain();
    const std::int64_t renamed = registry().id_by_path(1, local("dir2"), false, true, local_tree_index);
    ASSERT_NE(renamed, 0);

    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir2")), QString::fromStdString(local("dir4"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir3"))));
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir3")), QString::fromStdString(local("dir2"))));
    ASSERT_EQ(client.delete_folder(renamed), API_OK);
    EventWorker worker(1);
    ASSERT_TRUE(worker.processRemoteFolderDeleted(folder_deleted_event(renamed, top, 0)));
    const std::int64_t theirs = make_folder(top, "dir2");
    const auto doc = upload_from_elsewhere("doc 4.bin", "theirs", theirs);
    ASSERT_TRUE(doc);
    SharedRemoteEvent created = platform_event(remote_event_type::folder_created, theirs, top);
    ASSERT_TRUE(worker.remoteFolderCreated(created));
    ASSERT_TRUE(download(*doc, local("dir2")));
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"dir2", ""},
                                                    {"dir2/doc 4.bin", md5_text("theirs")},
                                                    {"dir4", ""},
                                                    {"dir4/n6.txt", md5_text("mine")},
                                                }));
    EXPECT_EQ(registry().id_by_path(1, local("dir2"), false, true, local_tree_index), theirs);
    EXPECT_EQ(registry().id_by_path(1, local("dir2/doc 4.bin"), true, false, local_tree_index), doc->id);
    EXPECT_EQ(kestro_test::read_file(local("dir2/doc 4.bin")), "theirs");
    EXPECT_EQ(kestro_test::read_file(local("dir4/n6.txt")), "mine");
}

// The user's deletion of a folder another device wrote into brings the platform's folder back;
// meanwhile the user made a new folder of that name and renamed it. The client makes the
// platform's folder at the old name before its marker is there and before the rename is handled:
// the rename is of the new folder and must not take the platform's folder along.
TEST_P(LocalRaces, a_rename_handled_while_the_client_makes_a_platform_folder_at_the_old_name_leaves_that_folder_there) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    const std::int64_t theirs = make_folder(top, "dir0");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir4"))));

    // The client's making of the folder, up to where the marker is written.
    ASSERT_EQ(registry().add_folder_to_remote_list(1, theirs, top, &client).status, Ok);
    ASSERT_EQ(registry().add_folder_to_local_list(1, theirs, 1).status, Ok);
    ASSERT_TRUE(QFileInfo(QString::fromStdString(local("dir0"))).isDir());
    EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("dir0"), false, local("dir4")));
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{{"dir0", ""}, {"dir4", ""}}));
    EXPECT_EQ(registry().id_by_path(1, local("dir0"), false, true, local_tree_index), theirs);
    const std::int64_t mine = registry().id_by_path(1, local("dir4"), false, true, local_tree_index);
    EXPECT_NE(mine, 0);
    EXPECT_NE(mine, theirs);
}

// The platform reports a folder this device made, after the user renamed it and made a new
// folder under the old name. The report must neither bring the old name back nor hide the new
// folder from the platform.
TEST_P(LocalRaces, the_platform_reporting_a_folder_made_here_after_its_rename_leaves_the_new_one_of_that_name_to_travel) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir0"))));
    drain();
    const std::int64_t made = registry().id_by_path(1, local("dir0"), false, true, local_tree_index);
    ASSERT_NE(made, 0);

    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir0")), QString::fromStdString(local("dir3"))));
    SharedRemoteEvent report = platform_event(remote_event_type::folder_created, made, top, 18);
    EventWorker worker(1);
    ASSERT_TRUE(worker.remoteFolderCreated(report));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local("dir0"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir0"))));
    drain();

    const auto content = platform_content(*emulator, top);
    EXPECT_EQ(content, (std::map<std::string, std::string>{{"dir0", ""}, {"dir3", ""}}));
    EXPECT_EQ(registry().id_by_path(1, local("dir3"), false, true, local_tree_index), made);
    const std::int64_t remade = registry().id_by_path(1, local("dir0"), false, true, local_tree_index);
    EXPECT_NE(remade, 0);
    EXPECT_NE(remade, made);
}

// Another device adds a folder or a file to a folder the user has just renamed here. Until the
// rename reaches the platform the addition waits: handled at once, it would make the folder
// again under its old name, where nothing would ever send it.
TEST_P(LocalRaces, an_addition_to_a_folder_renamed_here_waits_for_the_rename_instead_of_making_the_old_name_again) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder added" : "a file added");
        const std::string old_name = folder ? "box1" : "box2";
        const std::string new_name = folder ? "moved1" : "moved2";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(old_name))));
        drain();
        const std::int64_t box = registry().id_by_path(1, local(old_name), false, true, local_tree_index);
        ASSERT_NE(box, 0);

        ASSERT_TRUE(QDir().rename(QString::fromStdString(local(old_name)), QString::fromStdString(local(new_name))));
        SharedRemoteEvent added(new RemoteEventEntity);
        added->taskId = 1;
        added->eventId = folder ? 40 : 41;
        added->parentId = box;
        if (folder) {
            added->setType(remote_event_type::folder_created);
            added->targetId = make_folder(box, "theirs");
        } else {
            added->setType(remote_event_type::file_created);
            const auto theirs = upload_from_elsewhere("theirs.txt", "theirs", box);
            ASSERT_TRUE(theirs);
            added->targetId = theirs->id;
        }
        EventWorker worker(1);
        const bool handled = folder ? worker.remoteFolderCreated(added) : worker.remoteFileCreated(added);
        EXPECT_FALSE(handled);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local(old_name))));
        drain();

        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local(old_name))));
        EXPECT_EQ(registry().folder_local_path(1, box), local(new_name));
        added->attempts = 0;
        EXPECT_TRUE(folder ? worker.remoteFolderCreated(added) : worker.remoteFileCreated(added));
        if (folder) {
            EXPECT_TRUE(QFileInfo(QString::fromStdString(local(new_name + "/theirs"))).isDir());
        }
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local(old_name))));
    }
}

// A new folder renamed before its creation was handled reaches the platform with what it holds:
// what was reported inside it under the first name found no known parent then.
TEST_P(LocalRaces, a_new_folder_renamed_before_it_was_sent_travels_with_its_content) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir2/dir3/deep"))));
    write_file(local("dir2/top.txt"), "top");
    write_file(local("dir2/dir3/inner.txt"), "inner");
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir2")), QString::fromStdString(local("dir1"))));
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"dir1", ""},
                                                    {"dir1/top.txt", md5_text("top")},
                                                    {"dir1/dir3", ""},
                                                    {"dir1/dir3/deep", ""},
                                                    {"dir1/dir3/inner.txt", md5_text("inner")},
                                                }));
}

// Another device makes a folder on the platform under the name this device then gives one of its
// own folders. The platform refuses that rename; the folder takes a conflict name instead, so both
// folders are kept on both sides and the device agrees with the platform.
TEST_P(LocalRaces, a_folder_renamed_onto_a_name_another_device_took_keeps_both_folders) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    write_file(local("box/inside.txt"), "mine");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    const auto theirs = client.create_folder("taken", top, false, nullptr, true);
    ASSERT_TRUE(theirs.first);

    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("taken"))));
    drain();

    const std::string aside = genericfilesystem::file_name_utf8(registry().folder_local_path(1, box));
    EXPECT_EQ(aside.rfind("taken ", 0), 0u) << aside;
    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"taken", ""},
                                                    {aside, ""},
                                                    {aside + "/inside.txt", md5_text("mine")},
                                                }));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(local(aside + "/inside.txt"))).isFile());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local("taken"))));
    EXPECT_EQ(registry().id_by_path(1, local(aside), false, true, remote_tree_index), box);
    // The set-aside is the client's own move: nothing is sent as new or deleted.
    EXPECT_EQ(count("DELETE", "/api/"), 0u);
    EXPECT_EQ(uploads, (std::vector<std::string>{"box/inside.txt"}));
}

// The user renames a folder onto the name of another device's folder; before the watcher hands
// on the rename, the platform's folder of that name and a file in it come down. They must not
// land in the user's folder at that path: the conflict name it then takes would carry them along
// and the platform's folder would be missing here. They wait, and land in a folder of their own.
TEST_P(LocalRaces, a_platform_folder_of_the_name_a_folder_was_renamed_to_here_waits_instead_of_filling_it) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    write_file(local("box/inside.txt"), "mine");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    EventWorker worker(1);
    // The platform reports the folder made here, which leaves its marker in it.
    SharedRemoteEvent echo = platform_event(remote_event_type::folder_created, box, top, 30);
    ASSERT_TRUE(worker.remoteFolderCreated(echo));

    const std::int64_t theirs = make_folder(top, "taken");
    const auto their_file = upload_from_elsewhere("theirs.txt", "theirs", theirs);
    ASSERT_TRUE(their_file);
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("taken"))));

    SharedRemoteEvent folder_added = platform_event(remote_event_type::folder_created, theirs, top, 31);
    SharedRemoteEvent file_added = platform_event(remote_event_type::file_created, their_file->id, theirs, 32);
    EXPECT_FALSE(worker.remoteFolderCreated(folder_added));
    EXPECT_FALSE(worker.remoteFileCreated(file_added));
    EXPECT_NE(registry().folder_local_path(1, theirs), local("taken"));
    drain();

    const std::string aside = genericfilesystem::file_name_utf8(registry().folder_local_path(1, box));
    ASSERT_EQ(aside.rfind("taken ", 0), 0u) << aside;
    folder_added->attempts = 0;
    file_added->attempts = 0;
    EXPECT_TRUE(worker.remoteFolderCreated(folder_added));
    EXPECT_TRUE(worker.remoteFileCreated(file_added));
    EXPECT_EQ(file_added->localPath(), local("taken/theirs.txt"));
    EXPECT_EQ(registry().folder_local_path(1, theirs), local("taken"));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(local("taken"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local("taken/inside.txt"))));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(local(aside + "/inside.txt"))).isFile());
    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"taken", ""},
                                                    {"taken/theirs.txt", md5_text("theirs")},
                                                    {aside, ""},
                                                    {aside + "/inside.txt", md5_text("mine")},
                                                }));
}

// The user edits a file the moment it came down, before the watcher hands on its report of the
// download: that one report carries the edit, which reaches the platform, also when the trees
// lost the file meanwhile. A file left as it came down is not sent back.
TEST_P(LocalRaces, an_edit_made_right_after_a_download_reaches_the_platform) {
    struct row {
        const char* name;
        std::string edit;  // empty: left as downloaded
        bool forgotten;    // the trees lost the file before the report came
    };
    const std::string theirs = "written on the other device";
    const row rows[] = {
        {"same-size.txt", "WRITTEN ON THE OTHER DEVICE", false},
        {"same-size-forgotten.txt", "WRITTEN ON THE OTHER DEVICE", true},
        {"longer-forgotten.txt", "written on the other device, then edited here", true},
        {"untouched.txt", "", false},
    };
    install(new_local_tree(), new_remote_tree());
    start_watching();
    std::map<std::string, std::string> expected;
    std::set<std::string> edited;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto file = upload_from_elsewhere(r.name, theirs, top);
        ASSERT_TRUE(file);
        ASSERT_TRUE(download(*file, task_root));
        ASSERT_EQ(kestro_test::read_file(local(r.name)), theirs);
        if (r.forgotten) {
            ASSERT_TRUE(registry().remove_by_path(1, local(r.name), leave_disk));
        }
        if (!r.edit.empty()) {
            write_file(local(r.name), r.edit);
            edited.insert(r.name);
        }
        expected[r.name] = md5_text(r.edit.empty() ? theirs : r.edit);
    }
    drain();

    EXPECT_EQ(platform_content(*emulator, top), expected);
    EXPECT_EQ(std::set<std::string>(uploads.begin(), uploads.end()), edited);
}

// What the user puts into the folder right after the refused rename, before the client sets it
// aside, is not known to the trees: it goes to the platform under the conflict name.
TEST_P(LocalRaces, what_a_folder_renamed_onto_a_taken_name_got_before_it_was_set_aside_reaches_the_platform) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    write_file(local("box/inside.txt"), "mine");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    ASSERT_TRUE(client.create_folder("taken", top, false, nullptr, true).first);

    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("taken"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("taken/sub"))));
    write_file(local("taken/sub/new.txt"), "written just after");
    drain();

    const std::string aside = genericfilesystem::file_name_utf8(registry().folder_local_path(1, box));
    ASSERT_EQ(aside.rfind("taken ", 0), 0u) << aside;
    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"taken", ""},
                                                    {aside, ""},
                                                    {aside + "/inside.txt", md5_text("mine")},
                                                    {aside + "/sub", ""},
                                                    {aside + "/sub/new.txt", md5_text("written just after")},
                                                }));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(local(aside + "/sub/new.txt"))).isFile());
}

// The platform's report of the other device's folder comes while the renamed folder stands at
// its name here: it waits rather than take that folder for the platform's, and once the renamed
// folder is set aside the platform's folder comes down at its name.
TEST_P(LocalRaces, a_platform_folder_reported_at_the_name_a_rename_took_here_is_there_once_the_renamed_folder_is_set_aside) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    write_file(local("box/inside.txt"), "mine");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    const std::int64_t theirs = make_folder(top, "taken");

    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("taken"))));
    SharedRemoteEvent created = platform_event(remote_event_type::folder_created, theirs, top);
    EventWorker worker(1);
    EXPECT_FALSE(worker.remoteFolderCreated(created));
    EXPECT_NE(registry().id_by_path(1, local("taken"), false, true, local_tree_index), theirs);
    drain();

    const std::string aside = genericfilesystem::file_name_utf8(registry().folder_local_path(1, box));
    ASSERT_EQ(aside.rfind("taken ", 0), 0u) << aside;
    created->attempts = 0;
    EXPECT_TRUE(worker.remoteFolderCreated(created));
    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"taken", ""},
                                                    {aside, ""},
                                                    {aside + "/inside.txt", md5_text("mine")},
                                                }));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(local(aside + "/inside.txt"))).isFile());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(local("taken"))).isDir());
    EXPECT_EQ(registry().id_by_path(1, local("taken"), false, true, local_tree_index), theirs);
    EXPECT_EQ(requests_to("DELETE", "/api/folder/" + std::to_string(theirs)).size(), 0u);
}

// The same for a folder moved here into another folder in which another device made a folder of
// its name on the platform: under a conflict name the move lands, and both folders are kept.
TEST_P(LocalRaces, a_folder_moved_into_a_folder_where_another_device_took_its_name_keeps_both_folders) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("shelf"))));
    write_file(local("box/inside.txt"), "mine");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    const std::int64_t shelf = registry().id_by_path(1, local("shelf"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    ASSERT_NE(shelf, 0);
    const auto theirs = client.create_folder("box", shelf, false, nullptr, true);
    ASSERT_TRUE(theirs.first);

    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("shelf/box"))));
    drain();

    const std::string aside_path = registry().folder_local_path(1, box);
    const std::string aside = genericfilesystem::file_name_utf8(aside_path);
    EXPECT_EQ(aside_path, local("shelf/" + aside));
    EXPECT_EQ(aside.rfind("box ", 0), 0u) << aside;
    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"shelf", ""},
                                                    {"shelf/box", ""},
                                                    {"shelf/" + aside, ""},
                                                    {"shelf/" + aside + "/inside.txt", md5_text("mine")},
                                                }));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(local("shelf/" + aside + "/inside.txt"))).isFile());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local("shelf/box"))));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local("box"))));
    EXPECT_EQ(registry().id_by_path(1, local("shelf/" + aside), false, true, remote_tree_index), box);
    EXPECT_EQ(registry().folder_parent_id(1, box, false), shelf);
    // The set-aside is the client's own move: nothing is sent as new or deleted.
    EXPECT_EQ(count("DELETE", "/api/"), 0u);
    EXPECT_EQ(uploads, (std::vector<std::string>{"box/inside.txt"}));
}

// The user renames a file, with an edit not sent yet, to the very name the platform renamed it to
// meanwhile, and the change still waits in the queue: the watcher's report of the rename, or the
// creation and the deletion the start-up comparison finds after a restart. The client sets the
// user's file aside as a conflict copy to make room for the platform's, and the platform's
// content comes down at the new name: the change waiting in the queue no longer stands for a file
// the user keeps there.
TEST_P(LocalRaces, a_file_renamed_here_to_the_name_the_platform_gave_it_comes_down_beside_the_users_copy) {
    struct row {
        const char* old_name;
        const char* new_name;
        bool reported_as_one_move;
    };
    const row rows[] = {{"doc 1.bin", "doc 2.bin", true}, {"doc 3.bin", "doc 4.bin", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.reported_as_one_move ? "reported as one move" : "found as a creation and a deletion");
        install(new_local_tree(), new_remote_tree());
        const registered_task task(task_root, top);
        start_watching();
        write_file(local(r.old_name), "synced");
        drain();
        const std::int64_t file = registry().id_by_path(1, local(r.old_name), true, false, local_tree_index);
        ASSERT_NE(file, 0);

        watcher_registry::instance()->stop_watcher(1);
        ASSERT_TRUE(QFile::rename(QString::fromStdString(local(r.old_name)), QString::fromStdString(local(r.new_name))));
        write_file(local(r.new_name), "synced, then edited here");
        EventManager* manager = EventManager::instance();
        if (r.reported_as_one_move) {
            manager->addLocalEvent(local_report(LocalElementMoved, local(r.old_name), true, local(r.new_name)));
        } else {
            manager->addLocalEvent(local_report(LocalElementCreated, local(r.new_name), true));
            manager->addLocalEvent(local_report(LocalElementDeleted, local(r.old_name), true));
        }
        ASSERT_EQ(emulator
                      ->as_user("alice", "PUT", "/api/file/" + std::to_string(file),
                                std::string(R"({"name":")") + r.new_name + R"("})")
                      .status,
                  200);
        SharedRemoteEvent renamed = platform_event(remote_event_type::file_modified, file, top, 90);
        EventWorker worker(1);
        ASSERT_TRUE(worker.remoteFileModified(renamed));
        FileTransferThread transfer;
        ASSERT_TRUE(transfer.set_remote_event(renamed));
        transfer.start();
        thread_handoff::wait_for(transfer);

        EXPECT_EQ(kestro_test::read_file(local(r.new_name)), "synced");
        const std::string stem = std::string(r.new_name).substr(0, std::string(r.new_name).rfind('.'));
        std::vector<std::string> copies;
        for (const QString& name : QDir(QString::fromStdString(task_root)).entryList(QDir::Files))
            if (name.startsWith(QString::fromStdString(stem + " "))) copies.push_back(name.toStdString());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(kestro_test::read_file(local(copies.front())), "synced, then edited here");
        EXPECT_EQ(registry().file_local_path(1, file, true), local(r.new_name));
        // The change waiting in the queue, handled now, leaves the platform's file alone.
        drain();
        EXPECT_EQ(platform_content(*emulator, top).at(r.new_name), md5_text("synced"));
        EXPECT_EQ(kestro_test::read_file(local(r.new_name)), "synced");
    }
}

// The user empties a file the trees do not know yet (say, a conflict copy the client just set
// aside), and a platform file of that name comes down before the watcher hands the change on:
// the empty file is the user's content, set aside in its turn, not written over.
TEST_P(LocalRaces, an_empty_file_whose_report_the_watcher_still_holds_is_not_written_over) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    drain();
    write_file(local("n6 Conflict 19.12.2026 07.10.14.txt"), "");
    const auto theirs = upload_from_elsewhere("n6 Conflict 19.12.2026 07.10.14.txt", "the other device's copy", top);
    ASSERT_TRUE(theirs);
    download(*theirs, task_root);
    drain();
    ASSERT_TRUE(download(*theirs, task_root));
    drain();

    const auto content = platform_content(*emulator, top);
    EXPECT_EQ(content.at("n6 Conflict 19.12.2026 07.10.14.txt"), md5_text("the other device's copy"));
    std::vector<std::string> kept;
    for (const auto& [path, hash] : content)
        if (path != "n6 Conflict 19.12.2026 07.10.14.txt" && hash == md5_text("")) kept.push_back(path);
    EXPECT_EQ(kept.size(), 1u) << "the emptied file was written over";
    EXPECT_EQ(kestro_test::read_file(local("n6 Conflict 19.12.2026 07.10.14.txt")), "the other device's copy");
}

namespace {

// The platform's entries at or below the folder, by their path below it ("" for the folder).
std::map<std::string, std::string> platform_below(const std::map<std::string, std::string>& content,
                                                  const std::string& folder) {
    std::map<std::string, std::string> found;
    for (const auto& [path, hash] : content) {
        if (path == folder) found[""] = hash;
        if (path.rfind(folder + "/", 0) == 0) found[path.substr(folder.size() + 1)] = hash;
    }
    return found;
}

}  // namespace

// The user makes entries in a synced folder and renames or moves it at once; the watcher hands on
// the creations at the folder's old place before the move, when they are no longer there. Once
// the move is applied, they reach the platform at the new place, with what was reported after it.
TEST_P(LocalRaces, entries_reported_at_the_old_place_of_a_folder_moved_here_reach_the_platform_at_the_new_one) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("shelf"))));
    const struct {
        std::string old_name, moved;
    } rows[] = {{"box1", "renamed"}, {"box2", "shelf/box2"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moved);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(row.old_name))));
        write_file(local(row.old_name + "/old.txt"), "old");
        drain();
        ASSERT_NE(registry().id_by_path(1, local(row.old_name), false, true, local_tree_index), 0);
        watcher_registry::instance()->stop_watcher(1);

        const std::string old_place = local(row.old_name);
        const std::string new_place = local(row.moved);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(old_place + "/sub")));
        write_file(old_place + "/n1.txt", "n1");
        write_file(old_place + "/n8.txt", "n8");
        ASSERT_TRUE(QDir().rename(QString::fromStdString(old_place), QString::fromStdString(new_place)));
        write_file(new_place + "/sub/n0.txt", "n0");

        EventManager* manager = EventManager::instance();
        manager->addLocalEvent(local_report(LocalElementCreated, old_place + "/n1.txt", true));
        manager->addLocalEvent(local_report(LocalElementCreated, old_place + "/n8.txt", true));
        manager->addLocalEvent(local_report(LocalElementCreated, old_place + "/sub", false));
        drain();
        manager->addLocalEvent(local_report(LocalElementMoved, old_place, false, new_place));
        manager->addLocalEvent(local_report(LocalElementCreated, new_place + "/sub/n0.txt", true));
        drain();

        const auto content = platform_content(*emulator, top);
        EXPECT_EQ(platform_below(content, row.moved), (std::map<std::string, std::string>{
                                                          {"", ""},
                                                          {"old.txt", md5_text("old")},
                                                          {"n1.txt", md5_text("n1")},
                                                          {"n8.txt", md5_text("n8")},
                                                          {"sub", ""},
                                                          {"sub/n0.txt", md5_text("n0")},
                                                      }));
        EXPECT_EQ(content.count(row.old_name), 0u);
        ASSERT_TRUE(watcher_registry::instance()->start_watcher(1, task_root));
    }
}

// The entries of a folder that arrived with its content can be reported before the folder
// itself (a later read of the watcher, the folder's report still settling): refused while the
// folder is unknown here, they follow it once its creation reached the platform.
TEST_P(LocalRaces, entries_reported_before_their_new_folder_follow_it) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    EventManager* manager = EventManager::instance();
    manager->createTransferPool(2);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("arrived/deeper"))));
    write_file(local("arrived/one.txt"), "one");
    write_file(local("arrived/deeper/two.txt"), "two");
    manager->addLocalEvent(local_report(LocalElementCreated, local("arrived/one.txt"), true));
    manager->addLocalEvent(local_report(LocalElementCreated, local("arrived/deeper"), false));
    manager->addLocalEvent(local_report(LocalElementCreated, local("arrived/deeper/two.txt"), true));
    manager->addLocalEvent(local_report(LocalElementCreated, local("arrived"), false));
    drain();

    EXPECT_EQ(platform_content(*emulator, top), (std::map<std::string, std::string>{
                                                    {"arrived", ""},
                                                    {"arrived/one.txt", md5_text("one")},
                                                    {"arrived/deeper", ""},
                                                    {"arrived/deeper/two.txt", md5_text("two")},
                                                }));
}

// The user edits a file and, before that edit is handled, the platform's move of the file
// (another device's) is applied here: the client moves the file on disk. The edit follows the
// file to its new place and reaches the platform, instead of failing at the old path until it
// is given up.
TEST_P(LocalRaces, an_edit_queued_before_the_platform_moved_the_file_follows_it_and_is_sent) {
    install(new_local_tree(), new_remote_tree());
    const registered_task task(task_root, top);
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("sub"))));
    write_file(local("a.txt"), "first");
    drain();
    const std::int64_t file = registry().id_by_path(1, local("a.txt"), true, false, local_tree_index);
    const std::int64_t sub = registry().id_by_path(1, local("sub"), false, true, local_tree_index);
    ASSERT_NE(file, 0);
    ASSERT_NE(sub, 0);

    write_file(local("a.txt"), "edited here");
    const auto edit_queued = [&] {
        for (const SharedLocalEvent& event : EventManager::instance()->localEventQueueCopy())
            if (event && event->path == local("a.txt")) return true;
        return false;
    };
    ASSERT_TRUE(api_test::pump_while_not(edit_queued, 10000));
    ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file),
                                R"({"parent_id":")" + std::to_string(sub) + R"("})")
                  .status,
              200);
    EventWorker worker(1);
    ASSERT_TRUE(worker.remoteFileModified(platform_event(remote_event_type::file_modified, file, sub, 90)));
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(local("sub/a.txt"))));
    drain();

    EXPECT_EQ(kestro_test::read_file(local("sub/a.txt")), "edited here");
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"sub", ""}, {"sub/a.txt", md5_text("edited here")}}));
}
