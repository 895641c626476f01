// The engine started against the emulator: the changes made on both sides while the client was
// off, for each direction of the task.

#include "startup_support.h"

#include "api/locks_quotas.h"
#include "engine/lock_manager.h"

namespace enginetest {
namespace {

class OfflineChanges : public StartupTest {
protected:
    void run(SyncMode mode);
};

// Changes made on both sides while the client was off: the side the task's direction follows
// ends with the other side's changes.
void OfflineChanges::run(SyncMode mode) {
    local_file("keep.txt", "keep");
    local_file("change.txt", "before");
    local_file("gone_local.txt", "will go");
    const std::int64_t gone_remote = remote_file("gone_remote.txt", "will go too", top);
    add_task(mode);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    stop_engine();

    local_file("change.txt", "after, longer");
    local_file("new_local.txt", "new here");
    ASSERT_TRUE(QFile::remove(QString::fromStdString(task_root + "/gone_local.txt")));
    remote_file("new_remote.txt", "new there", top);
    if (mode != OneWayFromClient) client.delete_file(gone_remote, nullptr);

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto local = local_state();
    const auto remote = remote_state();
    if (mode == TwoWays) {
        EXPECT_EQ(local, remote);
        EXPECT_EQ(local.count("gone_local.txt") + local.count("gone_remote.txt"), 0u);
        EXPECT_EQ(local.at("change.txt"), md5_text("after, longer"));
        EXPECT_EQ(local.at("new_remote.txt"), md5_text("new there"));
        EXPECT_EQ(remote.at("new_local.txt"), md5_text("new here"));
    } else if (mode == OneWayFromClient) {
        // The platform follows the folder.
        for (const auto& [path, md5] : local) EXPECT_EQ(remote.count(path) ? remote.at(path) : "missing", md5) << path;
        EXPECT_EQ(remote.at("change.txt"), md5_text("after, longer"));
        EXPECT_EQ(remote.at("new_local.txt"), md5_text("new here"));
    } else {
        // The folder follows the platform.
        for (const auto& [path, md5] : remote) EXPECT_EQ(local.count(path) ? local.at(path) : "missing", md5) << path;
        EXPECT_EQ(local.at("new_remote.txt"), md5_text("new there"));
        EXPECT_EQ(local.count("gone_remote.txt"), 0u);
    }
}

TEST_P(OfflineChanges, TwoWaysEndInStep) { run(TwoWays); }
TEST_P(OfflineChanges, UploadOnlyEndsInStep) { run(OneWayFromClient); }
TEST_P(OfflineChanges, DownloadOnlyEndsInStep) { run(OneWayFromServer); }

// The client keeps no lock across a restart: the platform's listing gives them back at the next
// start, the one another user set while the client ran and the ones set while it was off; a
// locked file the client has yet to download gets a lock event of its own.
TEST_P(OfflineChanges, LocksAreTakenAgainAtTheNextStart) {
    local_file("theirs.docx", "theirs");
    local_file("mine.docx", "mine");
    local_file("later.docx", "later");
    const auto shared = emulator->control(
        "PUT", "rights",
        R"({"folder":)" + std::to_string(top) +
            R"(,"login":"bob","rights":{"can_read":true,"can_write":true,"can_download":true}})");
    ASSERT_EQ(shared.status, 200) << shared.body;
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto id_of = [&](const std::string& name) {
        const auto file = client.get_file_by_path(top, name).first;
        return file ? std::to_string(file->id) : std::string("0");
    };
    ASSERT_EQ(emulator->as_user("bob", "PUT", "/api/lock/" + id_of("theirs.docx")).status, 200);
    lock_manager* locks = lock_manager::instance();
    ASSERT_TRUE(api_test::pump_while_not([&] { return locks->lock_state(task_root + "/theirs.docx") == LockedByOther; },
                                         60000));
    ASSERT_TRUE(settle());
    stop_engine();

    ASSERT_EQ(emulator->as_user("bob", "PUT", "/api/lock/" + id_of("later.docx")).status, 200);
    ASSERT_EQ(client.lock_file(std::stoll(id_of("mine.docx"))), lock_done);
    const std::int64_t fresh = remote_file("fresh.docx", "fresh", top);
    ASSERT_EQ(emulator->as_user("bob", "PUT", "/api/lock/" + std::to_string(fresh)).status, 200);

    ASSERT_TRUE(start_engine());
    EXPECT_NE(start_log.find("[DBG] Generation d'un lock d'un fichier a telecharger fiid=" + std::to_string(fresh)),
              std::string::npos);
    ASSERT_TRUE(settle());
    // The lock event of the file still to be downloaded passes the remote pre-check and reaches
    // the lock handler.
    EXPECT_NE(engine_log().text().find("[KVEvt] objid=" + std::to_string(fresh) + " taid=" + std::to_string(task_id) +
                             " evid=0 Un fichier a ete verrouille sur la plateforme"),
              std::string::npos);
    locks = lock_manager::instance();
    std::string owner;
    EXPECT_EQ(locks->lock_state_with_owner(task_root + "/theirs.docx", owner), LockedByOther);
    EXPECT_EQ(owner, "bob");
    EXPECT_TRUE(locks->is_held(task_root + "/theirs.docx"));
    EXPECT_EQ(locks->lock_state(task_root + "/later.docx"), LockedByOther);
    EXPECT_EQ(locks->lock_state(task_root + "/mine.docx"), LockedByMe);
    EXPECT_EQ(kestro_test::read_file(task_root + "/fresh.docx"), "fresh");
}

// A file rewritten with content of the same length within the second its download wrote it,
// then the client stopped before its watcher reported the change: the next start sees the
// change by the sub-second part of the time and sends it.
TEST_P(OfflineChanges, ASameLengthRewriteWithinTheDownloadSecondIsSent) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    remote_file("same.txt", "from the platform", top);
    const QString path = QString::fromStdString(task_root + "/same.txt");
    ASSERT_TRUE(api_test::pump_while_not([&] { return QFileInfo(path).isFile(); }, 60000));
    ASSERT_TRUE(settle());
    stop_engine();

    const QDateTime written = QFileInfo(path).lastModified();
    kestro_test::write_file(path.toStdString(), "rewritten by user");
    // The same second, another part of it.
    const QDateTime same_second = written.addMSecs(written.time().msec() < 500 ? 500 : -500);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(same_second, QFileDevice::FileModificationTime));
    }
    ASSERT_EQ(QFileInfo(path).lastModified().toSecsSinceEpoch(), written.toSecsSinceEpoch());

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state().at("same.txt"), md5_text("rewritten by user"));
    EXPECT_EQ(local_state().at("same.txt"), md5_text("rewritten by user"));
}

// A file rewritten here with content of the same length, its last write time in the second the
// trees record for it (both times older than the process), while another device removed it from
// the platform: the deletion leaves the rewrite, which goes back to the platform.
TEST_P(OfflineChanges, ASameLengthRewriteWithinTheRecordedSecondOutlivesAPlatformDeletion) {
    const QString path = QString::fromStdString(task_root + "/same.txt");
    const auto set_written = [&](const QDateTime& when) {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
    };
    QDateTime sent = QDateTime::currentDateTimeUtc().addSecs(-3600);
    sent.setTime(QTime(sent.time().hour(), sent.time().minute(), sent.time().second(), 250));
    local_file("same.txt", "sent first");
    ASSERT_TRUE(set_written(sent));
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto uploaded = client.get_file_by_path(top, "same.txt").first;
    ASSERT_TRUE(uploaded);
    stop_engine();

    kestro_test::write_file(path.toStdString(), "rewritten!");
    ASSERT_TRUE(set_written(sent.addMSecs(500)));
    client.delete_file(uploaded->id, nullptr);

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto local = local_state();
    ASSERT_EQ(local.count("same.txt"), 1u);
    EXPECT_EQ(local.at("same.txt"), md5_text("rewritten!"));
    EXPECT_EQ(remote_state(), local);
}

// A file deleted here while another device wrote a new version of it, both while the client was
// off: the deletion removes only the content this device had, so the newer one stays on the
// platform and comes back here.
TEST_P(OfflineChanges, ADeletionMadeHereLeavesAVersionWrittenElsewhereMeanwhile) {
    local_file("notes.txt", "mine");
    local_file("plain.txt", "nobody else wrote this");
    local_file("stays.txt", "stays");
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    stop_engine();

    ASSERT_TRUE(QFile::remove(QString::fromStdString(task_root + "/notes.txt")));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(task_root + "/plain.txt")));
    remote_file("notes.txt", "theirs, written later", top);

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto remote = remote_state();
    EXPECT_EQ(remote.count("plain.txt"), 0u);
    ASSERT_EQ(remote.count("notes.txt"), 1u);
    EXPECT_EQ(remote.at("notes.txt"), md5_text("theirs, written later"));
    EXPECT_EQ(local_state(), remote);
}

INSTANTIATE_TEST_SUITE_P(Emulator, OfflineChanges, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
