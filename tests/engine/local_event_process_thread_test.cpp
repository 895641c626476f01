// The local event process thread and the local dispatcher: attempts, the split of file moves,
// folder moves turned to their destination, what waits for an upload, and the event log lines.

#include "core/thread_handoff.h"
#include "engine/engine_seams.h"
#include "engine/eventworker.h"
#include "engine/local_event_process_thread.h"
#include "engine_test_support.h"
#include "platform/hidden_attribute.h"
#include "support/log_capture.h"

#include "api/support/call_support.h"

#include <QFile>

using namespace enginetest;

namespace {

// Gives each test a real folder on disk and a task 1 whose cached trees describe it, so the filter
// and the thread work on known ids. A test appends its events before starting the thread, waits
// for it to finish, then judges the result from the events it still holds, the thread's counters
// and the captured log.
class LocalProcessThreadTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        install_engine_seams();
        install_state_recorder();
        root = kestro_test::make_temp_dir("local") + "/top";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/shared")));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/dest")));
        // Called twice below, so the local and remote trees are separate nodes carrying the same
        // ids.
        const auto tree = [] {
            auto* top = folder_node(100, "top", 7);
            add(top, folder_node(101, "shared", 7));
            add(top, folder_node(102, "dest", 7));
            return top;
        };
        install_task(1, root, tree(), tree());
        dbtest::connection db(databasemanager::instance()->folderscache_path());
        // Both folders get all three bits, so the filter has no missing right to refuse a change
        // for.
        dbtest::run(db, "INSERT OR REPLACE INTO FolderRights VALUES(1,101,7),(1,102,7)");
    }
    // Takes a full path. The caller keeps its own shared pointer, which is how a test can read
    // done, attempts or a rewritten path after the run.
    SharedLocalEvent event(int type, const std::string& path, bool is_file) {
        SharedLocalEvent e(new LocalEventEntity);
        e->setTaskId(1);
        e->setType(type);
        e->setPath(path);
        e->isFile = is_file;
        return e;
    }
    std::string root;
};

TEST_F(LocalProcessThreadTest, AnExhaustedEventIsDroppedWithItsFailureLine) {
    kestro_test::log_capture log;
    LocalEventProcessThread thread;
    auto exhausted = event(LocalElementDeleted, root + "/gone.txt", true);
    // With 10 attempts out of 10, canRetry is already false when the thread picks the event up.
    exhausted->attempts = exhausted->maxAttempts;
    thread.appendEvent(exhausted);
    thread.start();
    thread_handoff::wait_for(thread);
    // A dropped event leaves the input without landing among the failed ones or counting as
    // processed.
    EXPECT_EQ(thread.inputEventCount(), 0);
    EXPECT_EQ(thread.failedEventCount(), 0);
    EXPECT_EQ(thread.processedFileCount(), 0);
    const std::string text = log.text();
    EXPECT_TRUE(api_test::has_line(text, "DEBUG",
                                   "[KVEvt] Impossible de traiter l'event : \"" + root + "/gone.txt\" type=Fichier ou dossier supprime"));
    // No filter line at all shows the event was given up before the filter was asked about it.
    EXPECT_EQ(text.find("[FILTER]"), std::string::npos);
}

TEST_F(LocalProcessThreadTest, AFileRenameIsADeletionThenACreationAndAKnownFolderMoveKeepsItsId) {
    kestro_test::log_capture log;
    LocalEventProcessThread thread;
    auto rename = event(LocalElementMoved, root + "/a.txt", true);
    rename->setSecondPath(root + "/b.txt");
    // The cached trees know this folder as 101, so its move can stay a move, unlike that of the
    // file.
    auto folder_move = event(LocalElementMoved, root + "/shared", false);
    folder_move->setSecondPath(root + "/dest/shared");
    thread.appendEvent(rename);
    thread.appendEvent(folder_move);
    thread.start();
    thread_handoff::wait_for(thread);

    EXPECT_TRUE(rename->done);
    // The event itself is rewritten: path now names the destination, and the id travels in
    // knownRemoteId.
    EXPECT_EQ(folder_move->path, root + "/dest/shared");
    EXPECT_EQ(folder_move->knownRemoteId, 101);
    const std::string text = log.text();
    const auto deletion = text.find("[FILTER] Document deletion [" + root + "/a.txt]");
    const auto creation = text.find("[FILTER] File creation [" + root + "/b.txt]");
    ASSERT_NE(deletion, std::string::npos);
    ASSERT_NE(creation, std::string::npos);
    // Positions in the log stand for the order of handling, the old name being deleted before the
    // new one is created.
    EXPECT_LT(deletion, creation);
    EXPECT_NE(text.find("[EVENT] FILE MOVE converted in DELETION [" + root + "/a.txt] + CREATION [" + root + "/b.txt]"),
              std::string::npos);
    // Compares pointers, so only the original move is barred from the failed list; nothing is
    // claimed here about other events in it.
    for (const SharedLocalEvent& failed : thread.failedEvents()) EXPECT_NE(failed, rename);
}

TEST_F(LocalProcessThreadTest, AFolderMadeHereAndRenamedBeforeItWasSentTakesItsContentAlong) {
    // The files are laid out under the new name only, as the disk looks once the rename has taken
    // place.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/renamed/sub")));
    for (const char* name : {"/renamed/n6.txt", "/renamed/sub/x.txt"}) {
        QFile file(QString::fromStdString(root + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
    }
    kestro_test::log_capture log;
    LocalEventProcessThread thread;
    // No cached tree holds this path, so there is no id to carry over and the move has to become
    // creations.
    auto rename = event(LocalElementMoved, root + "/made", false);
    rename->setSecondPath(root + "/renamed");
    thread.appendEvent(rename);
    thread.start();
    thread_handoff::wait_for(thread);

    EXPECT_TRUE(rename->done);
    const std::string text = log.text();
    // The closing bracket keeps this from matching a path below the folder. The moved folder's own
    // line says File creation, while its subfolder's says Folder creation.
    const auto folder = text.find("[FILTER] File creation [" + root + "/renamed]");
    const auto file = text.find("[FILTER] File creation [" + root + "/renamed/n6.txt]");
    const auto sub = text.find("[FILTER] Folder creation [" + root + "/renamed/sub]");
    const auto inner = text.find("[FILTER] File creation [" + root + "/renamed/sub/x.txt]");
    ASSERT_NE(folder, std::string::npos) << text;
    ASSERT_NE(file, std::string::npos) << text;
    ASSERT_NE(sub, std::string::npos) << text;
    ASSERT_NE(inner, std::string::npos) << text;
    // A parent must come before its content. The order of n6.txt and sub between themselves is
    // left open.
    EXPECT_LT(folder, file);
    EXPECT_LT(folder, sub);
    EXPECT_LT(sub, inner);
}

TEST_F(LocalProcessThreadTest, AFilteredOutCreationIsDoneWithoutAnAttempt) {
    // A hidden file's creation never reaches the worker.
    QFile file(QString::fromStdString(root + "/shared/hidden.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The attribute is what makes the filter ignore the file, so it has to be set before the event
    // is handled.
    ASSERT_TRUE(plat::set_hidden_attribute(root + "/shared/hidden.txt", true));
    LocalEventProcessThread thread;
    auto hidden = event(LocalElementCreated, root + "/shared/hidden.txt", true);
    thread.appendEvent(hidden);
    thread.start();
    thread_handoff::wait_for(thread);
    EXPECT_TRUE(hidden->done);
    // markDone would have left attempts at 10; zero shows the event was closed without using up
    // its allowance.
    EXPECT_EQ(hidden->attempts, 0);
    EXPECT_EQ(thread.processedFileCount(), 0);
}

// Calls the worker directly, with no fixture, thread or task installed.
TEST(EventWorkerLines, LocalAndRemoteLinesAndUnhandledTypes) {
    kestro_test::log_capture log;
    EventWorker worker(1);
    SharedLocalEvent local(new LocalEventEntity);
    local->setPath("/s/a.txt");
    local->setTaskId(3);
    EventWorker::logLocalEvent(local, "texte", loglevel::info);

    QSharedPointer<RemoteEventEntity> remote(new RemoteEventEntity);
    // Needs more than 32 bits, so a narrowed id would show in the logged objid.
    remote->targetId = 5000000000LL;
    remote->taskId = 2;
    remote->eventId = 77;
    remote->parentId = -4;
    EventWorker::logRemoteEvent(remote, "fait", loglevel::info);
    // The same event is logged again, and the origin id alone adds the relatedevid part to the
    // line.
    remote->originEventId = 42;
    EventWorker::logRemoteEvent(remote, "fait", loglevel::info);

    // Types the worker has no work for still return true, so they don't count as failures. The
    // last two values have no name.
    for (int type : std::initializer_list<int>{LocalElementModified, LocalCreationIgnored, LocalDeletionIgnored, 9, -1}) {
        local->setType(type);
        EXPECT_TRUE(worker.processLocalEvent(local)) << type;
    }
    const std::string text = log.text();
    EXPECT_TRUE(api_test::has_line(text, "INFO", "[KVEvt] objsrc=\"/s/a.txt\" taid=3 evid=-1 texte"));
    EXPECT_TRUE(api_test::has_line(text, "INFO", "[KVEvt] objid=5000000000 taid=2 evid=77 fait (parentid=-4)."));
    EXPECT_TRUE(api_test::has_line(text, "INFO",
                                   "[KVEvt] objid=5000000000 taid=2 evid=77 fait (parentid=-4, relatedevid=42)."));
    for (const char* name : {"LocalElementModified", "LocalCreationIgnored", "LocalDeletionIgnored"})
        EXPECT_TRUE(api_test::has_line(text, "DEBUG", std::string("[DBG] Evenement non gere evttype=") + name)) << name;
    // One line each for 9 and -1.
    EXPECT_EQ(api_test::count_lines(text, "DEBUG", "[DBG] Evenement non gere evttype=Inconnu"), 2);
}

}  // namespace
