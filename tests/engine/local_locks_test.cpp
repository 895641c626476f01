// Local lock and unlock requests against the emulator: refusals as the user sees them, the
// automatic locks of office documents, and an unlock that never lifts another user's lock.

#include "local_pipeline_support.h"

#include "engine/eventworker.h"
#include "engine/lock_manager.h"
#include <QFile>

#include <optional>
#include "support/holding_program.h"
#include "support/log_capture.h"

using namespace enginetest;
using kestro_test::write_file;

namespace {

using kestro_test::holding_program;

// Each test starts with an empty report.docx on disk and on the platform under one id, which only
// the remote tree lists. No watcher runs unless a test starts one, so most tests call the worker
// directly and decide themselves what it handles.
class LocalLocks : public LocalPipelineTest {
protected:
    void SetUp() override {
        LocalPipelineTest::SetUp();
        // A fatal failure in the base only leaves the base's SetUp, so without this return the
        // lines below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        auto made = client.create_empty_file("report.docx", top, md5_text(""));
        ASSERT_TRUE(made.first);
        file_id = made.first->id;
        auto* remote = new_remote_tree();
        add(remote, file_node(file_id, "report.docx", 0, md5_text("")));
        install(new_local_tree(), remote);
        write_file(local("report.docx"), "");
        // Creating the document has already sent requests; clearing them lets the tests count from
        // zero.
        api_test::clear_requests(*emulator);
    }
    // Builds a new event for each call, because handling can change it, as the done flag shows in
    // the office lock file test.
    SharedLocalEvent request(int type, bool from_shell) {
        SharedLocalEvent e(new LocalEventEntity);
        e->setTaskId(1);
        e->setType(type);
        e->setPath(local("report.docx"));
        e->isFile = true;
        e->setFromShell(from_shell);
        return e;
    }
    std::int64_t file_id = 0;
    // The worker's task number matches the one set on every event here.
    EventWorker worker{1};
};

using LocalLocksTest = LocalLocks;

TEST_P(LocalLocksTest, refusals_notify_only_requests_from_the_shell) {
    kestro_test::log_capture log(0);
    answer_once("/api/lock/" + std::to_string(file_id), R"("status":423)");
    // The document is held open by an application, so the automatic lock is asked for too.
    const holding_program application(local("report.docx"));
    ASSERT_TRUE(application.ready());
    // The result is true although the platform refuses, so it doesn't tell whether the lock was
    // taken; the recorded state and the request counts do.
    EXPECT_TRUE(worker.localFileLocked(request(LocalElementLocked, false)));
    // The prepared answer serves one request, so the second refusal has to be set up again.
    answer_once("/api/lock/" + std::to_string(file_id), R"("status":423)");
    EXPECT_TRUE(worker.localFileLocked(request(LocalElementLocked, true)));

    const std::string notice = translations::instance()->tr("TL_GUI_NOTIFICATION_LOCK_ERROR_HEADER", "report.docx") +
                               translations::instance()->tr("TL_GUI_NOTIFICATION_FILE_ALREADY_LOCKED_BY_SOMEONE_ELSE");
    const std::string text = log.text();
    // One notification (header and text), for the shell's request only.
    std::size_t shown = 0;
    // The search resumes one character after each hit. With a single notice at position p, the
    // search from p + 1 finds nothing and shown stays 1.
    for (auto at = text.find(notice); at != std::string::npos; at = text.find(notice, at + 1)) ++shown;
    EXPECT_EQ(shown, 1u);
    // Two requests show that the automatic lock was also refused by the platform, so its silence
    // isn't due to being skipped.
    EXPECT_EQ(count("PUT", "/api/lock/"), 2u);
    EXPECT_EQ(lock_manager::instance()->lock_state(local("report.docx")), NotLocked);
}

TEST_P(LocalLocksTest, an_automatic_lock_of_a_document_not_held_open_changes_nothing) {
    kestro_test::log_capture log(0);
    EXPECT_TRUE(worker.localFileLocked(request(LocalElementLocked, false)));
    // The message is matched word for word with the path at its end, so rewording it in the engine
    // breaks this test.
    EXPECT_NE(log.text().find("Le fichier ne doit pas etre verrouille car il n'est pas reellement ouvert : " +
                              local("report.docx")),
              std::string::npos);
    EXPECT_EQ(count("PUT", "/api/lock/"), 0u);
}

TEST_P(LocalLocksTest, a_lock_is_recorded_once_the_platform_took_it_and_an_unlock_lifts_it) {
    answer_once("/api/lock/" + std::to_string(file_id), R"("status":402)");
    EXPECT_TRUE(worker.localFileLocked(request(LocalElementLocked, true)));
    EXPECT_EQ(lock_manager::instance()->lock_state(local("report.docx")), NotLocked);

    // The same request again, now without a prepared refusal, so the emulator handles it and the
    // lock is recorded.
    EXPECT_TRUE(worker.localFileLocked(request(LocalElementLocked, true)));
    EXPECT_EQ(lock_manager::instance()->lock_state(local("report.docx")), LockedByMe);
    EXPECT_TRUE(worker.localFileUnlocked(request(LocalElementUnlocked, true)));
    EXPECT_EQ(lock_manager::instance()->lock_state(local("report.docx")), NotLocked);
    EXPECT_EQ(count("DELETE", "/api/lock/"), 1u);
    const auto shown = states->all();
    // Two lock requests and one unlock leave one entry of each value, so the refused attempt
    // published neither. Counting ignores the order in which they came.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "1|" + local("report.docx") + "|lock:2"), 1);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "1|" + local("report.docx") + "|lock:1"), 1);

    // Nothing locked: nothing asked of the platform.
    api_test::clear_requests(*emulator);
    // The earlier unlock left one DELETE in the list, hence the clearing above; the zero below
    // speaks of this call alone.
    EXPECT_TRUE(worker.localFileUnlocked(request(LocalElementUnlocked, true)));
    EXPECT_EQ(count("DELETE", "/api/lock/"), 0u);
}

TEST_P(LocalLocksTest, an_unlock_never_lifts_another_users_lock) {
    // The local registry believes this user holds the lock, but the platform records bob's.
    ASSERT_TRUE(lock_manager::instance()->add_lock(local("report.docx"), own_lock, "", false));
    // Bob gets his rights on the folder before he locks the document, since the test needs his
    // request to be accepted.
    api_test::control_json(*emulator, "PUT", "rights",
                           R"({"folder":)" + std::to_string(top) +
                               R"(,"login":"bob","rights":{"can_read":true,"can_download":true,"can_write":true,"can_edit":true}})");
    ASSERT_EQ(emulator->as_user("bob", "PUT", "/api/lock/" + std::to_string(file_id)).status, 200);
    api_test::clear_requests(*emulator);

    EXPECT_TRUE(worker.localFileUnlocked(request(LocalElementUnlocked, true)));
    EXPECT_EQ(count("DELETE", "/api/lock/"), 0u);
    // The platform is asked afresh, because the local registry was wrong from the start. The lock
    // must still exist before its owner is read, and the owner must not be this user.
    const auto seen = client.get_file_infos(file_id, false);
    ASSERT_TRUE(seen.first);
    ASSERT_TRUE(seen.first->lock);
    EXPECT_NE(seen.first->lock->owner_id, apimanager::instance()->get_accountinfos().id);
}

TEST_P(LocalLocksTest, an_office_lock_file_locks_its_document_first) {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    // The automatic lock depends on this setting, so a changed default stops the test here instead
    // of failing later on the queue.
    ASSERT_TRUE(config.autoLock);
    write_file(local("~$report.docx"), "owner");
    SharedLocalEvent created(new LocalEventEntity);
    created->setTaskId(1);
    created->setType(LocalElementCreated);
    created->setPath(local("~$report.docx"));
    created->isFile = true;
    // An unrelated event is queued first so that the order can be tested: the queue goes from
    // other.txt alone to the lock of report.docx followed by other.txt.
    LocalEventEntity queued_before;
    queued_before.setTaskId(1);
    queued_before.setPath(local("other.txt"));
    EventManager::instance()->addLocalEvent(queued_before);

    EXPECT_TRUE(worker.localFileOrFolderCreated(created));
    // The lock file's own event is finished by queuing the lock; it isn't queued itself, which is
    // why the size below is 2.
    EXPECT_TRUE(created->done);
    const auto queue = EventManager::instance()->localEventQueueCopy();
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(queue.front()->type, LocalElementLocked);
    EXPECT_EQ(queue.front()->path, local("report.docx"));
    // Not being from the shell, this lock would raise no notification if the platform refused it.
    EXPECT_FALSE(queue.front()->fromShell);
}

// The office program's lock file beside a document it has open locks the document on the
// platform, through the watcher and the local pipeline; the same lock file beside a document no
// program holds (left by a program that ended) locks nothing.
TEST_P(LocalLocksTest, an_office_document_open_in_its_program_is_locked_on_the_platform) {
    // A synced document.
    FolderInfo* tree = new_local_tree();
    // Unlike in SetUp, the local tree lists the document too, under the same id as the remote one.
    add(tree, file_node(file_id, "report.docx", 0, md5_text("")));
    FolderInfo* remote = new_remote_tree();
    add(remote, file_node(file_id, "report.docx", 0, md5_text("")));
    install(tree, remote);
    start_watching();
    // The closed case runs first, so no lock from the open case can be left over when it expects
    // none.
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "not open");
        // Declared outside the condition so that the program holds the document until the round
        // ends, past both drains.
        std::optional<holding_program> application;
        if (open) {
            application.emplace(local("report.docx"));
            ASSERT_TRUE(application->ready());
        }
        write_file(local(".~lock.report.docx#"), ",Alice,host,24.12.2026 10:00,file:///home/alice;");
        drain();
        const auto seen = client.get_file_infos(file_id, false);
        ASSERT_TRUE(seen.first);
        EXPECT_EQ(static_cast<bool>(seen.first->lock), open);
        if (open) {
            ASSERT_TRUE(seen.first->lock);
            EXPECT_EQ(seen.first->lock->owner_id, apimanager::instance()->get_accountinfos().id);
            EXPECT_EQ(lock_manager::instance()->lock_state(local("report.docx")), LockedByMe);
        }
        // Removing the lock file and draining lets the next round's write arrive as a new
        // creation, with nothing pending from this round.
        QFile::remove(QString::fromStdString(local(".~lock.report.docx#")));
        drain();
    }
}

// The value false reaches the login settings through GetParam, giving one run of each test.
// Without an instantiation, the parameterised tests above would not run.
INSTANTIATE_TEST_SUITE_P(Http, LocalLocksTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
