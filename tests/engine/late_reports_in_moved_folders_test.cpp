// A change the user made in a folder just before the client moved that folder for the platform:
// the watcher's report of it names the folder's old place and may come after the move, or wait
// in the queue with no report of the client's own move to carry it along. It still reaches the
// platform at the folder's new place.

#include "local_pipeline_support.h"

#include "api/model/remote_event_types.h"
#include "engine/eventworker.h"
#include "filesystem/genericfilesystem.h"

#include <QDirIterator>

#include <cstdio>

using namespace enginetest;
using kestro_test::write_file;

namespace {

enum class report_comes {
    before_the_move,
    after_the_move,
    after_a_new_folder_took_the_old_name,
    after_an_empty_new_folder_took_the_old_name
};

enum class platform_moves { the_folder, the_file, nothing_and_the_user_renames_the_folder };
enum class set_aside_for;

class LateReportsInMovedFolders : public LocalPipelineTest {
protected:
    void run(report_comes when);
    void edit_after_download(platform_moves what);
    void rename_new_file_at_old_name(bool moved_on);
    void edit_in_folder_set_aside(set_aside_for why);
    // A watched task with two synced folders: dir0 holding mine.txt, dir4 holding theirs.txt.
    void sync_two_folders() {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    for (const char* folder : {"dir0", "dir4"}) ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(folder))));
    write_file(local("dir0/mine.txt"), "renamed here");
    write_file(local("dir4/theirs.txt"), "renamed there");
    drain();
    }
};

void hand_on_creation(const std::string& path, bool is_file = true) {
    EventManager::instance()->addLocalEvent(local_report(LocalElementCreated, path, is_file));
}

void LateReportsInMovedFolders::run(report_comes when) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    write_file(local("box/n9.txt"), "synced");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);

    // The watcher's reports are handed on by hand from here, at the moment each case needs.
    watcher_registry::instance()->stop_watcher(1);
    const bool appends = when != report_comes::after_a_new_folder_took_the_old_name;
    const std::string content = appends ? "synced, then appended" : "synced";
    if (appends) write_file(local("box/n9.txt"), content);
    if (when == report_comes::before_the_move) hand_on_creation(local("box/n9.txt"));
    ASSERT_EQ(client.rename_folder(box, "renamed").second, API_OK);
    ASSERT_EQ(registry().apply_remote_folder_move(1, box, top, false, &client).status, Ok);
    if (when == report_comes::after_the_move) hand_on_creation(local("box/n9.txt"));
    const bool new_folder = when == report_comes::after_a_new_folder_took_the_old_name ||
                            when == report_comes::after_an_empty_new_folder_took_the_old_name;
    if (new_folder) {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
        if (!appends) write_file(local("box/n9.txt"), "a new file in a new folder");
        hand_on_creation(local("box"), false);
        hand_on_creation(local("box/n9.txt"));
    }
    drain();

    std::map<std::string, std::string> expected{{"renamed", ""}, {"renamed/n9.txt", md5_text(content)}};
    // A folder made again at the old place is the user's own: what is reported there stays there,
    // and a report of what it does not hold belongs to the moved folder.
    if (new_folder) expected["box"] = "";
    if (!appends) expected["box/n9.txt"] = md5_text("a new file in a new folder");
    EXPECT_EQ(platform_content(*emulator, top), expected);
    EXPECT_EQ(kestro_test::read_file(local("renamed/n9.txt")), content);
}

TEST_P(LateReportsInMovedFolders, a_report_waiting_in_the_queue_follows_the_move) { run(report_comes::before_the_move); }
TEST_P(LateReportsInMovedFolders, a_report_that_comes_after_the_move_is_carried_to_the_new_place) {
    run(report_comes::after_the_move);
}
TEST_P(LateReportsInMovedFolders, a_report_in_a_new_folder_of_the_old_name_stays_there) {
    run(report_comes::after_a_new_folder_took_the_old_name);
}
TEST_P(LateReportsInMovedFolders, a_report_of_what_a_new_folder_of_the_old_name_lacks_follows_the_move) {
    run(report_comes::after_an_empty_new_folder_took_the_old_name);
}

// The client brings a new version of a file down; the user edits it before the watcher reports
// the download's write, and the platform renames the file or its folder, which the client follows
// on disk, or the user renames the folder. The watcher's one report of both writes names the old place, where nothing is left: it
// is no echo of the download, and the edit reaches the platform at the new place.
void LateReportsInMovedFolders::edit_after_download(platform_moves what) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    write_file(local("box/n7.txt"), "synced");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    const std::int64_t file = registry().id_by_path(1, local("box/n7.txt"), true, false, local_tree_index);
    ASSERT_NE(box, 0);
    ASSERT_NE(file, 0);

    watcher_registry::instance()->stop_watcher(1);
    const auto version = upload_from_elsewhere("n7.txt", "written on another device", box);
    ASSERT_TRUE(version);
    ASSERT_EQ(version->id, file);
    ASSERT_TRUE(download(*version, local("box")));
    const std::string edited = "written on another device, then edited here";
    write_file(local("box/n7.txt"), edited);
    std::string new_place;
    if (what == platform_moves::the_folder) {
        ASSERT_EQ(client.rename_folder(box, "renamed").second, API_OK);
        ASSERT_EQ(registry().apply_remote_folder_move(1, box, top, false, &client).status, Ok);
        new_place = "renamed/n7.txt";
    } else if (what == platform_moves::the_file) {
        ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file), R"({"name":"n1.txt"})").status,
                  200);
        ASSERT_EQ(registry().apply_remote_file_move(1, file, box, &client).status, Ok);
        new_place = "box/n1.txt";
    } else {
        ASSERT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("renamed"))));
        new_place = "renamed/n7.txt";
    }
    ASSERT_EQ(kestro_test::read_file(local(new_place)), edited);
    hand_on_creation(local("box/n7.txt"));
    if (what == platform_moves::nothing_and_the_user_renames_the_folder)
        EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("box"), false, local("renamed")));
    drain();

    const std::string folder = new_place.substr(0, new_place.find('/'));
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{folder, ""}, {new_place, md5_text(edited)}}));
}

TEST_P(LateReportsInMovedFolders, an_edit_right_after_a_download_follows_the_platforms_rename_of_its_folder) {
    edit_after_download(platform_moves::the_folder);
}
TEST_P(LateReportsInMovedFolders, an_edit_right_after_a_download_follows_the_platforms_rename_of_the_file) {
    edit_after_download(platform_moves::the_file);
}
TEST_P(LateReportsInMovedFolders, an_edit_right_after_a_download_follows_the_users_rename_of_its_folder) {
    edit_after_download(platform_moves::nothing_and_the_user_renames_the_folder);
}

// The client renamed a file for the platform; a file the user then makes at the old name, and
// renames in turn, is the user's own: its rename never becomes one of the file the client renamed
// (which would delete that file on the platform and leave the new one there under its old name),
// also when the user moved it on before the rename was reported, so nothing stands at the name
// the report gives (the watcher's report of the client's rename came before).
void LateReportsInMovedFolders::rename_new_file_at_old_name(bool moved_on) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    write_file(local("n3.txt"), "renamed on the platform");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("sub"))));
    drain();
    const std::int64_t file = registry().id_by_path(1, local("n3.txt"), true, false, local_tree_index);
    ASSERT_NE(file, 0);

    watcher_registry::instance()->stop_watcher(1);
    ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file), R"({"name":"n9.txt"})").status,
              200);
    ASSERT_EQ(registry().apply_remote_file_move(1, file, top, &client).status, Ok);
    // The watcher reported the client's own rename before the user went on.
    if (moved_on)
        EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("n3.txt"), true, local("n9.txt")));
    write_file(local("n3.txt"), "made again by the user");
    hand_on_creation(local("n3.txt"));
    drain();
    ASSERT_TRUE(QFile::rename(QString::fromStdString(local("n3.txt")), QString::fromStdString(local("n1.txt"))));
    const std::string last_place = moved_on ? "sub/n1.txt" : "n1.txt";
    if (moved_on) {
        ASSERT_TRUE(QFile::rename(QString::fromStdString(local("n1.txt")), QString::fromStdString(local(last_place))));
    }
    EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("n3.txt"), true, local("n1.txt")));
    if (moved_on)
        EventManager::instance()->addLocalEvent(
            local_report(LocalElementMoved, local("n1.txt"), true, local(last_place)));
    drain();

    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"n9.txt", md5_text("renamed on the platform")},
                                                  {"sub", ""},
                                                  {last_place, md5_text("made again by the user")}}));
}

TEST_P(LateReportsInMovedFolders, a_new_file_at_a_name_the_client_renamed_away_keeps_its_own_rename) {
    rename_new_file_at_old_name(false);
}
TEST_P(LateReportsInMovedFolders, a_new_file_at_a_name_the_client_renamed_away_keeps_its_rename_when_moved_on) {
    rename_new_file_at_old_name(true);
}

// The client moved a file into a folder for the platform and later back out; the user then moved
// it into that folder again before the watcher told of the client's second move. The user's move
// starts where the client's second move ended: it is not carried along the first one, which would
// make it a move from the folder to itself and leave the file at the top on the platform too.
TEST_P(LateReportsInMovedFolders, a_users_move_after_the_client_moved_the_file_back_keeps_its_start) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    write_file(local("n5.txt"), "moved in, out and in again");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    drain();
    const std::int64_t file = registry().id_by_path(1, local("n5.txt"), true, false, local_tree_index);
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(file, 0);
    ASSERT_NE(box, 0);

    watcher_registry::instance()->stop_watcher(1);
    const auto platform_moves_it = [&](std::int64_t into) {
        const std::string body = R"({"parent_id":)" + std::to_string(into) + "}";
        ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file), body).status, 200);
        ASSERT_EQ(registry().apply_remote_file_move(1, file, into, &client).status, Ok);
    };
    const auto report_move = [&](const std::string& from, const std::string& to) {
        EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local(from), true, local(to)));
    };
    platform_moves_it(box);
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(local("box/n5.txt"))));
    report_move("n5.txt", "box/n5.txt");
    drain();
    platform_moves_it(top);
    ASSERT_TRUE(QFile::rename(QString::fromStdString(local("n5.txt")), QString::fromStdString(local("box/n5.txt"))));
    report_move("box/n5.txt", "n5.txt");
    report_move("n5.txt", "box/n5.txt");
    drain();

    const std::string content = "moved in, out and in again";
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"box", ""}, {"box/n5.txt", md5_text(content)}}));
}

// The user edits a file, the client renames it for the platform before the watcher hands the edit
// on, and another file is renamed to the old name: the late report names the old name, where the
// other file now is. The edit still reaches the platform, at the renamed file.
TEST_P(LateReportsInMovedFolders, an_edit_reported_at_a_name_another_file_took_reaches_the_renamed_file) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    write_file(local("n8.txt"), "synced");
    drain();
    const std::int64_t file = registry().id_by_path(1, local("n8.txt"), true, false, local_tree_index);
    ASSERT_NE(file, 0);

    watcher_registry::instance()->stop_watcher(1);
    write_file(local("n8.txt"), "synced, then edited in place");
    ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file), R"({"name":"n0.txt"})").status,
              200);
    ASSERT_EQ(registry().apply_remote_file_move(1, file, top, &client).status, Ok);
    write_file(local("n8.txt"), "another file, renamed to the old name");
    hand_on_creation(local("n8.txt"));
    drain();

    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"n0.txt", md5_text("synced, then edited in place")},
                                                  {"n8.txt", md5_text("another file, renamed to the old name")}}));
}

// A folder made and removed again, whose creation report is handled only once another synced
// folder has been renamed to its name: the report names the renamed folder, which the rename's
// own report carries to the platform. Handled as a new folder, it would be made a second time
// there with a copy of the content, and the rename would find its name taken.
TEST_P(LateReportsInMovedFolders, a_late_creation_report_at_the_name_a_synced_folder_took_makes_nothing_new) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("dir4"))));
    write_file(local("dir4/doc 3.bin"), "synced in dir4");
    drain();
    ASSERT_NE(registry().id_by_path(1, local("dir4"), false, true, local_tree_index), 0);

    watcher_registry::instance()->stop_watcher(1);
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir4")), QString::fromStdString(local("dir1"))));
    hand_on_creation(local("dir1"), false);
    LocalEventEntity rename;
    rename.setTaskId(1);
    rename.setType(LocalElementMoved);
    rename.setPath(local("dir4"));
    rename.setSecondPath(local("dir1"));
    rename.isFile = false;
    EventManager::instance()->addLocalEvent(rename);
    drain();

    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"dir1", ""}, {"dir1/doc 3.bin", md5_text("synced in dir4")}}));
    EXPECT_EQ(kestro_test::read_file(local("dir1/doc 3.bin")), "synced in dir4");
}

// The user renames a folder onto the empty folder the client just made for another folder of the
// platform, replacing it. The platform refuses the name, so the client sets the renamed folder
// aside under a conflict name and makes the platform's folder again, then follows another
// device's rename of the set-aside folder. The watcher's report of the replaced folder's removal
// comes only then: it is not the echo of the client's own move, whose report follows and is
// still taken for the client's.
TEST_P(LateReportsInMovedFolders, a_late_report_of_a_replaced_folder_leaves_the_clients_own_move_its_own) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
    write_file(local("box/in.txt"), "in the renamed folder");
    drain();
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    const auto made = client.create_folder("taken", top, false, nullptr, true);
    ASSERT_TRUE(made.first);
    const std::int64_t taken = made.first->id;
    EventWorker worker(1);
    ASSERT_TRUE(worker.remoteFolderCreated(platform_event(remote_event_type::folder_created, taken, top)));
    drain();
    ASSERT_EQ(registry().id_by_path(1, local("taken"), false, true, local_tree_index), taken);

    watcher_registry::instance()->stop_watcher(1);
    // The new folder is still empty: the rename replaces it.
    ASSERT_EQ(::rename(local("box").c_str(), local("taken").c_str()), 0);
    EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("box"), false, local("taken")));
    drain();
    const std::string aside = registry().folder_local_path(1, box);
    ASSERT_NE(aside, local("taken"));
    ASSERT_TRUE(QFileInfo(QString::fromStdString(local("taken"))).isDir());

    // Another device renames the set-aside folder, and the client follows, before any report.
    ASSERT_EQ(client.rename_folder(box, "moved on").second, API_OK);
    ASSERT_EQ(registry().apply_remote_folder_move(1, box, top, false, &client).status, Ok);

    ASSERT_TRUE(QDir(QString::fromStdString(local("taken"))).removeRecursively());
    EventManager::instance()->addLocalEvent(local_report(LocalElementDeleted, local("taken"), false));
    EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("taken"), false, aside));
    EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, aside, false, local("moved on")));
    drain();

    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"moved on", ""},
                                                  {"moved on/in.txt", md5_text("in the renamed folder")}}));
    EXPECT_EQ(registry().folder_local_path(1, box), local("moved on"));
    EXPECT_EQ(registry().folder_local_path(1, taken), "");
    EXPECT_EQ(kestro_test::read_file(local("moved on/in.txt")), "in the renamed folder");
}

// The client moves a folder away for the platform, then renames another folder to the name the
// first one left. A change the user made in the second folder is reported at its old name and
// carried to the new one; the report of the client's first move, which comes after, concerns the
// folder that was there before and does not carry the change any further.
TEST_P(LateReportsInMovedFolders, a_change_carried_into_a_name_another_folder_left_stays_there) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    for (const char* folder : {"first", "second"}) ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(folder))));
    write_file(local("second/n7.txt"), "synced");
    drain();
    const std::int64_t first = registry().id_by_path(1, local("first"), false, true, local_tree_index);
    const std::int64_t second = registry().id_by_path(1, local("second"), false, true, local_tree_index);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);

    watcher_registry::instance()->stop_watcher(1);
    write_file(local("second/n7.txt"), "synced, then written by the user");
    ASSERT_EQ(client.rename_folder(first, "moved").second, API_OK);
    ASSERT_EQ(registry().apply_remote_folder_move(1, first, top, false, &client).status, Ok);
    ASSERT_EQ(client.rename_folder(second, "first").second, API_OK);
    ASSERT_EQ(registry().apply_remote_folder_move(1, second, top, false, &client).status, Ok);
    hand_on_creation(local("second/n7.txt"));
    EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("first"), false, local("moved")));
    EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("second"), false, local("first")));
    drain();

    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"moved", ""},
                                                  {"first", ""},
                                                  {"first/n7.txt", md5_text("synced, then written by the user")}}));
}

// The user renamed a folder onto the name another device had just given a platform folder; the
// client set the renamed folder aside under a conflict name to let the platform's folder in,
// before the watcher's report of the user's rename came. That report still names the old
// destination, where the platform's folder stands now: the rename is sent under the conflict name,
// and neither folder takes the other's name or content.
TEST_P(LateReportsInMovedFolders, a_rename_reported_after_the_client_set_the_folder_aside_follows_it) {
    sync_two_folders();
    const std::int64_t platform_one = registry().id_by_path(1, local("dir4"), false, true, local_tree_index);
    ASSERT_NE(platform_one, 0);

    watcher_registry::instance()->stop_watcher(1);
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir0")), QString::fromStdString(local("dir2"))));
    ASSERT_EQ(client.rename_folder(platform_one, "dir2").second, API_OK);
    const std::string aside = registry().set_aside_unsent_entry(1, local("dir2"));
    ASSERT_FALSE(aside.empty());
    ASSERT_EQ(registry().apply_remote_folder_move(1, platform_one, top, false, &client).status, Ok);
    EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("dir0"), false, local("dir2")));
    drain();

    const std::string aside_name = genericfilesystem::file_name_utf8(aside);
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"dir2", ""},
                                                  {"dir2/theirs.txt", md5_text("renamed there")},
                                                  {aside_name, ""},
                                                  {aside_name + "/mine.txt", md5_text("renamed here")}}));
    EXPECT_EQ(kestro_test::read_file(local("dir2/theirs.txt")), "renamed there");
    EXPECT_EQ(kestro_test::read_file(aside + "/mine.txt"), "renamed here");
}

// The user renamed a folder onto the name another device had just given a platform folder. The
// client had taken the user's rename out of the queue to send it when the platform's rename came
// down: the client set the user's folder aside under a conflict name itself and brought the
// platform's folder to the name. The platform then refuses the user's rename, and the folder
// keeps the conflict name it took: what stands at the name now is the platform's folder, which is
// not set aside in turn (that would leave an empty folder there and mix both folders' content).
TEST_P(LateReportsInMovedFolders, a_rename_the_client_set_aside_while_sending_it_keeps_that_conflict_name) {
    sync_two_folders();
    const std::int64_t mine = registry().id_by_path(1, local("dir0"), false, true, local_tree_index);
    const std::int64_t theirs = registry().id_by_path(1, local("dir4"), false, true, local_tree_index);
    ASSERT_NE(mine, 0);
    ASSERT_NE(theirs, 0);

    watcher_registry::instance()->stop_watcher(1);
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir0")), QString::fromStdString(local("dir2"))));
    // The user's rename as the process thread hands it to the worker.
    SharedLocalEvent sent(new LocalEventEntity(local_report(LocalElementMoved, local("dir2"), false, local("dir2"))));
    sent->knownRemoteId = mine;
    // Meanwhile the platform's rename comes down.
    ASSERT_EQ(client.rename_folder(theirs, "dir2").second, API_OK);
    const std::string aside = registry().set_aside_unsent_entry(1, local("dir2"));
    ASSERT_FALSE(aside.empty());
    ASSERT_EQ(registry().apply_remote_folder_move(1, theirs, top, false, &client).status, Ok);
    EventWorker worker(1);
    EXPECT_TRUE(worker.processLocalEvent(sent));
    EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("dir2"), false, aside));
    EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("dir4"), false, local("dir2")));
    drain();

    const std::string aside_name = genericfilesystem::file_name_utf8(aside);
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"dir2", ""},
                                                  {"dir2/theirs.txt", md5_text("renamed there")},
                                                  {aside_name, ""},
                                                  {aside_name + "/mine.txt", md5_text("renamed here")}}));
    const QString at_top =
        QDir(QString::fromStdString(task_root)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join("|");
    EXPECT_EQ(at_top.toStdString(), "dir2|" + aside_name);
    EXPECT_EQ(kestro_test::read_file(local("dir2/theirs.txt")), "renamed there");
    EXPECT_EQ(kestro_test::read_file(aside + "/mine.txt"), "renamed here");
    EXPECT_EQ(registry().folder_local_path(1, mine), aside);
    EXPECT_EQ(registry().folder_local_path(1, theirs), local("dir2"));
}

// The user renames a folder onto the name another device gives a platform folder at the same
// time, then edits a file in it. The client sets the user's folder aside under a conflict name,
// either for the platform's rename coming down first or for the platform refusing the user's,
// and brings the platform's folder to the name. The watcher holds the edit apart from the rename
// and hands it on only then, at the name where the platform's folder stands: the edit still
// reaches the platform, in the folder set aside.
enum class set_aside_for { the_platforms_rename_first, the_refused_rename };

void LateReportsInMovedFolders::edit_in_folder_set_aside(set_aside_for why) {
    sync_two_folders();
    const std::int64_t mine = registry().id_by_path(1, local("dir0"), false, true, local_tree_index);
    const std::int64_t theirs = registry().id_by_path(1, local("dir4"), false, true, local_tree_index);
    ASSERT_NE(mine, 0);
    ASSERT_NE(theirs, 0);

    watcher_registry::instance()->stop_watcher(1);
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir0")), QString::fromStdString(local("dir2"))));
    const std::string edited = "renamed here, then edited";
    write_file(local("dir2/mine.txt"), edited);
    ASSERT_EQ(client.rename_folder(theirs, "dir2").second, API_OK);
    const auto report_rename = [&] {
        EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("dir0"), false, local("dir2")));
    };
    if (why == set_aside_for::the_platforms_rename_first) {
        ASSERT_FALSE(registry().set_aside_unsent_entry(1, local("dir2")).empty());
        ASSERT_EQ(registry().apply_remote_folder_move(1, theirs, top, false, &client).status, Ok);
        report_rename();
        drain();
    } else {
        report_rename();
        drain();
        ASSERT_NE(registry().folder_local_path(1, mine), local("dir2"));
        ASSERT_EQ(registry().apply_remote_folder_move(1, theirs, top, false, &client).status, Ok);
    }
    const std::string aside = registry().folder_local_path(1, mine);
    ASSERT_NE(aside, local("dir2"));
    ASSERT_EQ(kestro_test::read_file(aside + "/mine.txt"), edited);
    hand_on_creation(local("dir2/mine.txt"));
    drain();

    const std::string aside_name = genericfilesystem::file_name_utf8(aside);
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"dir2", ""},
                                                  {"dir2/theirs.txt", md5_text("renamed there")},
                                                  {aside_name, ""},
                                                  {aside_name + "/mine.txt", md5_text(edited)}}));
    EXPECT_EQ(kestro_test::read_file(local("dir2/theirs.txt")), "renamed there");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(local("dir2/mine.txt"))));
}

TEST_P(LateReportsInMovedFolders, an_edit_handed_on_after_the_platforms_rename_set_its_folder_aside_is_sent) {
    edit_in_folder_set_aside(set_aside_for::the_platforms_rename_first);
}
TEST_P(LateReportsInMovedFolders, an_edit_handed_on_after_a_refused_rename_set_its_folder_aside_is_sent) {
    edit_in_folder_set_aside(set_aside_for::the_refused_rename);
}

// The user moved a folder into another, then renamed that other onto the first one's old name,
// both before either report was handled. The platform still has the first folder at the name, so
// the client sets the renamed folder aside under a conflict name; the folder it leaves the name
// to is on its way into the one set aside, and no empty folder is made at the name for it.
TEST_P(LateReportsInMovedFolders, a_folder_moved_into_the_one_renamed_onto_its_name_leaves_no_empty_folder) {
    install(new_local_tree(), new_remote_tree());
    start_watching();
    for (const char* folder : {"dir0", "dir1"}) ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local(folder))));
    write_file(local("dir0/mine.txt"), "in the renamed folder");
    write_file(local("dir1/moved.txt"), "in the moved folder");
    drain();

    watcher_registry::instance()->stop_watcher(1);
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir1")), QString::fromStdString(local("dir0/dir1"))));
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("dir0")), QString::fromStdString(local("dir1"))));
    EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("dir1"), false, local("dir0/dir1")));
    EventManager::instance()->addLocalEvent(local_report(LocalElementMoved, local("dir0"), false, local("dir1")));
    drain();

    // Whatever names the folders end with, both sides hold the same ones, each with its file.
    std::map<std::string, std::string> on_disk;
    const std::string root = task_root + "/";
    QDirIterator entries(QString::fromStdString(task_root), QDir::AllEntries | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const std::string relative = path.toStdString().substr(root.size());
        on_disk[relative] = entries.fileInfo().isDir() ? "" : md5_text(kestro_test::read_file(path.toStdString()));
    }
    EXPECT_EQ(platform_content(*emulator, top), on_disk);
    std::size_t files = 0;
    for (const auto& [path, md5] : on_disk) files += md5.empty() ? 0 : 1;
    EXPECT_EQ(files, 2u);
}

INSTANTIATE_TEST_SUITE_P(Http, LateReportsInMovedFolders, ::testing::Values(false), api_test::scheme_name);

}  // namespace
