// The download and upload runs of a transfer thread, against the platform emulator, on a real
// sync folder and real cache files.

#include "engine/transfer_test_support.h"

#include "api/platform_configuration.h"
#include "core/error_manager.h"
#include "engine/file_event_marks.h"
#include "engine/tree_walk.h"
#include "platform/clock.h"
#include "platform/disk_space.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "support/log_capture.h"
#include "transfers/busy_paths_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace enginetest {
namespace {

using api_test::add_fault;

class DownloadRun : public TransferTest {};
class UploadRun : public TransferTest {};

TEST_P(DownloadRun, BringsTheFileAndRecordsItInBothTrees) {
    const auto file = remote_file("report.txt", "remote content");
    const auto event = download_event(*file);
    EXPECT_TRUE(run_download(event));

    const std::string path = root_path + "/report.txt";
    EXPECT_EQ(kestro_test::read_file(path), "remote content");
    auto* registry = folder_tree_registry::instance();
    EXPECT_EQ(registry->id_by_path(1, path, true, false, local_tree_index), file->id);
    EXPECT_EQ(registry->id_by_path(1, path, true, false, remote_tree_index), file->id);
    EXPECT_EQ(cache_value("SELECT hash FROM LocalFiles WHERE id = " + std::to_string(file->id)), md5_text("remote content"));
    EXPECT_TRUE(shown(path, "2"));
    EXPECT_EQ(states->all().back(), "1|" + path + "|1");
    // The path is free again.
    EXPECT_TRUE(busy_paths_registry::instance()->add_path(path, false));
}

// The description the remote handler read rides along to the download, which reads the platform
// again only when an event of the file was taken in since (here a rename).
TEST_P(DownloadRun, UsesTheHandlersDescriptionUnlessAnEventOfTheFileCameSince) {
    struct row {
        const char* name;
        bool renamed_since;
        const char* expected_name;
        std::size_t reads;
    };
    for (const row& r : {row{"kept.txt", false, "kept.txt", 0}, row{"old.txt", true, "new.txt", 1}}) {
        SCOPED_TRACE(r.name);
        const auto file = remote_file(r.name, std::string("content of ") + r.name);
        ASSERT_TRUE(file);
        const auto event = download_event(*file);
        event->setFileNode(tree_walk::copy_of(*file).release());
        event->fileNodeMark = file_event_marks::instance().mark(file->id);
        if (r.renamed_since) {
            ASSERT_EQ(emulator
                          ->as_user("alice", "PUT", "/api/file/" + std::to_string(file->id),
                                    std::string(R"({"name":")") + r.expected_name + R"("})")
                          .status,
                      200);
            file_event_marks::instance().note(file->id);
        }
        api_test::clear_requests(*emulator);
        EXPECT_TRUE(run_download(event));

        EXPECT_EQ(kestro_test::read_file(root_path + "/" + r.expected_name), std::string("content of ") + r.name);
        std::size_t reads = 0;
        for (const auto& request : api_test::requests(*emulator))
            if (request.method == "GET" && request.target.rfind("/api/file/" + std::to_string(file->id) + "?", 0) == 0)
                ++reads;
        EXPECT_EQ(reads, r.reads);
        EXPECT_EQ(event->fileInfo(), nullptr);
    }
}

// The watcher reports a download some seconds after it: a change the user made to the file
// meanwhile comes in the same report, which then is not the client's own echo. What the download
// wrote tells them apart, also when the trees no longer hold the file by then.
TEST_P(DownloadRun, AnEditBeforeTheWatchersReportIsNotTakenForTheDownload) {
    struct row {
        const char* name;
        bool edited;
        std::string content;  // after the edit
        bool forgotten;       // the trees lost the file before the report came
    };
    for (const row& r : {row{"kept.txt", false, "", false}, row{"appended.txt", true, "remote content, and more", false},
                         row{"rewritten.txt", true, "REMOTE CONTENT", false}, row{"emptied.txt", true, "", false},
                         row{"kept-forgotten.txt", false, "", true},
                         row{"appended-forgotten.txt", true, "remote content, and more", true},
                         row{"rewritten-forgotten.txt", true, "REMOTE CONTENT", true}}) {
        SCOPED_TRACE(r.name);
        const auto file = remote_file(r.name, "remote content");
        ASSERT_TRUE(run_download(download_event(*file)));
        const std::string path = root_path + "/" + r.name;
        if (r.forgotten) {
            ASSERT_TRUE(folder_tree_registry::instance()->remove_by_path(1, path, leave_disk));
            ASSERT_EQ(cache_value("SELECT COUNT(*) FROM LocalFiles WHERE id = " + std::to_string(file->id)), "0");
        }
        if (r.edited) kestro_test::write_file(path, r.content);
        LocalEventEntity report;
        report.setTaskId(1);
        report.setType(LocalElementCreated);
        report.setPath(path);
        report.isFile = true;
        EventManager::instance()->addLocalEvent(report);
        bool queued = false;
        for (const auto& event : EventManager::instance()->localEventQueueCopy()) queued |= event->path == path;
        EXPECT_EQ(queued, r.edited);
        // Either way the announcement is used up.
        EXPECT_TRUE(EventManager::instance()->ignoredLocalChangesCopy().empty());
    }
}

// A synced file emptied here while another download of the same platform file is on its way:
// the emptying is the user's latest change and is kept as a conflict copy, never written over.
// An empty file the trees know as empty still takes the platform's content.
TEST_P(DownloadRun, AFileEmptiedHereIsKeptWhenTheDownloadComes) {
    struct row {
        const char* name;
        std::string synced;
        bool copy_kept;
    };
    for (const row& r : {row{"cut.txt", "remote content", true}, row{"was-empty.txt", "", false}}) {
        SCOPED_TRACE(r.name);
        const auto synced = remote_file(r.name, r.synced);
        ASSERT_TRUE(run_download(download_event(*synced)));
        const std::string path = root_path + "/" + r.name;
        kestro_test::write_file(path, "");
        const auto file = remote_file(r.name, "remote content, newer");

        bool done = false;
        for (int attempt = 0; attempt < 3 && !done; ++attempt) done = run_download(download_event(*file));
        EXPECT_TRUE(done);
        EXPECT_EQ(kestro_test::read_file(path), "remote content, newer");
        const std::string stem = QFileInfo(QString::fromStdString(r.name)).completeBaseName().toStdString();
        std::vector<std::string> copies;
        for (const QString& name : QDir(QString::fromStdString(root_path)).entryList(QDir::Files))
            if (name.startsWith(
                    QString::fromStdString(stem + " " + translations::instance()->tr("TL_CONFLICT"))))
                copies.push_back(root_path + "/" + name.toStdString());
        ASSERT_EQ(copies.size(), r.copy_kept ? 1u : 0u);
        if (r.copy_kept) {
            EXPECT_EQ(kestro_test::read_file(copies.front()), "");
        }
    }
}

// A content some file of the task holds is copied from it rather than fetched, found through the
// trees as the earlier downloads left them; a file the trees record with that content but whose
// bytes changed here since is no source: the content is fetched, and nothing else is written.
TEST_P(DownloadRun, AContentTheTaskHoldsIsCopiedFromItAndAChangedTwinIsNot) {
    const std::string content = "content held twice";
    ASSERT_TRUE(run_download(download_event(*remote_file("first.txt", content))));
    struct twin_case {
        const char* name;
        std::function<void()> before;
        bool fetched;
    };
    const std::vector<twin_case> cases = {
        {"second.txt", [] {}, false},
        {"third.txt",
         [&] {
             for (const char* held : {"first.txt", "second.txt"})
                 kestro_test::write_file(root_path + "/" + held, std::string("changed here: ") + held);
         },
         true},
    };
    for (const twin_case& c : cases) {
        const auto file = remote_file(c.name, content);
        c.before();
        api_test::clear_requests(*emulator);
        EXPECT_TRUE(run_download(download_event(*file))) << c.name;
        EXPECT_EQ(kestro_test::read_file(root_path + "/" + c.name), content) << c.name;
        const std::string content_path = "/api/file/" + std::to_string(file->id) + "/download";
        std::size_t fetched = 0;
        for (const auto& request : api_test::requests(*emulator))
            if (request.method == "GET" && request.target.rfind(content_path, 0) == 0) ++fetched;
        EXPECT_EQ(fetched != 0, c.fetched) << c.name;
    }
    EXPECT_EQ(kestro_test::read_file(root_path + "/first.txt"), "changed here: first.txt");
    EXPECT_EQ(kestro_test::read_file(root_path + "/second.txt"), "changed here: second.txt");
}

TEST_P(DownloadRun, IntoAFolderTheTreesDoNotKnowYet) {
    const auto folder = client.create_folder("Projects", root, false, nullptr, true);
    ASSERT_EQ(folder.second, API_OK);
    const auto file = remote_file("plan.txt", "plan", folder.first->id);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root_path + "/Projects")));
    auto event = download_event(*file);
    event->setLocalPath(root_path + "/Projects/plan.txt");
    event->setParentLocalPath(root_path + "/Projects");
    EXPECT_TRUE(run_download(event));
    EXPECT_EQ(kestro_test::read_file(root_path + "/Projects/plan.txt"), "plan");
    EXPECT_EQ(folder_tree_registry::instance()->id_by_path(1, root_path + "/Projects", false, true, remote_tree_index),
              folder.first->id);
    EXPECT_EQ(folder_tree_registry::instance()->id_by_path(1, root_path + "/Projects/plan.txt", true, false,
                                                           local_tree_index),
              file->id);
}

TEST_P(DownloadRun, DoneEventDoesNothing) {
    const auto file = remote_file("a.txt", "a");
    const auto event = download_event(*file);
    event->setDone(true);
    api_test::clear_requests(*emulator);
    EXPECT_FALSE(run_download(event));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root_path + "/a.txt")));
    EXPECT_TRUE(api_test::requests(*emulator).empty());
}

TEST_P(DownloadRun, BusyTargetIsLeftAlone) {
    const auto file = remote_file("a.txt", "a");
    const auto event = download_event(*file);
    ASSERT_TRUE(busy_paths_registry::instance()->add_path(root_path + "/a.txt", false));
    EXPECT_FALSE(run_download(event));
    EXPECT_EQ(event->transferOutcome, 31);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root_path + "/a.txt")));
    EXPECT_TRUE(states->all().empty());
    busy_paths_registry::instance()->remove_path(root_path + "/a.txt");
}

TEST_P(DownloadRun, MissingLocalPathsGiveCode2) {
    const auto file = remote_file("a.txt", "a");
    const auto event = download_event(*file);
    event->setParentLocalPath("");
    EXPECT_FALSE(run_download(event));
    EXPECT_EQ(event->transferOutcome, 2);
}

// Free space equal to the size is not enough; one byte more is.
TEST_P(DownloadRun, FreeSpace) {
    const std::string content(1000, 'x');
    const auto file = remote_file("big.bin", content);
    struct row {
        std::uint64_t free_bytes;
        bool settled;
        int code;
    };
    for (const row& r : {row{1000, false, 16}, row{1001, true, 31}}) {
        plat::set_free_disk_space_override(r.free_bytes);
        const auto event = download_event(*file);
        EXPECT_EQ(run_download(event), r.settled) << r.free_bytes;
        EXPECT_EQ(event->transferOutcome, r.code) << r.free_bytes;
        EXPECT_EQ(QFile::exists(QString::fromStdString(root_path + "/big.bin")), r.settled) << r.free_bytes;
    }
}

TEST_P(DownloadRun, RefusedWith403SettlesAndMarksTheFile) {
    const auto file = remote_file("a.txt", "new content");
    // The file as the last synchronisation left it.
    reset_engine();
    states = install_state_recorder();
    FolderInfo* local = folder_node(root, "");
    add(local, file_node(file->id, "a.txt", 11, md5_text("old content")));
    FolderInfo* remote = folder_node(root, "");
    add(remote, file_node(file->id, "a.txt", 11, md5_text("old content")));
    install_task(1, root_path, local, remote);
    kestro_test::write_file(root_path + "/a.txt", "old content");
    add_fault(*emulator, R"({"path":"/api/hash/.*","status":403})");
    const auto event = download_event(*file);
    EXPECT_TRUE(run_download(event));
    EXPECT_EQ(event->transferOutcome, 3);
    EXPECT_FALSE(event->reportTransfer);
    EXPECT_EQ(states->all().back(), "1|" + root_path + "/a.txt|4");
    EXPECT_EQ(kestro_test::read_file(root_path + "/a.txt"), "old content");
}

TEST_P(DownloadRun, RemoteLockThatForbidsReading) {
    auto file = remote_file("a.txt", "a");
    file->lock = new lockinfo{"7", "bob", false, false};
    const auto event = download_event(*file);
    event->fileNodeMark = file_event_marks::instance().mark(file->id);
    event->setFileNode(file.release());
    EXPECT_TRUE(run_download(event));
    EXPECT_EQ(event->transferOutcome, 20);
    EXPECT_EQ(event->fileNode, nullptr);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root_path + "/a.txt")));
}

TEST_P(DownloadRun, IgnoredNameIsSettledWithoutTransfer) {
    const auto file = remote_file("desktop.ini", "x");
    const auto event = download_event(*file);
    EXPECT_TRUE(run_download(event));
    EXPECT_FALSE(event->reportTransfer);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root_path + "/desktop.ini")));
}

TEST_P(DownloadRun, TooLongPathIsReported) {
    plat::set_long_paths_enabled(false);
    const std::string name(250, 'n');
    const auto file = remote_file(name, "x");
    const auto event = download_event(*file);
    EXPECT_TRUE(run_download(event));
    EXPECT_EQ(event->transferOutcome, 4);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root_path + "/" + name)));
}

// A local name that differs from the remote one only in its Unicode form: removed when it holds
// the same content, otherwise kept as a conflict copy named after the remote name and the time.
TEST_P(DownloadRun, NormalisationVariants) {
    const std::string composed = "caf\xc3\xa9.txt";
    const std::string decomposed = "cafe\xcc\x81.txt";
    plat::set_fake_now(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    struct row {
        std::string local_content;
        bool copy_kept;
    };
    for (const row& r : {row{"same", false}, row{"other", true}}) {
        reset_engine();
        states = install_state_recorder();
        const std::string root = kestro_test::make_temp_dir("variant");
        FolderInfo* local = folder_node(this->root, "");
        add(local, file_node(999, decomposed));
        install_task(1, root, local, folder_node(this->root, ""));
        kestro_test::write_file(root + "/" + decomposed, r.local_content);
        const auto file = remote_file(composed, "same");
        auto event = download_event(*file);
        event->setLocalPath(root + "/" + composed);
        event->setParentLocalPath(root);
        event->parentId = this->root;

        EXPECT_TRUE(run_download(event));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(root + "/" + decomposed)));
        const std::string copy = root + "/caf\xc3\xa9 " + translations::instance()->tr("TL_CONFLICT") +
                                 " 05.03.2024 14.07.09.txt";
        EXPECT_EQ(QFile::exists(QString::fromStdString(copy)), r.copy_kept) << r.local_content;
        if (r.copy_kept) {
            EXPECT_EQ(kestro_test::read_file(copy), "other");
        }
        EXPECT_EQ(kestro_test::read_file(root + "/" + composed), "same");
        // The watcher's report of the client's own change is expected, as a move or a deletion.
        int own_type = -1;
        for (const LocalEventEntity& own : EventManager::instance()->ignoredLocalChangesCopy())
            if (own.path == root + "/" + decomposed) own_type = own.type;
        EXPECT_EQ(own_type, r.copy_kept ? LocalElementMoved : LocalElementDeleted);
        remote_file(composed, "reset");  // a fresh platform file for the next row
    }
}

// The verification download after an own upload.
TEST_P(DownloadRun, FollowUpCheck) {
    const auto file = remote_file("a.txt", "platform");
    // The local file already holds the platform's content: nothing is fetched.
    kestro_test::write_file(root_path + "/a.txt", "platform");
    EventManager::instance()->addUncountedEvents(1);
    auto event = download_event(*file);
    event->setUploadCheck(true);
    EXPECT_TRUE(run_download(event));
    EXPECT_EQ(EventManager::instance()->uncountedEvents(), 0);

    // A file that is gone (renamed to a conflict copy meanwhile) is downloaded, not retried.
    QFile::remove(QString::fromStdString(root_path + "/a.txt"));
    EventManager::instance()->addUncountedEvents(1);
    event = download_event(*file);
    event->setUploadCheck(true);
    EXPECT_TRUE(run_download(event));
    EXPECT_EQ(kestro_test::read_file(root_path + "/a.txt"), "platform");
    EXPECT_EQ(EventManager::instance()->uncountedEvents(), 0);

    // A file held open is retried within the event's attempts, never with fresh ones.
    plat::file_faults::inject(root_path + "/a.txt", plat::file_faults::operation::open, plat::file_error::sharing_violation);
    event = download_event(*file);
    event->setUploadCheck(true);
    event->attempts = 4;
    EXPECT_FALSE(run_download(event));
    EXPECT_EQ(event->attempts, 4);
}

TEST_P(UploadRun, SendsTheFileAndRecordsIt) {
    const std::string path = root_path + "/notes.txt";
    kestro_test::write_file(path, "my notes");
    EXPECT_TRUE(run_upload(upload_event(path)));
    const auto file = platform_file("notes.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->hash, md5_text("my notes"));
    EXPECT_EQ(folder_tree_registry::instance()->id_by_path(1, path, true, false, remote_tree_index), file->id);
    EXPECT_EQ(folder_tree_registry::instance()->id_by_path(1, path, true, false, local_tree_index), file->id);
    EXPECT_TRUE(shown(path, "2"));
    EXPECT_EQ(states->all().back(), "1|" + path + "|1");
    EXPECT_TRUE(busy_paths_registry::instance()->add_path(path, true));
}

// Emptying a synced file empties the platform's file too: the platform answers the creation of
// an existing name with that file, old content and all.
TEST_P(UploadRun, AnEmptiedFileEmptiesThePlatformsFile) {
    const std::string path = root_path + "/notes.txt";
    kestro_test::write_file(path, "my notes");
    ASSERT_TRUE(run_upload(upload_event(path)));
    kestro_test::write_file(path, "");
    EXPECT_TRUE(run_upload(upload_event(path)));
    const auto file = platform_file("notes.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 0u);
    EXPECT_EQ(file->hash, md5_text(""));
    EXPECT_EQ(cache_value("SELECT hash FROM LocalFiles WHERE id = " + std::to_string(file->id)), md5_text(""));
}

// An upload whose path leads through a link (queued before the link was made, or asked for by
// a command) reads nothing: what lies outside the synced folder is never sent, and the link is
// listed among the errors.
TEST_P(UploadRun, NothingReachedThroughALinkIsSent) {
    const std::string outside = kestro_test::make_temp_dir("outside");
    kestro_test::write_file(outside + "/secret.txt", "outside secret");
    ASSERT_TRUE(QFile::link(QString::fromStdString(outside), QString::fromStdString(root_path + "/linked")));
    ASSERT_TRUE(QFile::link(QString::fromStdString(outside + "/secret.txt"),
                            QString::fromStdString(root_path + "/file-link")));
    api_test::clear_requests(*emulator);
    for (const int type : {int(LocalElementCreated), int(LocalElementForcedCreation)}) {
        for (const std::string& path : {root_path + "/linked/secret.txt", root_path + "/file-link"}) {
            SCOPED_TRACE(path);
            const auto event = upload_event(path, type);
            EXPECT_TRUE(run_upload(event));
            EXPECT_TRUE(event->done);
        }
    }
    for (const auto& request : api_test::requests(*emulator)) ADD_FAILURE() << request.method << " " << request.target;
    EXPECT_FALSE(platform_file("secret.txt"));
    EXPECT_FALSE(platform_file("file-link"));
}

TEST_P(UploadRun, BusyPathIsRetriedLater) {
    const std::string path = root_path + "/a.txt";
    kestro_test::write_file(path, "a");
    ASSERT_TRUE(busy_paths_registry::instance()->add_path(path, false));
    const auto event = upload_event(path);
    EXPECT_FALSE(run_upload(event));
    EXPECT_FALSE(event->done);
    EXPECT_EQ(states->all().back(), "1|" + path + "|4");
    EXPECT_FALSE(platform_file("a.txt"));
}

TEST_P(UploadRun, CaseClashIsSettledWithoutUpload) {
    FolderInfo* local = folder_node(root, "");
    add(local, file_node(999, "cafe\xcc\x81.txt"));
    reset_engine();
    states = install_state_recorder();
    install_task(1, root_path, local, folder_node(root, ""));
    const std::string path = root_path + "/caf\xc3\xa9.txt";
    kestro_test::write_file(path, "x");
    EXPECT_TRUE(run_upload(upload_event(path)));
    EXPECT_EQ(states->all().back(), "1|" + path + "|4");
    EXPECT_FALSE(platform_file("caf\xc3\xa9.txt"));
}

// Forced re-uploads: a success settles the record; a failure is tried again within its
// attempts instead of being reported as done.
TEST_P(UploadRun, ForcedReupload) {
    const std::string path = root_path + "/a.txt";
    kestro_test::write_file(path, "forced");
    EXPECT_TRUE(run_upload(upload_event(path, LocalElementForcedCreation)));
    EXPECT_EQ(platform_file("a.txt")->hash, md5_text("forced"));
    EXPECT_TRUE(busy_paths_registry::instance()->add_path(path, true));
    busy_paths_registry::instance()->remove_path(path);

    add_fault(*emulator, R"({"path":"/api/file.*","method":"POST","status":500})");
    add_fault(*emulator, R"({"path":"/api/sync/.*","status":500})");
    EXPECT_FALSE(run_upload(upload_event(path, LocalElementForcedCreation)));
    EXPECT_TRUE(busy_paths_registry::instance()->add_path(path, true));
}

// The trees still hold a file that another device has deleted on the platform meanwhile; a new
// file written at its path goes up as a new file at the first run, and the trees then know the
// new one only.
TEST_P(UploadRun, ANewFileWhereThePlatformDeletedOneIsSentAsNew) {
    struct row {
        const char* name;
        bool in_local_tree;
    };
    for (const row& r : {row{"seen-remotely.txt", false}, row{"synced-before.txt", true}}) {
        SCOPED_TRACE(r.name);
        const auto gone = remote_file(r.name, "old content");
        ASSERT_TRUE(gone);
        FolderInfo* local = folder_node(root, "");
        if (r.in_local_tree) add(local, file_node(gone->id, r.name, gone->size, gone->hash));
        FolderInfo* remote = folder_node(root, "");
        add(remote, file_node(gone->id, r.name, gone->size, gone->hash));
        reset_engine();
        states = install_state_recorder();
        install_task(1, root_path, local, remote);
        ASSERT_EQ(client.delete_file(gone->id, nullptr), delete_file_result::Ok);

        const std::string path = root_path + "/" + r.name;
        kestro_test::write_file(path, "new content");
        const auto event = upload_event(path);
        EXPECT_TRUE(run_upload(event));

        const auto file = platform_file(r.name);
        ASSERT_TRUE(file);
        EXPECT_NE(file->id, gone->id);
        EXPECT_EQ(file->hash, md5_text("new content"));
        EXPECT_EQ(kestro_test::read_file(path), "new content");
        EXPECT_EQ(registry().id_by_path(1, path, true, false, remote_tree_index), file->id);
        EXPECT_EQ(registry().id_by_path(1, path, true, false, local_tree_index), file->id);
        EXPECT_EQ(cache_value("SELECT COUNT(*) FROM RemoteFiles WHERE id = " + std::to_string(gone->id)), "0");
        EXPECT_EQ(states->all().back(), "1|" + path + "|1");
        EXPECT_TRUE(busy_paths_registry::instance()->add_path(path, true));
        busy_paths_registry::instance()->remove_path(path);
    }
}

// A change in a folder the user may only read is undone by a download of the platform's version,
// queued first and, like every follow-up of an own upload, left out of the events still to
// process until it has run.
TEST_P(UploadRun, AChangeInAReadOnlyFolderIsUndoneOutsideTheRemainingCount) {
    auto config = std::make_shared<publicconfig>();
    config->rights = false;
    publish_public_config(config);
    const QJsonObject space = api_test::control_json(
        *emulator, "POST", "spaces",
        R"({"name":"Team","owner":"bob","kind":"shared","members":{"alice":{"can_read":true,"can_download":true}}})");
    const auto team = static_cast<std::int64_t>(space.value("id").toDouble());
    const auto made = emulator->as_user("bob", "POST", "/api/file",
                                        R"({"name":"ro.txt","hash":")" + md5_text("") + R"(","parent_id":")" +
                                            std::to_string(team) + R"("})");
    ASSERT_EQ(made.status, 201) << made.body;
    const auto id = static_cast<std::int64_t>(
        QJsonDocument::fromJson(QByteArray::fromStdString(made.body)).object().value("id").toDouble());
    // Synchronised before, empty on both sides.
    const auto tree = [&] {
        FolderInfo* node = folder_node(team, "");
        add(node, file_node(id, "ro.txt", 0, md5_text("")));
        return node;
    };
    reset_engine();
    states = install_state_recorder();
    install_task(1, root_path, tree(), tree());
    const std::string path = root_path + "/ro.txt";
    kestro_test::write_file(path, "changed locally");
    const auto upload = upload_event(path);
    upload->setParentId(static_cast<std::int32_t>(team));

    EventManager* manager = EventManager::instance();
    run_upload(upload);
    EXPECT_TRUE(upload->done);
    const QList<SharedRemoteEvent> queued = manager->remoteEventQueueCopy();
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued.front()->getType(), 3);
    EXPECT_EQ(queued.front()->targetId, id);
    EXPECT_TRUE(queued.front()->isUploadCheck());
    EXPECT_EQ(manager->uncountedEvents(), 1);

    const auto download = download_event(*client.get_file_infos(id, false).first);
    download->setUploadCheck(true);
    EXPECT_TRUE(run_download(download));
    EXPECT_EQ(kestro_test::read_file(path), "");
    EXPECT_EQ(manager->uncountedEvents(), 0);
    publish_public_config(nullptr);
}

// A file new to the trees meets a platform file at its path (after a restart, often the
// client's own upload that it never recorded). Whatever the outcome, the path ends up holding
// the platform's content: the same content is simply sent, an older version here is replaced by
// one download, and a different file is set aside as a conflict copy while the platform's comes
// down in its place.
TEST_P(UploadRun, APlatformFileAtTheNewFilesPathEndsUpHere) {
    struct row {
        const char* name;
        std::vector<std::string> platform_versions;
        std::string local;
        bool settled;
        bool copy_made;
    };
    const std::vector<row> rows = {
        {"same.txt", {"same content"}, "same content", true, false},
        {"older.txt", {"first", "second"}, "first", false, false},
        {"differs.txt", {"theirs"}, "mine", false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_engine();
        states = install_state_recorder();
        install_task(1, root_path, folder_node(root, ""), folder_node(root, ""));
        std::unique_ptr<FileInfo> held;
        for (const std::string& content : r.platform_versions) held = remote_file(r.name, content);
        ASSERT_TRUE(held);
        const std::string path = root_path + "/" + r.name;
        kestro_test::write_file(path, r.local);

        EXPECT_EQ(run_upload(upload_event(path)), r.settled);

        std::vector<std::string> copies;
        for (const QString& entry : QDir(QString::fromStdString(root_path)).entryList(QDir::Files))
            if (entry.toStdString() != r.name && entry.startsWith(QFileInfo(r.name).completeBaseName()))
                copies.push_back(root_path + "/" + entry.toStdString());
        ASSERT_EQ(copies.size(), r.copy_made ? 1u : 0u);
        if (r.copy_made) {
            EXPECT_EQ(kestro_test::read_file(copies.front()), r.local);
        } else {
            EXPECT_EQ(kestro_test::read_file(path), r.local);
        }

        int downloads = 0;
        for (const auto& queued : EventManager::instance()->remoteEventQueueCopy()) {
            EXPECT_EQ(queued->type, 3);
            EXPECT_EQ(queued->targetId, held->id);
            ++downloads;
        }
        EXPECT_EQ(downloads, r.settled ? 0 : 1);
        EXPECT_EQ(platform_file(r.name)->hash, md5_text(r.platform_versions.back()));
        EXPECT_TRUE(busy_paths_registry::instance()->add_path(path, true));
        busy_paths_registry::instance()->remove_path(path);
    }
}

// The platform's refusals, by the exception they become.
TEST_P(UploadRun, Refusals) {
    struct row {
        std::string name;
        std::string fault;
        std::string setting;
        bool done;
        std::string state;
    };
    const std::vector<row> rows = {
        {"denied.txt", R"({"path":"/api/sync/check","status":403})", "", true, "4"},
        {"quota.txt", "", R"({"platform_quota":10})", false, "4"},
        {"locked.txt", R"({"path":"/api/sync/check","status":423})", "", false, "4"},
    };
    for (const row& r : rows) {
        api_test::clear_faults(*emulator);
        if (!r.fault.empty()) add_fault(*emulator, r.fault);
        if (!r.setting.empty()) api_test::set_settings(*emulator, r.setting);
        const std::string path = root_path + "/" + r.name;
        kestro_test::write_file(path, std::string(100, 'q'));
        const auto event = upload_event(path);
        EXPECT_FALSE(run_upload(event)) << r.name;
        EXPECT_EQ(event->done, r.done) << r.name;
        EXPECT_EQ(states->all().back(), "1|" + path + "|" + r.state) << r.name;
        EXPECT_FALSE(platform_file(r.name)) << r.name;
        EXPECT_TRUE(busy_paths_registry::instance()->add_path(path, true)) << r.name;
        busy_paths_registry::instance()->remove_path(path);
    }
}

INSTANTIATE_TEST_SUITE_P(Plain, DownloadRun, ::testing::Values(false), api_test::scheme_name);
INSTANTIATE_TEST_SUITE_P(Plain, UploadRun, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
