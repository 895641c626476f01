// The event manager's local side on real folders: the client's own changes (dropped once,
// withdrawn, forgotten after their lifetime), the marker files (only names of the exact form),
// re-queued lists, start-up move fusion and the overlay marking of queued paths.
#include "engine_test_support.h"

#include "api/conflict_support.h"
#include "core/digests.h"
#include "engine/engine_seams.h"
#include "engine/folder_markers.h"
#include "platform/clock.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <iterator>

using namespace enginetest;

namespace {

LocalEventEntity local_event(int type, const std::string& path, int task = 1) {
    LocalEventEntity e;
    e.setTaskId(task);
    e.setType(type);
    e.setPath(path);
    return e;
}

std::vector<std::string> queued_paths() {
    std::vector<std::string> paths;
    for (const auto& e : EventManager::instance()->localEventQueueCopy()) paths.push_back(e->path);
    return paths;
}

bool exists(const std::string& path) { return QFile::exists(QString::fromStdString(path)); }

class EventManagerLocal : public EngineTest {};

}  // namespace

TEST_F(EventManagerLocal, an_own_change_swallows_one_report_of_the_same_path_and_type) {
    struct row {
        const char* registered;
        int registered_type;
        const char* reported;
        int reported_type;
        bool dropped;
    };
    const row rows[] = {
        {"/s/a.txt", 2, "/s/a.txt", 2, true},
        {"/s//a.txt", 2, "/s/a.txt", 2, true},
        {"/s/a.txt", 0, "//s/a.txt", 0, true},
        {"/s/a.txt", 2, "/s/a.txt", 0, false},
        {"/s/a.txt", 2, "/s/A.txt", 2, false},
        {"/s/a.txt", 2, "/s/a.txt/b", 2, false},
        {"/s/a.txt", 3, "/s/a.txt", 3, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.registered) + " -> " + r.reported);
        EventManager::destroy_instance();
        EventManager* manager = EventManager::instance();
        manager->addIgnoredLocalChange(local_event(r.registered_type, r.registered));
        manager->addLocalEvent(local_event(r.reported_type, r.reported));
        EXPECT_EQ(queued_paths().empty(), r.dropped);
        // One registration absorbs one report: the same report again is queued.
        manager->addLocalEvent(local_event(r.reported_type, r.reported));
        EXPECT_EQ(queued_paths().size(), r.dropped ? 1u : 2u);
    }
}

TEST_F(EventManagerLocal, an_announced_change_is_listed_once_and_withdrawn_in_either_form) {
    EventManager* manager = EventManager::instance();
    manager->addIgnoredLocalChange(local_event(2, "/s/a.txt"));
    manager->addIgnoredLocalChange(local_event(2, "/s//a.txt"));
    manager->addIgnoredLocalChange(local_event(0, "/s/a.txt"));
    ASSERT_EQ(manager->ignoredLocalChangesCopy().size(), 2u);
    manager->removeIgnoredLocalChange(local_event(2, "//s/a.txt"));
    ASSERT_EQ(manager->ignoredLocalChangesCopy().size(), 1u);
    EXPECT_EQ(manager->ignoredLocalChangesCopy().front().type, 0);
    manager->removeIgnoredLocalChange(local_event(0, "/s/a.txt"));
    EXPECT_TRUE(manager->ignoredLocalChangesCopy().empty());
    // A withdrawn change no longer swallows the user's own change of that path.
    manager->addLocalEvent(local_event(2, "/s/a.txt"));
    EXPECT_EQ(queued_paths(), std::vector<std::string>{"/s/a.txt"});
}

TEST_F(EventManagerLocal, an_own_change_that_no_report_consumed_expires) {
    EventManager* manager = EventManager::instance();
    manager->addIgnoredLocalChange(local_event(2, "/s/old.txt"));
    plat::advance_monotonic_clock(std::chrono::seconds(59));
    manager->addLocalEvent(local_event(2, "/s/old.txt"));
    EXPECT_TRUE(queued_paths().empty());  // 59 s old: still the echo

    manager->addIgnoredLocalChange(local_event(0, "/s/old.txt"));
    manager->addIgnoredLocalChange(local_event(2, "/s/young.txt"));
    plat::advance_monotonic_clock(std::chrono::seconds(60));
    EXPECT_TRUE(manager->ignoredLocalChangesCopy().empty());
    // Never consumed within their lifetime, they no longer swallow the user's own changes.
    manager->addLocalEvent(local_event(0, "/s/old.txt"));
    manager->addLocalEvent(local_event(2, "/s/young.txt"));
    EXPECT_EQ(queued_paths(), (std::vector<std::string>{"/s/old.txt", "/s/young.txt"}));
}

// A file the client wrote is announced with what it wrote: the report of the path is the echo
// only while the file still holds it (sizes first, the digest when they agree). A file gone or a
// folder at the path keeps the rule of path and type.
TEST_F(EventManagerLocal, a_written_file_is_the_echo_only_while_it_holds_what_was_written) {
    const std::string root = kestro_test::make_temp_dir("own");
    const std::string written = "as downloaded";
    struct row {
        const char* name;
        const char* on_disk;  // null: nothing there; "/": a folder
        std::string md5;      // as announced
        bool dropped;
    };
    const row rows[] = {
        {"same.txt", "as downloaded", md5_text(written), true},
        {"same-upper-case-digest.txt", "as downloaded", QString::fromStdString(md5_text(written)).toUpper().toStdString(),
         true},
        {"same-size.txt", "AS DOWNLOADED", md5_text(written), false},
        {"longer.txt", "as downloaded, then edited", md5_text(written), false},
        {"emptied.txt", "", md5_text(written), false},
        {"gone.txt", nullptr, md5_text(written), true},
        // Its folder renamed before the report came: what it holds is judged at its new place.
        {"folder renamed away/gone.txt", nullptr, md5_text(written), false},
        {"folder", "/", md5_text(written), true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EventManager::destroy_instance();
        EventManager* manager = EventManager::instance();
        const std::string path = root + "/" + r.name;
        if (r.on_disk && std::string(r.on_disk) == "/")
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
        else if (r.on_disk)
            kestro_test::write_file(path, r.on_disk);
        manager->addIgnoredLocalChange(local_event(0, path), written_content{written.size(), r.md5});
        manager->addLocalEvent(local_event(0, path));
        EXPECT_EQ(queued_paths().empty(), r.dropped);
        // Either way the announcement is used up: the next report is the user's.
        EXPECT_TRUE(manager->ignoredLocalChangesCopy().empty());
    }
}

// Written twice before the watcher reports: the file is to hold what was written last.
TEST_F(EventManagerLocal, an_own_write_announced_again_takes_the_content_written_last) {
    const std::string path = kestro_test::make_temp_dir("own") + "/notes.txt";
    kestro_test::write_file(path, "second content");
    EventManager* manager = EventManager::instance();
    manager->addIgnoredLocalChange(local_event(0, path), written_content{13, md5_text("first content")});
    manager->addIgnoredLocalChange(local_event(0, path), written_content{14, md5_text("second content")});
    ASSERT_EQ(manager->ignoredLocalChangesCopy().size(), 1u);
    manager->addLocalEvent(local_event(0, path));
    EXPECT_TRUE(queued_paths().empty());
}

// A changed local file set aside as a conflict copy is announced as the deletion of its path;
// the watcher reports the rename as one move. That report takes the announcement and sends the
// copy as a new file, and the user's later deletion of the file written again at that path is
// the user's, not the client's echo.
TEST_F(EventManagerLocal, a_conflict_copy_reported_as_a_move_takes_its_announcement_and_is_sent) {
    install_engine_seams();
    const std::string folder = kestro_test::make_temp_dir("copies");
    const std::string path = folder + "/notes.txt";
    kestro_test::write_file(path, "edited here");
    ASSERT_TRUE(make_conflict_copy(1, path, " Conflict 17.12.2026 15.10.32"));
    const QStringList names = QDir(QString::fromStdString(folder)).entryList(QDir::Files);
    ASSERT_EQ(names.size(), 1);
    const std::string copy = folder + "/" + names.front().toStdString();
    ASSERT_NE(copy, path);

    EventManager* manager = EventManager::instance();
    LocalEventEntity move = local_event(LocalElementMoved, path);
    move.setSecondPath(copy);
    move.isFile = true;
    manager->addLocalEvent(move);
    const auto queued = manager->localEventQueueCopy();
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued.front()->type, LocalElementCreated);
    EXPECT_EQ(queued.front()->path, copy);
    EXPECT_TRUE(manager->ignoredLocalChangesCopy().empty());

    manager->addLocalEvent(local_event(LocalElementDeleted, path));
    EXPECT_EQ(queued_paths(), (std::vector<std::string>{copy, path}));
}

// A deletion the client announces stands for the entry at the path at that moment. A move
// reported from that path is the client's own only when it moved that very entry: a file written
// there since (brought down again after the user had moved the first one away) and then moved by
// the user is the user's move, whole, and the stale announcement is gone with it.
TEST_F(EventManagerLocal, an_announced_deletion_is_taken_only_by_a_move_of_the_entry_it_stood_for) {
    const std::string folder = kestro_test::make_temp_dir("identity");
    struct row {
        const char* name;
        bool there_when_announced;  // else written only after the announcement
        bool replaced_since;        // another file put in its place after the announcement
        bool creation_announced;    // the new place announced too (the client's own rename)
        bool clients_move;
    };
    const row rows[] = {
        {"gone-when-announced", false, false, false, false},
        {"gone-when-announced-both-ends", false, false, true, false},
        {"replaced-since", true, true, false, false},
        {"set-aside-by-the-client", true, false, false, true},
        {"renamed-by-the-client", true, false, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EventManager::destroy_instance();
        EventManager* manager = EventManager::instance();
        const std::string from = folder + "/" + r.name + ".txt";
        const std::string to = folder + "/" + r.name + " moved.txt";
        if (r.there_when_announced) kestro_test::write_file(from, "announced");
        manager->addIgnoredLocalChange(local_event(LocalElementDeleted, from));
        if (r.creation_announced) manager->addIgnoredLocalChange(local_event(LocalElementCreated, to));
        if (!r.there_when_announced) kestro_test::write_file(from, "written after the announcement");
        if (r.replaced_since) {
            // Written beside and renamed over it, as a download puts a file in place.
            kestro_test::write_file(from + ".part", "put in its place");
            ASSERT_EQ(std::rename((from + ".part").c_str(), from.c_str()), 0);
        }
        ASSERT_TRUE(QFile::rename(QString::fromStdString(from), QString::fromStdString(to)));

        LocalEventEntity move = local_event(LocalElementMoved, from);
        move.setSecondPath(to);
        move.isFile = true;
        manager->addLocalEvent(move);
        const auto queued = manager->localEventQueueCopy();
        if (!r.clients_move) {
            ASSERT_EQ(queued.size(), 1);
            EXPECT_EQ(queued.front()->type, LocalElementMoved);
            EXPECT_EQ(queued.front()->path, from);
            EXPECT_EQ(queued.front()->secondPath, to);
        } else if (r.creation_announced) {
            EXPECT_TRUE(queued.isEmpty());
        } else {
            ASSERT_EQ(queued.size(), 1);
            EXPECT_EQ(queued.front()->type, LocalElementCreated);
            EXPECT_EQ(queued.front()->path, to);
        }
        EXPECT_TRUE(own_changes(LocalElementDeleted).empty());
    }
}

TEST_F(EventManagerLocal, only_names_of_the_exact_marker_form_are_markers) {
    const std::pair<const char*, std::int64_t> markers[] = {
        {".42.kvd_cache", 42}, {".0.kvd_cache", 0}, {".5000000000.kvd_cache", 5000000000LL}};
    for (const auto& m : markers) EXPECT_EQ(marker_folder_id(m.first), m.second) << m.first;
    const char* others[] = {"notes.kvd_cache.txt", ".kvd_cache", "..kvd_cache", "x.kvd_cache", ".4a.kvd_cache",
                            ".42.kvd_cache2", ".-1.kvd_cache", "42.kvd_cache", ".42.KVD_CACHE",
                            ".99999999999999999999.kvd_cache"};
    for (const char* name : others) EXPECT_FALSE(marker_folder_id(name).has_value()) << name;
    EXPECT_TRUE(is_marker_path("/r/docs/.42.kvd_cache"));
    EXPECT_FALSE(is_marker_path("/r/old.kvd_cache/r.docx"));
    EXPECT_FALSE(is_marker_path("/r/.42.kvd_cache/r.docx"));
}

// An older version's marker file that comes in (a folder copied from a place an older version
// synchronised) is removed whatever id it names, and its deletion is nothing to repair.
TEST_F(EventManagerLocal, marker_files_that_come_in_go_and_user_files_with_similar_names_are_left_alone) {
    const std::string root = kestro_test::make_temp_dir("markers");
    auto* local = folder_node(100, "root");
    add(local, folder_node(42, "docs"));
    auto* old_folder = add(local, folder_node(43, "old.kvd_cache"));
    (void)old_folder;
    install_task(1, root, local, nullptr);
    for (const char* folder : {"/docs", "/old.kvd_cache"})
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + folder)));
    const std::string own_marker = root + "/docs/.42.kvd_cache";
    const std::string foreign_marker = root + "/docs/.7.kvd_cache";
    const std::string user_files[] = {root + "/docs/notes.kvd_cache.txt", root + "/old.kvd_cache/r.docx",
                                      root + "/docs/.42.kvd_cache2"};
    for (const std::string& path : {own_marker, foreign_marker}) kestro_test::write_file(path, "");
    for (const std::string& path : user_files) kestro_test::write_file(path, "mine");

    EventManager* manager = EventManager::instance();
    manager->addLocalEvent(local_event(0, own_marker));
    manager->addLocalEvent(local_event(0, foreign_marker));
    for (const std::string& path : user_files) manager->addLocalEvent(local_event(0, path));
    for (const std::string& marker : {own_marker, foreign_marker}) {
        EXPECT_FALSE(exists(marker)) << marker;
        EXPECT_TRUE(manager->clientDeletedFilesCopy().contains(QString::fromStdString(marker))) << marker;
        manager->addLocalEvent(local_event(2, marker));
        EXPECT_FALSE(exists(marker)) << marker;
    }

    // Files whose names merely look like markers are ordinary changes, queued and kept.
    for (const std::string& path : user_files) {
        EXPECT_TRUE(exists(path)) << path;
        EXPECT_EQ(kestro_test::read_file(path), "mine");
    }
    EXPECT_EQ(queued_paths(), std::vector<std::string>(std::begin(user_files), std::end(user_files)));
}

TEST_F(EventManagerLocal, a_requeued_list_puts_moves_first_and_skips_done_records) {
    EventManager* manager = EventManager::instance();
    manager->addLocalEvent(local_event(0, "/s/queued"));
    QList<SharedLocalEvent> list;
    for (const auto& [type, path, done] :
         std::vector<std::tuple<int, std::string, bool>>{{0, "/s/c1", false}, {3, "/s/m1", false},
                                                         {2, "/s/d1", true}, {2, "/s/d2", false},
                                                         {3, "/s/m2", false}, {0, "/s/c2", false}}) {
        SharedLocalEvent e(new LocalEventEntity(local_event(type, path)));
        e->done = done;
        list.append(e);
    }
    list.append(SharedLocalEvent());
    manager->addLocalEvents(list);
    EXPECT_EQ(queued_paths(),
              (std::vector<std::string>{"/s/m2", "/s/m1", "/s/queued", "/s/c1", "/s/d2", "/s/c2"}));
}

// Changes queued before a folder moved name its old place. Carried along: every path or second
// path below the folder, whatever its written form, of the folder's task, unless done. The user's
// move waits in the queue and the changes carried go after it; the client's own move is in the
// trees already and they keep their places.
TEST_F(EventManagerLocal, changes_queued_inside_a_folder_follow_it_when_it_is_moved) {
    struct stage {
        const char* name;
        bool own_move;
        std::vector<std::string> queue_after;
    };
    const stage stages[] = {
        {"moved by the user",
         false,
         {"/s/dir2", "/s/dir2b/x.txt", "/s/dir2/other task.txt", "/s/dir2/done.txt", "/s/dir2 -> /s/dir3",
          "/s/dir3/dir1/doc 4.bin", "/s/dir3/gone.txt", "/s/dir3/a -> /s/dir3/b", "/s/elsewhere -> /s/dir3/elsewhere",
          "/s/dir3/out -> /s/out", "/s/dir3/double/slash.txt"}},
        {"moved by the client",
         true,
         {"/s/dir3/dir1/doc 4.bin", "/s/dir2", "/s/dir2b/x.txt", "/s/dir3/gone.txt", "/s/dir3/a -> /s/dir3/b",
          "/s/elsewhere -> /s/dir3/elsewhere", "/s/dir3/out -> /s/out", "/s/dir3/double/slash.txt",
          "/s/dir2/other task.txt", "/s/dir2/done.txt"}},
    };
    const auto move = [](const std::string& from, const std::string& to) {
        LocalEventEntity e = local_event(LocalElementMoved, from);
        e.setSecondPath(to);
        return e;
    };
    for (const stage& s : stages) {
        SCOPED_TRACE(s.name);
        EventManager::destroy_instance();
        EventManager* manager = EventManager::instance();
        manager->addLocalEvent(local_event(LocalElementCreated, "/s/dir2/dir1/doc 4.bin"));
        manager->addLocalEvent(local_event(LocalElementDeleted, "/s/dir2"));
        manager->addLocalEvent(local_event(LocalElementModified, "/s/dir2b/x.txt"));
        manager->addLocalEvent(local_event(LocalElementDeleted, "/s/dir2/gone.txt"));
        manager->addLocalEvent(move("/s/dir2/a", "/s/dir2/b"));
        manager->addLocalEvent(move("/s/elsewhere", "/s/dir2/elsewhere"));
        manager->addLocalEvent(move("/s/dir2/out", "/s/out"));
        manager->addLocalEvent(local_event(LocalElementCreated, "/s//dir2/double//slash.txt"));
        manager->addLocalEvent(local_event(LocalElementCreated, "/s/dir2/other task.txt", 2));
        LocalEventEntity done = local_event(LocalElementCreated, "/s/dir2/done.txt");
        done.done = true;
        manager->addLocalEvent(done);

        if (s.own_move) {
            manager->addIgnoredLocalChange(local_event(LocalElementDeleted, "/s/dir2"));
            manager->addIgnoredLocalChange(local_event(LocalElementCreated, "/s/dir3"));
        }
        manager->addLocalEvent(move("/s/dir2", "/s/dir3"));

        std::vector<std::string> seen;
        for (const auto& e : manager->localEventQueueCopy())
            seen.push_back(e->path + (e->secondPath.empty() ? "" : " -> " + e->secondPath));
        EXPECT_EQ(seen, s.queue_after);
        EXPECT_TRUE(manager->ignoredLocalChangesCopy().empty());
    }
}

TEST_F(EventManagerLocal, start_up_moves_are_fused_and_only_what_lies_inside_the_folder_travels) {
    const std::string root = kestro_test::make_temp_dir("fuse");
    auto* local = folder_node(100, "root");
    add(add(local, folder_node(7, "A")), folder_node(9, "sub"));
    install_task(1, root, local, nullptr);

    const auto make = [](int type, const std::string& path, std::int64_t known) {
        SharedLocalEvent e(new LocalEventEntity(local_event(type, path)));
        e->knownRemoteId = known;
        return e;
    };
    QList<SharedLocalEvent> list = {make(0, root + "/B", 7), make(0, root + "/B/sub", 9),
                                    make(0, root + "/B2/x", 11), make(2, root + "/A", 7),
                                    make(0, root + "/Bx", 12)};
    EventManager::instance()->fuseStartupMoves(list);
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list[0]->type, LocalElementMoved);
    EXPECT_EQ(list[0]->path, root + "/A");
    EXPECT_EQ(list[0]->secondPath, root + "/B");
    EXPECT_TRUE(list[3]->done);
    EXPECT_TRUE(list[1]->done);    // inside the moved folder
    EXPECT_FALSE(list[2]->done);   // a sibling whose name starts with the folder's name
    EXPECT_FALSE(list[4]->done);
}

TEST_F(EventManagerLocal, what_was_made_or_changed_in_a_folder_moved_while_stopped_is_still_sent) {
    // Known before the stop: A with sub and three files. Meanwhile A became B, where a file and a
    // folder were made, a known file grew and another was rewritten in place (same size).
    const std::string root = kestro_test::make_temp_dir("fusenew");
    auto* local = folder_node(100, "root");
    FolderInfo* a = add(local, folder_node(7, "A"));
    add(a, folder_node(9, "sub"));
    add(a, file_node(20, "kept.txt", 5, md5_hex("12345", 5)));
    add(a, file_node(21, "grown.txt", 3, md5_hex("123", 3)));
    add(a, file_node(22, "rewritten.txt", 5, md5_hex("abcde", 5)));
    install_task(1, root, local, nullptr);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/B/sub")));
    for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
             {"B/kept.txt", "12345"}, {"B/grown.txt", "123 and more"}, {"B/rewritten.txt", "vwxyz"},
             {"B/new.txt", "new"},
             {"B/sub/newer.txt", "newer"}})
        kestro_test::write_file(root + "/" + path, content);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/B/fresh")));

    struct row {
        const char* path;
        bool is_file;
        std::int64_t marker;  // the id the start-up comparison gives an entry of a new folder
        bool travels;
    };
    const row rows[] = {
        {"B/sub", false, 9, true},          {"B/kept.txt", true, 7, true},
        {"B/grown.txt", true, 7, false},    {"B/rewritten.txt", true, 7, false},
        {"B/new.txt", true, 7, false},
        {"B/sub/newer.txt", true, 9, false}, {"B/fresh", false, 7, false},
    };
    QList<SharedLocalEvent> list;
    SharedLocalEvent folder(new LocalEventEntity(local_event(0, root + "/B")));
    folder->knownRemoteId = 7;
    list.append(folder);
    for (const row& r : rows) {
        SharedLocalEvent e(new LocalEventEntity(local_event(0, root + "/" + r.path)));
        e->isFile = r.is_file;
        e->knownRemoteId = r.marker;
        list.append(e);
    }
    SharedLocalEvent deletion(new LocalEventEntity(local_event(2, root + "/A")));
    deletion->knownRemoteId = 7;
    list.append(deletion);

    EventManager::instance()->fuseStartupMoves(list);
    EXPECT_EQ(list[0]->type, LocalElementMoved);
    EXPECT_TRUE(list.back()->done);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].path);
        EXPECT_EQ(list[static_cast<int>(i) + 1]->done, rows[i].travels);
    }
}

TEST_F(EventManagerLocal, without_its_old_place_a_folder_creation_keeps_what_it_holds) {
    const std::string root = kestro_test::make_temp_dir("nofuse");
    install_task(1, root, folder_node(100, "root"), nullptr);
    QList<SharedLocalEvent> list;
    for (const auto& [path, known] :
         std::vector<std::pair<std::string, std::int64_t>>{{root + "/B", 7}, {root + "/B/sub", 9}}) {
        SharedLocalEvent e(new LocalEventEntity(local_event(0, path)));
        e->knownRemoteId = known;
        list.append(e);
    }
    EventManager::instance()->fuseStartupMoves(list);
    EXPECT_EQ(list[0]->type, LocalElementCreated);
    EXPECT_FALSE(list[0]->done);
    EXPECT_FALSE(list[1]->done);
}

TEST_F(EventManagerLocal, queued_and_held_paths_are_shown_as_synchronising) {
    const auto recorder = install_state_recorder();
    EventManager* manager = EventManager::instance();
    manager->addLocalEvent(local_event(0, "/s/a", 1));
    manager->addHeldLocalEvent(local_event(2, "/t/b", 2));
    manager->markQueuedPathsSyncing();
    EXPECT_EQ(recorder->all(), (std::vector<std::string>{"1|/s/a|2", "2|/t/b|2"}));
}

TEST_F(EventManagerLocal, held_events_are_dropped_per_task) {
    EventManager* manager = EventManager::instance();
    manager->addHeldLocalEvent(local_event(0, "/s/a", 1));
    manager->holdLocalEvent(SharedLocalEvent(new LocalEventEntity(local_event(0, "/t/b", 2))));
    manager->addHeldLocalEvent(local_event(0, "/s/c", 1));
    manager->dropHeldLocalEvents(1);
    ASSERT_EQ(manager->heldLocalEventsCopy().size(), 1);
    EXPECT_EQ(manager->heldLocalEventsCopy().front()->path, "/t/b");
}

TEST_F(EventManagerLocal, a_file_the_client_deletes_is_listed_before_it_goes) {
    const std::string path = kestro_test::make_temp_dir("del") + "/x.txt";
    kestro_test::write_file(path, "x");
    EventManager::instance()->deleteLocalFile(QString::fromStdString(path));
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(EventManager::instance()->clientDeletedFilesCopy().contains(QString::fromStdString(path)));
}
