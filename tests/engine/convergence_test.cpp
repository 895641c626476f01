// The running engine against the emulator, in situations where a change could be given up for
// good: a folder that arrives with its content, a platform hidden behind a captive portal. After
// a while, both sides hold the same files.

#include "notices_seen.h"
#include "startup_support.h"

#include "engine/folder_tree_registry.h"
#include "engine/held_uploads.h"
#include "engine/user_notices.h"
#include "platform/file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <regex>

namespace enginetest {
namespace {

class Convergence : public StartupTest {
protected:
    void TearDown() override {
        seam<user_notices>::clear();
        StartupTest::TearDown();
        EventManager::setRetryPauses(std::chrono::milliseconds(250), std::chrono::milliseconds(30'000));
    }

    // A folder tree made elsewhere on this machine: `folders` subfolders with `files` files each,
    // and `files` files at its top.
    std::string make_outside_tree(const std::string& name, int folders, int files) {
        const std::string outside = kestro_test::make_temp_dir("outside") + "/" + name;
        for (int f = -1; f < folders; ++f) {
            const std::string folder = f < 0 ? outside : outside + "/sub" + std::to_string(f);
            EXPECT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
            for (int i = 0; i < files; ++i)
                kestro_test::write_file(folder + "/file" + std::to_string(i) + ".txt",
                                        folder.substr(outside.size()) + " file " + std::to_string(i));
        }
        return outside;
    }

    // Every request the platform (or what stands in for it) received meanwhile.
    std::size_t requests_meanwhile() { return api_test::requests(*emulator).size(); }

    // The names of the files below the task's folder with that content, besides the given one.
    std::vector<std::string> copies_holding(const std::string& content, const std::string& besides) {
        std::vector<std::string> names;
        for (const auto& [name, md5] : local_state())
            if (md5 == md5_text(content) && name != besides) names.push_back(name);
        return names;
    }

    // Whether a request of that method to a target starting so reached the platform.
    bool asked(const std::string& method, const std::string& prefix) {
        for (const auto& request : api_test::requests(*emulator))
            if (request.method == method && request.target.rfind(prefix, 0) == 0) return true;
        return false;
    }

    // Pumps the engine and asks the platform every 200 ms whether the condition holds.
    bool platform_shows(const std::function<bool()>& condition, int max_ms) {
        auto next_look = std::chrono::steady_clock::now();
        return api_test::pump_while_not(
            [&] {
                if (std::chrono::steady_clock::now() < next_look) return false;
                next_look = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                return condition();
            },
            max_ms);
    }
};

// A folder moved in from elsewhere arrives with all of its content at once; every entry reaches
// the platform, whichever order the reports of the folder and its entries come in.
TEST_P(Convergence, a_folder_moved_in_with_its_content_reaches_the_platform_whole) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    const std::string outside = make_outside_tree("album", 3, 16);
    ASSERT_TRUE(QDir().rename(QString::fromStdString(outside), QString::fromStdString(task_root + "/album")));
    ASSERT_TRUE(settle());

    const auto local = local_state();
    ASSERT_EQ(local.size(), 3u + 4u * 16u + 1u);
    EXPECT_EQ(remote_state(), local);
}

// Behind a captive portal (a page that is not the platform's answers every request), the client
// asks again less and less often instead of hammering it; a file saved meanwhile waits instead of
// spending its attempts, and reaches the platform soon after the portal is gone.
TEST_P(Convergence, behind_a_captive_portal_the_client_backs_off_and_catches_up_after) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    api_test::clear_requests(*emulator);
    api_test::add_fault(*emulator, R"({"html":true,"version_header":null})");
    local_file("saved-behind-portal.txt", "written while the platform was out of reach");
    const auto portal_for = std::chrono::seconds(20);
    const auto portal_end = std::chrono::steady_clock::now() + portal_for;
    api_test::pump_while_not([&] { return std::chrono::steady_clock::now() > portal_end; },
                             static_cast<int>(std::chrono::milliseconds(portal_for).count()) + 1000);
    // Each caller that keeps asking doubles its pause from 1 s: in 20 s that is at most five
    // requests each (the listener, the upload waiting for the platform, a reconnection).
    const std::size_t behind_portal = requests_meanwhile();
    EXPECT_LE(behind_portal, 15u);

    api_test::clear_faults(*emulator);
    const auto portal_gone = std::chrono::steady_clock::now();
    const bool arrived =
        platform_shows([&] { return remote_state().count("saved-behind-portal.txt") != 0; }, 60000);
    EXPECT_TRUE(arrived) << "the file never reached the platform";
    EXPECT_LT(std::chrono::steady_clock::now() - portal_gone, std::chrono::seconds(60));
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state(), local_state());
    EXPECT_EQ(remote_state().at("saved-behind-portal.txt"), md5_text("written while the platform was out of reach"));
}

// A local folder rename the platform refuses until the event's attempts ran out is not dropped
// for good: the task's cached tree is compared with the disk again a while later, and the rename
// reaches the platform once it accepts it.
TEST_P(Convergence, a_rename_refused_until_its_attempts_ran_out_reaches_the_platform_later) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    EventManager::instance()->setCatchUpPauses(std::chrono::milliseconds(300), std::chrono::seconds(2));
    // The attempts follow each other quickly here: what counts is what follows their end.
    EventManager::setRetryPauses(std::chrono::milliseconds(20), std::chrono::milliseconds(200));
    local_file("box/inside.txt", "inside");
    ASSERT_TRUE(settle());
    const std::int64_t box = folder_tree_registry::instance()->id_by_path(task_id, task_root + "/box", false, true,
                                                                          local_tree_index);
    ASSERT_NE(box, 0);

    const std::string renames = "/api/folder/" + std::to_string(box);
    api_test::add_fault(*emulator, R"({"method":"PUT","path":")" + renames + R"(","status":500})");
    const auto refusals = [&] {
        std::size_t n = 0;
        for (const auto& request : api_test::requests(*emulator))
            if (request.method == "PUT" && request.target == renames) ++n;
        return n;
    };
    ASSERT_TRUE(QDir().rename(QString::fromStdString(task_root + "/box"), QString::fromStdString(task_root + "/renamed")));
    ASSERT_TRUE(platform_shows([&] { return refusals() >= 10; }, 60000));
    // Given up, and left to the catch-up; waiting for the engine to be idle instead could outlast
    // the platform's own event of the folder's file, whose wait for its parent then runs out.
    const std::string given_up = "seront rattrapes par une comparaison du cache";
    ASSERT_TRUE(platform_shows([&] { return engine_log().text().find(given_up) != std::string::npos; }, 60000));
    api_test::clear_faults(*emulator);

    EXPECT_TRUE(platform_shows(
        [&] {
            const auto remote = remote_state();
            return remote.count("renamed/") != 0 && remote.count("box/") == 0;
        },
        30000));
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state(), local_state());
    EXPECT_EQ(folder_tree_registry::instance()->id_by_path(task_id, task_root + "/renamed", false, true,
                                                           local_tree_index),
              box);
}

// A local change the platform refuses for a while is tried again after pauses that grow, never
// ten times within a second, and reaches the platform at a later attempt once the platform takes
// it: a folder's rename, a file's upload.
TEST_P(Convergence, a_change_refused_for_a_while_is_tried_again_after_growing_pauses) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    local_file("box/inside.txt", "inside");
    local_file("note.txt", "first");
    ASSERT_TRUE(settle());
    const std::int64_t box = folder_tree_registry::instance()->id_by_path(task_id, task_root + "/box", false,
                                                                          true, local_tree_index);
    ASSERT_NE(box, 0);
    const struct {
        const char* name;
        std::string refused;  // the target of the refused requests, a regular expression
        std::function<void()> change;
        std::function<bool(const std::map<std::string, std::string>&)> landed;
    } rows[] = {
        {"a folder's rename", "/api/folder/" + std::to_string(box),
         [&] {
             ASSERT_TRUE(QDir().rename(QString::fromStdString(task_root + "/box"),
                                       QString::fromStdString(task_root + "/renamed")));
         },
         [](const std::map<std::string, std::string>& remote) {
             return remote.count("renamed/") != 0 && remote.count("box/") == 0;
         }},
        {"a file's upload", "/api/(sync/upload/.*|file/[0-9]+/upload)",
         [&] { local_file("note.txt", "second"); },
         [](const std::map<std::string, std::string>& remote) {
             return remote.count("note.txt") != 0 && remote.at("note.txt") == md5_text("second");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        api_test::clear_requests(*emulator);
        api_test::add_fault(*emulator, R"({"method":"PUT","path":")" + row.refused + R"(","status":400})");
        const std::regex refused(row.refused);
        const auto refusals = [&] {
            std::size_t n = 0;
            for (const auto& request : api_test::requests(*emulator))
                if (request.method == "PUT" && std::regex_match(request.target, refused)) ++n;
            return n;
        };
        row.change();
        ASSERT_TRUE(platform_shows([&] { return refusals() >= 1; }, 30000));
        const auto second_after = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        api_test::pump_while_not([&] { return std::chrono::steady_clock::now() > second_after; }, 2000);
        EXPECT_LE(refusals(), 3u) << "attempts within the second after the first";
        api_test::clear_faults(*emulator);
        EXPECT_TRUE(platform_shows([&] { return row.landed(remote_state()); }, 20000));
        ASSERT_TRUE(settle());
    }
    EXPECT_EQ(remote_state(), local_state());
}

// A copy of a synced folder that takes its attributes along carries the original's marker; when
// the original is removed before the copy's creation is handled, the copy is still made on the
// platform, not taken for the original moved there.
TEST_P(Convergence, a_copy_of_a_synced_folder_whose_original_is_removed_reaches_the_platform) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    EventManager::instance()->setCatchUpPauses(std::chrono::milliseconds(300), std::chrono::seconds(2));
    local_file("dir4/doc 3.bin", "copied, then the original removed");
    // Judged alone, the removal of the task's every file would wait for the user's word.
    local_file("stays.txt", "another file of the task");
    ASSERT_TRUE(settle());

    QProcess copy;
    copy.start("cp", {"-a", QString::fromStdString(task_root + "/dir4"),
                      QString::fromStdString(task_root + "/dir1")});
    ASSERT_TRUE(copy.waitForFinished(30000));
    ASSERT_EQ(copy.exitCode(), 0) << copy.readAllStandardError().toStdString();
    ASSERT_TRUE(QDir(QString::fromStdString(task_root + "/dir4")).removeRecursively());
    EXPECT_TRUE(platform_shows([&] { return remote_state().count("dir1/doc 3.bin") != 0; }, 30000));
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state(), local_state());
}

// A file that could not be read until its attempts ran out is sent as soon as its mode is set
// right, not at the catch-up of given-up changes (made a long way off here).
TEST_P(Convergence, an_unreadable_file_is_sent_once_its_mode_is_set_right) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    EventManager::instance()->setCatchUpPauses(std::chrono::minutes(10), std::chrono::minutes(30));
    ASSERT_TRUE(settle());

    const std::string path = task_root + "/locked.txt";
    // Root reads whatever the mode says: the refusal to open the file stands in for mode 000.
    plat::file_faults::inject(path, plat::file_faults::operation::open, plat::file_error::access_denied);
    local_file("locked.txt", "kept from everyone for a while");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const std::string given_up = "Des changements abandonnes apres leurs tentatives seront rattrapes";
    ASSERT_TRUE(platform_shows([&] { return engine_log().text().find(given_up) != std::string::npos; }, 90000));
    ASSERT_TRUE(settle());
    ASSERT_EQ(remote_state().count("locked.txt"), 0u);

    plat::file_faults::clear();
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(platform_shows([&] { return remote_state().count("locked.txt") != 0; }, 10000))
        << "the file did not reach the platform within 10 s of its mode being set right";
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state(), local_state());
    EXPECT_EQ(remote_state(),
              (std::map<std::string, std::string>{{"locked.txt", md5_text("kept from everyone for a while")}}));
}

// The platform answers the first read of its event stream with a server error while the client
// starting up asks what it missed: a folder made on the platform meanwhile, and the file put in
// it, still come down. So they do when the client had already stored their numbers, still to be
// handled, and a later one handled, before it was stopped (killed in the middle of its work).
TEST_P(Convergence, what_the_client_missed_while_off_comes_down_although_the_first_read_of_the_stream_failed) {
    struct row {
        const char* name;
        bool numbers_stored;
    };
    const row rows[] = {{"dir1", false}, {"dir2", true}};
    add_task(TwoWays);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(start_engine());
        ASSERT_TRUE(settle());
        stop_engine();

        const std::int64_t before = static_cast<std::int64_t>(client.get_latest_event());
        const std::int64_t made_there = make_folder(top, r.name);
        ASSERT_NE(made_there, 0);
        ASSERT_NE(remote_file("put there.txt", "put in the folder while the client was off", made_there), 0);
        const std::int64_t latest = static_cast<std::int64_t>(client.get_latest_event());
        ASSERT_GT(latest, before);
        if (r.numbers_stored) {
            for (std::int64_t id = before + 1; id <= latest; ++id) {
                RemoteEventEntity number;
                number.eventId = id;
                number.taskId = task_id;
                ASSERT_TRUE(databasemanager::instance()->addEventNumber(number, true));
            }
            // Handled out of order, as a batch hands its events to several threads.
            RemoteEventEntity handled;
            handled.eventId = latest + 1;
            handled.taskId = task_id;
            handled.setDone(true);
            ASSERT_TRUE(databasemanager::instance()->addEventNumber(handled, true));
        }
        api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/sync/event/.*","status":500,"times":1})");
        ASSERT_TRUE(start_engine());
        // The listener reads again only after its back-off, which can outlast settle()'s quiet second.
        const QString brought = QString::fromStdString(task_root + "/" + r.name + "/put there.txt");
        EXPECT_TRUE(api_test::pump_while_not([&] { return QFileInfo::exists(brought); }, 60000));
        ASSERT_TRUE(settle());
        stop_engine();

        const auto local = local_state();
        EXPECT_EQ(local.count(std::string(r.name) + "/put there.txt"), 1u);
        EXPECT_EQ(local, remote_state());
    }
}

// The platform fails the listing of the task's folder while the client starting up prepares the
// task: the listing is asked again, and the folder comes down, instead of the client staying
// stopped until it is started again.
TEST_P(Convergence, a_task_whose_first_listing_failed_is_prepared_all_the_same) {
    ASSERT_NE(remote_file("there.txt", "on the platform before the task", top), 0);
    add_task(TwoWays);
    api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/folder/)" + std::to_string(top) +
                                       R"(","status":500,"times":2})");
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(local_state().count("there.txt"), 1u);
}

// A file changed on the platform in a folder that this device renames while the download is under
// way cannot land at the folder's old place: it waits for the rename and lands at the new place,
// rather than spending its attempts before the rename is reported. (A catch-up of given-up
// changes, set after the rename is handled, finds the disk and the trees alike and brings nothing.)
TEST_P(Convergence, a_download_into_a_folder_renamed_meanwhile_lands_at_its_new_place) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    EventManager::instance()->setCatchUpPauses(std::chrono::seconds(5), std::chrono::seconds(10));
    local_file("box/inside.txt", "inside");
    ASSERT_TRUE(settle());
    const std::int64_t box = folder_tree_registry::instance()->id_by_path(task_id, task_root + "/box", false, true,
                                                                          local_tree_index);
    ASSERT_NE(box, 0);

    api_test::clear_requests(*emulator);
    api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/file/[0-9]+/download","stall":1,"times":1})");
    ASSERT_NE(remote_file("inside.txt", "changed on the platform meanwhile", box), 0);
    const auto download_asked = [&] {
        for (const auto& request : api_test::requests(*emulator))
            if (request.method == "GET" && request.target.find("/download") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(platform_shows(download_asked, 30000));
    ASSERT_TRUE(QDir().rename(QString::fromStdString(task_root + "/box"), QString::fromStdString(task_root + "/renamed")));
    ASSERT_TRUE(settle());

    const std::string changed = md5_text("changed on the platform meanwhile");
    const bool arrived = platform_shows([&] { return local_state()["renamed/inside.txt"] == changed; }, 30000);
    EXPECT_TRUE(arrived) << "the platform's change never reached the renamed folder";
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state(), local_state());
    // Nothing was edited here: no conflict copy, nothing left at the old place.
    EXPECT_EQ(local_state(), (std::map<std::string, std::string>{{"renamed/", ""}, {"renamed/inside.txt", changed}}));
}

// A file saved here in a folder that is renamed a moment later: by the time its change is handled
// the file is no longer at the path the watcher reported, and the folder's rename carries only what
// the trees knew. The saved content still reaches the platform, at the folder's new place.
TEST_P(Convergence, a_file_saved_just_before_its_folder_is_renamed_reaches_the_platform) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    EventManager::instance()->setCatchUpPauses(std::chrono::milliseconds(300), std::chrono::seconds(2));
    // The attempts follow each other quickly here: what counts is what follows their end.
    EventManager::setRetryPauses(std::chrono::milliseconds(20), std::chrono::milliseconds(200));
    local_file("box/inside.txt", "inside");
    ASSERT_TRUE(settle());

    local_file("box/inside.txt", "inside, saved again just before the rename");
    // 1.5 s of the engine's work: the watcher reports the save on its own, before the rename.
    api_test::pump_while_not([] { return false; }, 1500);
    ASSERT_TRUE(QDir().rename(QString::fromStdString(task_root + "/box"), QString::fromStdString(task_root + "/renamed")));
    ASSERT_TRUE(settle());

    const std::string saved = md5_text("inside, saved again just before the rename");
    EXPECT_TRUE(platform_shows([&] { return remote_state()["renamed/inside.txt"] == saved; }, 30000))
        << "the saved content never reached the platform";
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state(), local_state());
    EXPECT_EQ(local_state(), (std::map<std::string, std::string>{{"renamed/", ""}, {"renamed/inside.txt", saved}}));
}

// A folder deleted here while another device writes into it and the platform moves a folder out
// of it: the deletion is not sent (the written folder comes back), and the moved-out folder, which
// the platform still holds at its new place, comes down there too instead of staying missing here.
TEST_P(Convergence, a_folder_moved_out_of_a_folder_deleted_here_comes_down_at_its_new_place) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    local_file("dir3/hello.txt", "hello");
    local_file("dir3/dir4/kept.txt", "in the folder moved out");
    // Not all of the task's files go: no mass deletion to hold.
    local_file("other.txt", "stays");
    ASSERT_TRUE(settle());
    folder_tree_registry* registry = folder_tree_registry::instance();
    const std::int64_t dir3 = registry->id_by_path(task_id, task_root + "/dir3", false, true, local_tree_index);
    const std::int64_t dir4 = registry->id_by_path(task_id, task_root + "/dir3/dir4", false, true, local_tree_index);
    ASSERT_NE(dir3, 0);
    ASSERT_NE(dir4, 0);

    ASSERT_TRUE(QDir(QString::fromStdString(task_root + "/dir3")).removeRecursively());
    ASSERT_NE(remote_file("hello.txt", "written into dir3 by another device", dir3), 0);
    ASSERT_EQ(client.move_folder(dir4, top).second, API_OK);
    ASSERT_TRUE(settle());

    const bool arrived = platform_shows([&] { return local_state().count("dir4/kept.txt") != 0; }, 30000);
    EXPECT_TRUE(arrived) << "the folder moved out never came down at its new place";
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state(), local_state());
    EXPECT_EQ(local_state(), (std::map<std::string, std::string>{
                                 {"dir3/", ""},
                                 {"dir3/hello.txt", md5_text("written into dir3 by another device")},
                                 {"dir4/", ""},
                                 {"dir4/kept.txt", md5_text("in the folder moved out")},
                                 {"other.txt", md5_text("stays")}}));
}

// Two writers send an edit of one file at the same moment, and this device's lands last: the
// other writer's edits, which the platform now keeps only among the file's versions, come down
// beside the file under conflict names and go up as files of their own, and the user is told.
// The other writer may have sent more than one edit meanwhile, or emptied the file: none of
// them is left hidden.
TEST_P(Convergence, edits_landing_under_this_devices_upload_are_kept_beside_the_file) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    const auto notices = std::make_shared<notices_seen>();
    seam<user_notices>::install(notices);
    const std::vector<std::vector<std::string>> cases{{"edited elsewhere at the same moment"},
                                                      {"edited elsewhere once", "and edited elsewhere again"},
                                                      {""}};
    std::string here = "first";
    local_file("notes.txt", here);
    ASSERT_TRUE(settle());
    for (const auto& elsewhere : cases) {
        SCOPED_TRACE("edits elsewhere: \"" + elsewhere.back() + "\" and " + std::to_string(elsewhere.size() - 1) + " before");
        const std::size_t files_before = local_state().size();
        const std::size_t notices_before = notices->seen().size();
        api_test::clear_requests(*emulator);
        // The platform holds this device's upload while the other writer's land.
        api_test::add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","stall":3,"times":1})");
        here += " edited here";
        local_file("notes.txt", here);
        ASSERT_TRUE(platform_shows([&] { return asked("PUT", "/api/sync/upload/"); }, 30000));
        for (const std::string& edit : elsewhere) ASSERT_NE(remote_file("notes.txt", edit, top), 0);
        ASSERT_TRUE(settle());

        const bool kept = platform_shows(
            [&] {
                for (const std::string& edit : elsewhere)
                    if (copies_holding(edit, "notes.txt").size() != 1) return false;
                return true;
            },
            30000);
        EXPECT_TRUE(kept) << "the other writer's edits are not beside the file";
        ASSERT_TRUE(settle());
        const auto local = local_state();
        EXPECT_EQ(local.at("notes.txt"), md5_text(here));
        ASSERT_EQ(local.size(), files_before + elsewhere.size());
        EXPECT_EQ(remote_state(), local);
        const std::vector<std::string> seen = notices->seen();
        ASSERT_EQ(seen.size(), notices_before + elsewhere.size());
        for (const std::string& edit : elsewhere) {
            const std::vector<std::string> copies = copies_holding(edit, "notes.txt");
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(copies[0].rfind("notes " + translations::instance()->tr("TL_CONFLICT") + " ", 0), 0u)
                << copies[0];
            EXPECT_TRUE(std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(notices_before), seen.end(),
                                    [&](const std::string& notice) { return notice.find(copies[0]) != std::string::npos; }))
                << copies[0];
        }
    }
}

// Another writer sends more edits under this device's upload than conflict names can take: only
// as many come down as can be kept beside the file (the newest), each downloaded once; the
// others stay in the version history, and the user is told so once.
TEST_P(Convergence, no_more_buried_edits_are_downloaded_than_can_be_kept) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    const auto notices = std::make_shared<notices_seen>();
    seam<user_notices>::install(notices);
    local_file("notes.txt", "first");
    ASSERT_TRUE(settle());
    const std::int64_t id =
        folder_tree_registry::instance()->id_by_path(task_id, task_root + "/notes.txt", true, false, local_tree_index);
    ASSERT_NE(id, 0);
    api_test::clear_requests(*emulator);
    api_test::add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","stall":5,"times":1})");
    local_file("notes.txt", "edited here");
    ASSERT_TRUE(platform_shows([&] { return asked("PUT", "/api/sync/upload/"); }, 30000));
    constexpr int edits = 14;
    constexpr int kept = 10;
    for (int i = 0; i < edits; ++i) ASSERT_NE(remote_file("notes.txt", "edited elsewhere " + std::to_string(i), top), 0);
    ASSERT_TRUE(settle());
    const auto copies = [&] {
        std::vector<std::string> found;
        for (int i = 0; i < edits; ++i)
            for (const std::string& copy : copies_holding("edited elsewhere " + std::to_string(i), "notes.txt"))
                found.push_back(copy);
        return found;
    };
    EXPECT_TRUE(platform_shows([&] { return copies().size() >= static_cast<std::size_t>(kept); }, 30000));
    ASSERT_TRUE(settle());

    std::size_t version_downloads = 0;
    const std::string own_download = "/api/file/" + std::to_string(id) + "/download";
    for (const auto& request : api_test::requests(*emulator))
        if (request.method == "GET" && request.target.rfind("/api/file/", 0) == 0 &&
            request.target.find("/download") != std::string::npos && request.target.rfind(own_download, 0) != 0)
            ++version_downloads;
    EXPECT_EQ(version_downloads, static_cast<std::size_t>(kept));
    EXPECT_EQ(copies().size(), static_cast<std::size_t>(kept));
    for (int i = edits - kept; i < edits; ++i)
        EXPECT_EQ(copies_holding("edited elsewhere " + std::to_string(i), "notes.txt").size(), 1u) << "edit " << i;
    const std::string in_history = translations::instance()->tr("TL_GUI_CONFLICT_VERSION_IN_HISTORY", "notes.txt");
    const std::vector<std::string> seen = notices->seen();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [&](const std::string& notice) { return notice.find(in_history) != std::string::npos; }),
              1)
        << "the edits left in the version history";
    EXPECT_EQ(local_state().at("notes.txt"), md5_text("edited here"));
    EXPECT_EQ(remote_state(), local_state());
}

// The platform fails the look at the versions after an upload: the look is made again at once
// a few times, then by the program's checks of held uploads, and the other writer's edit that
// landed under this device's still comes down beside it.
TEST_P(Convergence, an_edit_landing_under_this_devices_upload_is_kept_although_the_versions_read_failed) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    local_file("notes.txt", "first");
    ASSERT_TRUE(settle());
    const std::int64_t id =
        folder_tree_registry::instance()->id_by_path(task_id, task_root + "/notes.txt", true, false, local_tree_index);
    ASSERT_NE(id, 0);
    const std::string versions = "/api/file/" + std::to_string(id) + "/versions";
    int round = 0;
    for (const int failures : {2, 6}) {
        SCOPED_TRACE(std::to_string(failures) + " failed reads");
        ++round;
        api_test::clear_requests(*emulator);
        api_test::add_fault(*emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","stall":3,"times":1})");
        api_test::add_fault(*emulator, R"({"method":"GET","path":")" + versions + R"(","status":500,"times":)" +
                                           std::to_string(failures) + "}");
        const std::string here = "edited here " + std::to_string(round);
        const std::string elsewhere = "edited elsewhere " + std::to_string(round);
        local_file("notes.txt", here);
        ASSERT_TRUE(platform_shows([&] { return asked("PUT", "/api/sync/upload/"); }, 30000));
        ASSERT_NE(remote_file("notes.txt", elsewhere, top), 0);

        apifunctions api = apimanager::instance()->get_api();
        const bool kept = platform_shows(
            [&] {
                // What the program's scheduler runs every second.
                if (held_uploads::instance().has_records()) held_uploads::instance().check(api);
                return copies_holding(elsewhere, "notes.txt").size() == 1;
            },
            40000);
        EXPECT_TRUE(kept) << "the other writer's edit is kept only in the version history";
        ASSERT_TRUE(settle());
        const auto local = local_state();
        EXPECT_EQ(local.at("notes.txt"), md5_text(here));
        EXPECT_EQ(local.size(), 1u + static_cast<std::size_t>(round));
        EXPECT_EQ(remote_state(), local);
        EXPECT_FALSE(held_uploads::instance().has_records());
    }
}

// An upload that lands on top of this device's, as the held upload of an ended process does once
// the restarted one sent the newer content: the file takes the platform's newest version, and
// this device's content, which the platform keeps only among the versions, stays beside it.
TEST_P(Convergence, a_version_landing_on_top_of_this_devices_upload_leaves_this_content_beside_the_file) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    const auto notices = std::make_shared<notices_seen>();
    seam<user_notices>::install(notices);
    local_file("notes.txt", "first");
    ASSERT_TRUE(settle());
    const std::int64_t id =
        folder_tree_registry::instance()->id_by_path(task_id, task_root + "/notes.txt", true, false, local_tree_index);
    ASSERT_NE(id, 0);

    api_test::clear_requests(*emulator);
    // The other upload lands between this device's upload and its look at the versions.
    const std::string versions = "/api/file/" + std::to_string(id) + "/versions";
    api_test::add_fault(*emulator, R"({"method":"GET","path":")" + versions + R"(","stall":3,"times":1})");
    local_file("notes.txt", "the newer content");
    const bool looked = platform_shows([&] { return asked("GET", versions); }, 30000);
    ASSERT_NE(remote_file("notes.txt", "held and landed last", top), 0);
    ASSERT_TRUE(settle());

    ASSERT_TRUE(looked) << "the versions were never read after the upload";
    const bool kept =
        platform_shows([&] { return copies_holding("the newer content", "notes.txt").size() == 1; }, 30000);
    EXPECT_TRUE(kept) << "this device's content is not beside the file";
    ASSERT_TRUE(settle());
    const auto local = local_state();
    EXPECT_EQ(local.at("notes.txt"), md5_text("held and landed last"));
    EXPECT_EQ(local.size(), 2u);
    EXPECT_EQ(remote_state(), local);
    EXPECT_EQ(notices->seen().size(), 1u);
}

// A plain edit, and an edit of a file new to the platform, bring nothing beside the file: one
// look at the versions for the edit, none for the new file.
TEST_P(Convergence, uploads_without_a_buried_version_leave_the_folder_as_it_is) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    const auto notices = std::make_shared<notices_seen>();
    seam<user_notices>::install(notices);
    local_file("notes.txt", "first");
    ASSERT_TRUE(settle());
    for (const auto& request : api_test::requests(*emulator))
        EXPECT_EQ(request.target.find("/versions"), std::string::npos) << "a new file's versions were read";
    api_test::clear_requests(*emulator);
    local_file("notes.txt", "second");
    ASSERT_TRUE(settle());
    local_file("notes.txt", "third");
    ASSERT_TRUE(settle());

    std::size_t looks = 0;
    for (const auto& request : api_test::requests(*emulator))
        if (request.method == "GET" && request.target.find("/versions") != std::string::npos) ++looks;
    EXPECT_EQ(looks, 2u);
    EXPECT_EQ(local_state(), (std::map<std::string, std::string>{{"notes.txt", md5_text("third")}}));
    EXPECT_EQ(remote_state(), local_state());
    EXPECT_TRUE(notices->seen().empty());
}

INSTANTIATE_TEST_SUITE_P(Emulator, Convergence, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
