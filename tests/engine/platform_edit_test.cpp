// A file changed on the platform (new content, new name or new folder) as the remote handler
// carries it to the disk: the client's own changes it announces are exactly the ones the disk
// will report, so that none is left to swallow the user's next change of the file.

#include "api/model/remote_event_types.h"
#include "core/digests.h"
#include "core/thread_handoff.h"
#include "engine/eventmanager.h"
#include "engine/eventworker.h"
#include "engine/local_event_process_thread.h"
#include "engine/remote_event_process_thread.h"
#include "engine/sync_state_flags.h"
#include "engine/transfer_test_support.h"

#include <QFile>

namespace enginetest {
namespace {

class PlatformEdit : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        auto task = std::make_unique<TaskInfo>();
        task->task_id = 1;
        task->local_path = root_path;
        task->remote_root_id = root;
        TaskManager::instance()->addTask(std::move(task));
        file = remote_file("notes.txt", "the same on both sides");
        ASSERT_TRUE(run_download(download_event(*file)));
        // No watcher runs here to take the download's own announcement.
        for (const LocalEventEntity& own : EventManager::instance()->ignoredLocalChangesCopy())
            EventManager::instance()->removeIgnoredLocalChange(own);
    }

    bool handle_edit() {
        EventWorker worker{1};
        return worker.remoteFileModified(download_event(*file, 4));
    }

    // A folder below the root, on disk and in both trees; its id.
    std::int64_t folder_of_both_trees(const std::string& name) {
        apifunctions api = apimanager::instance()->get_api();
        const std::string path = root_path + "/" + name;
        EXPECT_TRUE(QDir().mkpath(QString::fromStdString(path)));
        const std::int64_t id = registry().ensure_remote_folders(1, path, &api).folder_id;
        EXPECT_NE(id, 0);
        EXPECT_TRUE(registry().ensure_local_folders(1, path, 0));
        return id;
    }

    std::unique_ptr<FileInfo> file;
};

TEST_P(PlatformEdit, AnEditThatLeavesTheFileInPlaceAnnouncesNothing) {
    // The echo of this device's own upload, or new content still to come down.
    ASSERT_TRUE(handle_edit());
    EXPECT_TRUE(own_changes(LocalElementCreated).empty());
    EXPECT_TRUE(own_changes(LocalElementDeleted).empty());
    EXPECT_EQ(kestro_test::read_file(root_path + "/notes.txt"), "the same on both sides");

    // So the user's next edit of the file is taken as theirs.
    LocalEventEntity edit;
    edit.setTaskId(1);
    edit.setType(LocalElementCreated);
    edit.setPath(root_path + "/notes.txt");
    EXPECT_FALSE(EventManager::instance()->matchIgnoredLocalChange(SharedLocalEvent(new LocalEventEntity(edit))));
}

TEST_P(PlatformEdit, ARenameOnThePlatformAnnouncesBothEndsOfTheMove) {
    ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file->id), R"({"name":"renamed.txt"})")
                  .status,
              200);
    ASSERT_TRUE(handle_edit());
    EXPECT_EQ(kestro_test::read_file(root_path + "/renamed.txt"), "the same on both sides");
    EXPECT_EQ(own_changes(LocalElementDeleted), (std::vector<std::string>{root_path + "/notes.txt"}));
    EXPECT_EQ(own_changes(LocalElementCreated), (std::vector<std::string>{root_path + "/renamed.txt"}));
}

// Connections dropped without an answer pass as server errors do.
TEST_P(PlatformEdit, ARenameGoesThroughAPassingServerErrorAndWaitsOutALastingOne) {
    struct row {
        const char* name;
        int failures;  // failed answers to the file's look-up before it answers
        bool moved;
        const char* failure = R"("status":502)";
    };
    const row rows[] = {{"first.txt", 1, true},
                        {"second.txt", 2, true},
                        {"third.txt", 10, false},
                        {"fourth.txt", 2, true, R"("close":true)"}};
    std::string place = root_path + "/notes.txt";
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file->id),
                                    std::string(R"({"name":")") + r.name + "\"}")
                      .status,
                  200);
        emulator->control("DELETE", "faults");
        ASSERT_EQ(emulator
                      ->control("POST", "faults",
                                R"({"method":"GET","path":"/api/file/)" + std::to_string(file->id) + R"(",)" +
                                    r.failure + R"(,"times":)" + std::to_string(r.failures) + "}")
                      .status,
                  201);
        EXPECT_EQ(handle_edit(), r.moved);
        emulator->control("DELETE", "faults");
        if (r.moved) place = root_path + "/" + r.name;
        EXPECT_EQ(kestro_test::read_file(place), "the same on both sides");
        EXPECT_EQ(registry().file_local_path(1, file->id, true), place);
        // A move that did not happen leaves no announcement behind to swallow a later change.
        if (!r.moved) {
            EXPECT_TRUE(own_changes(LocalElementDeleted).empty());
            EXPECT_TRUE(own_changes(LocalElementCreated).empty());
        }
        for (const LocalEventEntity& own : EventManager::instance()->ignoredLocalChangesCopy())
            EventManager::instance()->removeIgnoredLocalChange(own);
    }
}

// A folder renamed on the platform whose look-ups meet passing server errors or dropped
// connections lands at the handler's attempt, as a file's rename does.
TEST_P(PlatformEdit, AFolderRenameGoesThroughPassingFailuresOfItsLookUps) {
    const std::int64_t folder = folder_of_both_trees("box");
    std::string name = "box";
    for (const char* failure : {R"("status":502)", R"("close":true)"}) {
        SCOPED_TRACE(failure);
        const std::string renamed = name + "-renamed";
        ASSERT_EQ(emulator
                      ->as_user("alice", "PUT", "/api/folder/" + std::to_string(folder),
                                R"({"name":")" + renamed + R"("})")
                      .status,
                  200);
        // The handler's own look-up first, then the move's, which fails twice more.
        ASSERT_EQ(emulator
                      ->control("POST", "faults",
                                R"({"method":"GET","path":"/api/folder/)" + std::to_string(folder) + R"(",)" +
                                    failure + R"(,"times":3})")
                      .status,
                  201);
        EventWorker worker{1};
        RemoteEventEntity event;
        event.eventId = 77;
        event.setType(remote_event_type::folder_modified);
        event.targetId = folder;
        event.parentId = root;
        event.taskId = 1;
        worker.processRemoteFolderChanged(SharedRemoteEvent(new RemoteEventEntity(event)));
        emulator->control("DELETE", "faults");
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(root_path + "/" + renamed)));
        EXPECT_EQ(registry().folder_local_path(1, folder), root_path + "/" + renamed);
        name = registry().folder_local_path(1, folder) == root_path + "/" + renamed ? renamed : name;
        for (const LocalEventEntity& own : EventManager::instance()->ignoredLocalChangesCopy())
            EventManager::instance()->removeIgnoredLocalChange(own);
    }
}

// Another device renames the file onto the name of a file made here and not sent yet: the rename
// lands, and the file made here keeps its content under a conflict name, queued for sending.
TEST_P(PlatformEdit, ARenameOntoAnUnsentLocalFileSetsThatFileAsideAndLands) {
    kestro_test::write_file(root_path + "/made here.txt", "written on this device");
    ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file->id), R"({"name":"made here.txt"})")
                  .status,
              200);
    ASSERT_TRUE(handle_edit());

    EXPECT_EQ(kestro_test::read_file(root_path + "/made here.txt"), "the same on both sides");
    EXPECT_EQ(registry().file_local_path(1, file->id, true), root_path + "/made here.txt");
    const QStringList others = QDir(QString::fromStdString(root_path))
                                   .entryList(QStringList{"made here *.txt"}, QDir::Files, QDir::Name);
    ASSERT_EQ(others.size(), 1);
    const std::string aside = root_path + "/" + others.front().toStdString();
    EXPECT_EQ(kestro_test::read_file(aside), "written on this device");
    bool queued = false;
    for (const SharedLocalEvent& waiting : EventManager::instance()->localEventQueueCopy())
        if (waiting->type == LocalElementCreated && waiting->path == aside) queued = true;
    EXPECT_TRUE(queued);
}

// A download conflict set the local file aside and took it out of the local tree; the platform's
// next change of the file finds it missing here. The file comes down under that event, whose
// number stays open until the download ends: a client stopped before fetches it again.
TEST_P(PlatformEdit, AFileMissingHereComesDownUnderTheEventThatFoundItMissing) {
    const int all = SyncS | SyncD | SyncF;
    enable_sync_bits(1, root, &all);
    const std::string place = root_path + "/notes.txt";
    ASSERT_TRUE(QFile::rename(QString::fromStdString(place), QString::fromStdString(root_path + "/notes aside.txt")));
    ASSERT_TRUE(registry().remove_by_path(1, place, leave_disk));
    ASSERT_EQ(registry().id_by_path(1, place, true, false, local_tree_index), 0);

    const auto event = download_event(*file, 4);
    event->eventId = 17;
    databasemanager::instance()->addEventNumber(*event, false);
    RemoteEventProcessThread thread;
    thread.addEvent(event);
    thread.start();
    thread_handoff::wait_for(thread);

    EXPECT_FALSE(databasemanager::instance()->getEventNumber(17).done);
    EXPECT_TRUE(EventManager::instance()->remoteEventQueueCopy().isEmpty());
    ASSERT_EQ(thread.downloadEvents().size(), 1);
    ASSERT_TRUE(run_download(thread.downloadEvents().front()));
    EXPECT_EQ(kestro_test::read_file(place), "the same on both sides");
    EXPECT_EQ(registry().id_by_path(1, place, true, false, local_tree_index), file->id);
}

// The file already left its old place here (the user moved or removed it) when the platform's
// rename comes: the rename does not fail for ever on the missing file; the trees follow the
// platform, nothing is announced for a disk that did not change, and the download that follows
// brings the file to its new name.
TEST_P(PlatformEdit, ARenameOfAFileGoneHereFollowsThePlatformAndBringsTheFileBack) {
    ASSERT_TRUE(QFile::remove(QString::fromStdString(root_path + "/notes.txt")));
    ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file->id), R"({"name":"renamed.txt"})")
                  .status,
              200);
    EventWorker worker{1};
    const auto event = download_event(*file, 4);
    ASSERT_TRUE(worker.remoteFileModified(event));
    EXPECT_EQ(registry().file_local_path(1, file->id, true), root_path + "/renamed.txt");
    EXPECT_EQ(registry().file_local_path(1, file->id, false), root_path + "/renamed.txt");
    EXPECT_TRUE(own_changes(LocalElementDeleted).empty());
    EXPECT_TRUE(own_changes(LocalElementCreated).empty());

    EXPECT_EQ(event->localPath(), root_path + "/renamed.txt");
    EXPECT_TRUE(run_download(event));
    EXPECT_EQ(kestro_test::read_file(root_path + "/renamed.txt"), "the same on both sides");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root_path + "/notes.txt")));
}

// Another device renamed the file and deleted it at once: its change finds the file gone from the
// platform. A file edited here stays, leaves the trees and goes back as a new file; the deletion it
// did not undergo is not left announced, where it would turn the user's next move of the file into
// a creation at the new name and leave the old name on the platform.
TEST_P(PlatformEdit, AChangeOfAFileGoneFromThePlatformDeletesItHereOnlyWhenNotEditedHere) {
    struct row {
        const char* name;
        bool edited_here;
    };
    const row rows[] = {{"edited.txt", true}, {"synced.txt", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = root_path + "/" + r.name;
        const auto gone = remote_file(r.name, "as synchronised");
        ASSERT_TRUE(run_download(download_event(*gone)));
        for (const LocalEventEntity& own : EventManager::instance()->ignoredLocalChangesCopy())
            EventManager::instance()->removeIgnoredLocalChange(own);
        if (r.edited_here) kestro_test::write_file(path, "as synchronised, then edited here");
        ASSERT_EQ(emulator->as_user("alice", "DELETE", "/api/file/" + std::to_string(gone->id)).status / 100, 2);

        EventWorker worker{1};
        worker.remoteFileModified(download_event(*gone, 4));

        EXPECT_FALSE(registry().has_file(1, gone->id, true));
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(path)), r.edited_here);
        // What the watcher will report of an unedited file is the client's own deletion.
        EXPECT_EQ(own_changes(LocalElementDeleted),
                  r.edited_here ? std::vector<std::string>{} : std::vector<std::string>{path});
        bool creation_queued = false;
        for (const SharedLocalEvent& waiting : EventManager::instance()->localEventQueueCopy())
            if (waiting->type == LocalElementCreated && waiting->path == path) creation_queued = true;
        EXPECT_EQ(creation_queued, r.edited_here);
        if (!r.edited_here) continue;

        const std::string moved_to = root_path + "/moved.txt";
        ASSERT_TRUE(QFile::rename(QString::fromStdString(path), QString::fromStdString(moved_to)));
        LocalEventEntity move;
        move.setTaskId(1);
        move.setType(LocalElementMoved);
        move.setPath(path);
        move.setSecondPath(moved_to);
        move.isFile = true;
        EventManager::instance()->addLocalEvent(move);
        bool move_queued = false;
        for (const SharedLocalEvent& waiting : EventManager::instance()->localEventQueueCopy())
            if (waiting->type == LocalElementMoved && waiting->path == path && waiting->secondPath == moved_to)
                move_queued = true;
        EXPECT_TRUE(move_queued);
    }
}

// The user moved the file away here before the platform's change of it is handled: the client
// carries nothing on disk, so it announces nothing, whatever the change (new content, a rename, the
// file gone from the platform). A file brought to the old name again later and moved by the user
// is then the user's move.
TEST_P(PlatformEdit, AChangeOfAFileTheUserMovedAwayHereAnnouncesNothing) {
    struct row {
        const char* name;
        const char* renamed_to;  // on the platform; null: keeps its name
        bool deleted;            // on the platform, after the change
    };
    const row rows[] = {
        {"new content.txt", nullptr, false},
        {"renamed.txt", "renamed there.txt", false},
        {"deleted.txt", "deleted there.txt", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = root_path + "/" + r.name;
        const auto changed = remote_file(r.name, "as synchronised");
        ASSERT_TRUE(run_download(download_event(*changed)));
        for (const LocalEventEntity& own : EventManager::instance()->ignoredLocalChangesCopy())
            EventManager::instance()->removeIgnoredLocalChange(own);
        const std::string moved_here = root_path + "/moved here " + r.name;
        ASSERT_TRUE(QFile::rename(QString::fromStdString(path), QString::fromStdString(moved_here)));
        const std::string id = std::to_string(changed->id);
        const auto changed_there =
            r.renamed_to
                ? emulator->as_user("alice", "PUT", "/api/file/" + id, std::string(R"({"name":")") + r.renamed_to + "\"}")
                : emulator->as_user("alice", "PUT", "/api/file/" + id + "/upload", "new content there");
        ASSERT_EQ(changed_there.status / 100, 2);
        if (r.deleted) {
            ASSERT_EQ(emulator->as_user("alice", "DELETE", "/api/file/" + id).status / 100, 2);
        }

        EventWorker worker{1};
        worker.remoteFileModified(download_event(*changed, 4));
        EXPECT_TRUE(own_changes(LocalElementDeleted).empty());
        EXPECT_TRUE(own_changes(LocalElementCreated).empty());

        kestro_test::write_file(path, "brought down again");
        const std::string user_moved_to = root_path + "/then moved " + r.name;
        ASSERT_TRUE(QFile::rename(QString::fromStdString(path), QString::fromStdString(user_moved_to)));
        LocalEventEntity move;
        move.setTaskId(1);
        move.setType(LocalElementMoved);
        move.setPath(path);
        move.setSecondPath(user_moved_to);
        move.isFile = true;
        EventManager::instance()->addLocalEvent(move);
        bool move_queued = false;
        for (const SharedLocalEvent& waiting : EventManager::instance()->localEventQueueCopy())
            if (waiting->type == LocalElementMoved && waiting->path == path && waiting->secondPath == user_moved_to)
                move_queued = true;
        EXPECT_TRUE(move_queued);
    }
}

// The user's edit of the file is still on its way from the watcher, under the old name, when the
// platform's rename or move carries the file to its new place: the edit goes up from there. A file
// left as synchronised sends nothing.
TEST_P(PlatformEdit, ARenameCarriesAnEditNotSentYetUpFromTheNewName) {
    const int all = SyncS | SyncD | SyncF;
    ASSERT_TRUE(enable_sync_bits(1, root, &all));
    const std::int64_t elsewhere = folder_of_both_trees("elsewhere");
    ASSERT_TRUE(enable_sync_bits(1, elsewhere, &all));
    struct row {
        const char* name;
        const char* content_here;  // null: left as synchronised
        const char* folder;        // null: renamed in its folder; else moved there keeping its name
    };
    const row rows[] = {
        {"edited.txt", "edited here, the report still on its way", nullptr},
        {"synced.txt", nullptr, nullptr},
        {"edited then moved.txt", "edited here, moved there", "elsewhere"},
        {"synced then moved.txt", nullptr, "elsewhere"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto changed = remote_file(r.name, "as synchronised");
        ASSERT_TRUE(run_download(download_event(*changed)));
        for (const LocalEventEntity& own : EventManager::instance()->ignoredLocalChangesCopy())
            EventManager::instance()->removeIgnoredLocalChange(own);
        if (r.content_here) kestro_test::write_file(root_path + "/" + r.name, r.content_here);
        const std::string new_name = r.folder ? r.name : std::string("renamed ") + r.name;
        const std::string new_path = root_path + "/" + (r.folder ? std::string(r.folder) + "/" : "") + new_name;
        ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(changed->id),
                                    r.folder ? R"({"parent_id":")" + std::to_string(elsewhere) + "\"}"
                                             : R"({"name":")" + new_name + "\"}")
                      .status,
                  200);
        api_test::clear_requests(*emulator);

        EventWorker worker{1};
        const auto event = download_event(*changed, 4);
        if (r.folder) event->parentId = elsewhere;
        ASSERT_TRUE(worker.remoteFileModified(event));
        EXPECT_EQ(kestro_test::read_file(new_path), r.content_here ? r.content_here : "as synchronised");
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root_path + "/" + r.name)));

        // What the move queued goes through the local pipeline and the upload.
        int sent = 0;
        while (const SharedLocalEvent queued = EventManager::instance()->takeNextLocalEvent()) {
            LocalEventProcessThread thread;
            thread.appendEvent(queued);
            thread.start();
            thread_handoff::wait_for(thread);
            for (const SharedLocalEvent& processed : thread.processedFiles()) {
                EXPECT_EQ(processed->path, new_path);
                EXPECT_TRUE(run_upload(processed));
                ++sent;
            }
        }
        EXPECT_EQ(sent, r.content_here ? 1 : 0);
        const auto there = client.get_file_infos(changed->id, false).first;
        ASSERT_TRUE(there);
        EXPECT_EQ(there->parent_id, r.folder ? elsewhere : root);
        EXPECT_EQ(there->name, new_name);
        const std::string expected = r.content_here ? r.content_here : "as synchronised";
        EXPECT_EQ(there->hash, md5_hex(expected.data(), expected.size()));
        // A file left as synchronised changes nothing on the platform.
        if (!r.content_here) {
            for (const auto& request : api_test::requests(*emulator))
                EXPECT_EQ(request.method, "GET") << request.target;
        }
    }
}

// Another device renamed the file, or moved it into another folder keeping its name, and made a
// new file under its old name. The new file's download can come before that change: it waits,
// rather than write over a file whose content the change must carry, and comes down once the
// name is free.
TEST_P(PlatformEdit, ANewFileAtTheNameAnotherFileLeftOnThePlatformWaitsForThatFilesMove) {
    const std::int64_t elsewhere = folder_of_both_trees("elsewhere");
    struct row {
        const char* name;
        const char* renamed_to;  // null: moved into the other folder keeping its name
    };
    const row rows[] = {{"notes.txt", "moved.txt"}, {"report.txt", nullptr}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = r.name;
        const std::string old_place = root_path + "/" + name;
        std::unique_ptr<FileInfo> made;
        const FileInfo* leaving = file.get();
        if (name != file->name) {
            made = remote_file(name, "the same on both sides");
            leaving = made.get();
            ASSERT_TRUE(run_download(download_event(*leaving)));
            for (const LocalEventEntity& own : EventManager::instance()->ignoredLocalChangesCopy())
                EventManager::instance()->removeIgnoredLocalChange(own);
        }
        const std::string new_place = r.renamed_to ? root_path + "/" + r.renamed_to : root_path + "/elsewhere/" + name;
        ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(leaving->id),
                                    r.renamed_to ? std::string(R"({"name":")") + r.renamed_to + "\"}"
                                                 : R"({"parent_id":")" + std::to_string(elsewhere) + "\"}")
                      .status,
                  200);
        const auto newcomer = remote_file(name, "a new file under the old name");
        EXPECT_FALSE(run_download(download_event(*newcomer)));
        EXPECT_EQ(kestro_test::read_file(old_place), "the same on both sides");
        EXPECT_EQ(registry().file_local_path(1, leaving->id, true), old_place);

        EventWorker worker{1};
        const auto move = download_event(*leaving, 4);
        if (!r.renamed_to) move->parentId = elsewhere;
        ASSERT_TRUE(worker.remoteFileModified(move));
        EXPECT_EQ(kestro_test::read_file(new_place), "the same on both sides");
        EXPECT_TRUE(run_download(download_event(*newcomer)));
        EXPECT_EQ(kestro_test::read_file(old_place), "a new file under the old name");
        EXPECT_EQ(kestro_test::read_file(new_place), "the same on both sides");
        EXPECT_EQ(registry().file_local_path(1, newcomer->id, true), old_place);
        EXPECT_EQ(registry().file_local_path(1, leaving->id, true), new_place);
        // Where the platform has them, each with its own content.
        const auto left = client.get_file_infos(leaving->id, false).first;
        const auto came = client.get_file_infos(newcomer->id, false).first;
        ASSERT_TRUE(left && came);
        EXPECT_EQ(left->parent_id, r.renamed_to ? root : elsewhere);
        EXPECT_EQ(left->name, r.renamed_to ? r.renamed_to : name);
        EXPECT_EQ(left->hash, md5_of_file(new_place));
        EXPECT_EQ(came->parent_id, root);
        EXPECT_EQ(came->name, name);
        EXPECT_EQ(came->hash, md5_of_file(old_place));
        for (const LocalEventEntity& own : EventManager::instance()->ignoredLocalChangesCopy())
            EventManager::instance()->removeIgnoredLocalChange(own);
    }
}

// Another device moved the file into one folder, then into another. The first move's event is
// handled last (it waited for its folder, say): the file stays where the platform has it.
TEST_P(PlatformEdit, AnEarlierMoveHandledAfterALaterOneLeavesTheFileWhereThePlatformHasIt) {
    apifunctions api = apimanager::instance()->get_api();
    std::map<std::string, std::int64_t> folders;
    for (const char* name : {"first", "second"}) {
        const std::string path = root_path + "/" + name;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
        folders[name] = registry().ensure_remote_folders(1, path, &api).folder_id;
        ASSERT_NE(folders[name], 0);
        ASSERT_TRUE(registry().ensure_local_folders(1, path, 0));
    }
    const auto moved_into = [&](const char* name) {
        const auto event = download_event(*file, 4);
        event->parentId = folders[name];
        return event;
    };
    for (const char* name : {"first", "second"})
        ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + std::to_string(file->id),
                                    R"({"parent_id":")" + std::to_string(folders[name]) + "\"}")
                      .status,
                  200);

    EventWorker worker{1};
    ASSERT_TRUE(worker.remoteFileModified(moved_into("second")));
    ASSERT_EQ(kestro_test::read_file(root_path + "/second/notes.txt"), "the same on both sides");
    worker.remoteFileModified(moved_into("first"));
    EXPECT_EQ(kestro_test::read_file(root_path + "/second/notes.txt"), "the same on both sides");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root_path + "/first/notes.txt")));
    EXPECT_EQ(registry().file_local_path(1, file->id, true), root_path + "/second/notes.txt");
    EXPECT_EQ(registry().file_local_path(1, file->id, false), root_path + "/second/notes.txt");
}

INSTANTIATE_TEST_SUITE_P(Plain, PlatformEdit, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
