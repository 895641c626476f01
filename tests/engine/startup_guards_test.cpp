// The guard of the start-up against losing what the user has: a comparison that implies a
// mass deletion (all of a task's files, two at least, or more than half of them and at least a
// hundred), or more local deletions than the limit, holds the deletions for the user's word;
// without it the client restarts for a new first synchronisation, which brings the files back,
// instead of deleting on the platform.

#include "startup_support.h"

#include "core/error_kinds.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"

namespace enginetest {
namespace {

std::size_t remote_files(const std::map<std::string, std::string>& state) {
    std::size_t n = 0;
    for (const auto& [path, md5] : state)
        if (path.back() != '/') ++n;
    return n;
}

TEST(MassDeletion, AllOfTheFilesOrMoreThanHalfAndAtLeastAHundred) {
    struct row {
        std::size_t deleted;
        std::size_t entries;
        bool mass;
    };
    for (const row& r :
         {row{0, 0, false}, row{0, 5, false}, row{1, 1, false}, row{2, 2, true}, row{3, 3, true},
          row{2, 3, false}, row{99, 100, false}, row{99, 150, false}, row{100, 199, true},
          row{100, 200, false}, row{101, 200, true}, row{150, 200, true}, row{1000, 5000, false}}) {
        EXPECT_EQ(mass_deletion::is_mass(r.deleted, r.entries), r.mass) << r.deleted << " of " << r.entries;
    }
}

class DeletionGuard : public StartupTest {
protected:
    // `folders` folders of `per_folder` identical files on both sides, synchronised, then the
    // first `deleted` files (all of them by default) removed locally while the client is off;
    // the result of the next start. Folders of a hundred files keep each deletion's look-up of
    // its platform folder short.
    bool delete_offline(int folders, int per_folder, int deleted = -1) {
        api_test::control_json(*emulator, "POST", "tree",
                               "{\"owner\":\"alice\",\"parent\":" + std::to_string(top) + ",\"fanout\":[" +
                                   std::to_string(folders) + "],\"files\":" + std::to_string(per_folder) +
                                   ",\"content\":\"x\"}");
        for (int f = 0; f < folders; ++f)
            for (int i = 0; i < per_folder; ++i)
                files.push_back("F1-" + std::to_string(f) + "/file-" + std::to_string(i) + ".txt");
        for (const std::string& file : files) local_file(file, "x");
        add_task(TwoWays);
        EXPECT_TRUE(start_engine());
        EXPECT_TRUE(settle());
        EXPECT_EQ(remote_files(remote_state()), files.size());
        stop_engine();
        const std::size_t count = deleted < 0 ? files.size() : static_cast<std::size_t>(deleted);
        for (std::size_t i = 0; i < count; ++i) QFile::remove(QString::fromStdString(task_root + "/" + files[i]));
        msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP);
        plat::set_launcher(&launcher);
        return start_engine();
    }
    void TearDown() override {
        plat::set_launcher(nullptr);
        StartupTest::TearDown();
    }
    bool restarted() {
        const auto launches = launcher.launches();
        return launches.size() == 1 &&
               QFileInfo(QString::fromStdString(launches[0].target)).fileName() == "reboot.sh";
    }
    // The task was marked for a new first synchronisation, as the restart needs.
    void expect_marked_for_a_first_synchronisation() {
        std::string priority;
        bool synced = true;
        ASSERT_EQ(databasemanager::instance()->getTaskSync(task_id, priority, synced), 1);
        EXPECT_FALSE(synced);
        EXPECT_EQ(priority, "none");
    }
    // The entry of the error list that tells why nothing was deleted.
    bool mass_deletion_listed(std::uint64_t count) {
        for (const auto& notice : msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP))
            if (notice->get<error_type::error_type>(ERROR_NOTIF_TYPE) == error_type::local_safety &&
                notice->get<local_safety_reason::local_safety_reason>(ERROR_NOTIF_OBJ2) ==
                    local_safety_reason::mass_deletion &&
                notice->get<std::string>(ERROR_NOTIF_OBJ) == task_root &&
                notice->get<std::uint64_t>(ERROR_NOTIF_OBJ3) == count)
                return true;
        return false;
    }
    plat::recording_launcher launcher;
    std::vector<std::string> files;
};

TEST_P(DeletionGuard, ThousandLocalDeletionsArePropagated) {
    const auto question = install_deletion_question(true);
    ASSERT_TRUE(delete_offline(10, 100));
    ASSERT_TRUE(settle(600000));
    EXPECT_EQ(remote_files(remote_state()), 0u);
    EXPECT_TRUE(launcher.launches().empty());
    // All of the task's files: the user confirmed them first.
    ASSERT_EQ(question->asked().size(), 1u);
    EXPECT_EQ(question->asked()[0].folder, task_root);
    EXPECT_EQ(question->asked()[0].count, 1000u);
}

TEST_P(DeletionGuard, OneMoreRestartsForANewFirstSynchronisation) {
    EXPECT_FALSE(delete_offline(11, 91));
    EXPECT_TRUE(restarted());
    EXPECT_EQ(remote_files(remote_state()), 1001u);
    expect_marked_for_a_first_synchronisation();
    EXPECT_NE(start_log.find("[CCH] 1001 elements supprimes en local d'apres la comparaison du cache."), std::string::npos);
}

// More than half of the files and at least a hundred, removed while the client was off (a
// disk not mounted, a failed restore): with nobody to ask nothing is deleted on the platform,
// the client says why, and the restart's first synchronisation brings the files back.
TEST_P(DeletionGuard, AMassDeletionWithNobodyToAskIsNotSentAndTheFilesComeBack) {
    EXPECT_FALSE(delete_offline(1, 120, 101));
    EXPECT_TRUE(restarted());
    EXPECT_EQ(remote_files(remote_state()), 120u);
    expect_marked_for_a_first_synchronisation();
    EXPECT_NE(start_log.find("Personne pour confirmer la suppression de 101 elements"), std::string::npos) << start_log;
    EXPECT_TRUE(mass_deletion_listed(101));

    stop_engine();
    ASSERT_TRUE(start_engine()) << start_log;
    ASSERT_TRUE(settle(300000));
    EXPECT_EQ(remote_files(remote_state()), 120u);
    EXPECT_EQ(local_state(), remote_state());
}

// A task's only file deleted while the client was off, with nobody to ask: an ordinary deletion
// that reaches the platform, with no restart and no failed start.
TEST_P(DeletionGuard, TheOnlyFileDeletedWhileOffIsDeletedOnThePlatform) {
    ASSERT_TRUE(delete_offline(1, 1)) << start_log;
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_files(remote_state()), 0u);
    EXPECT_EQ(local_state(), remote_state());
    EXPECT_TRUE(launcher.launches().empty());
    EXPECT_EQ(start_log.find("[FATAL]"), std::string::npos) << start_log;
    EXPECT_FALSE(mass_deletion_listed(1));
}

// Fewer than a hundred files, even more than half of them, go to the platform without a
// question.
TEST_P(DeletionGuard, FewerThanAHundredAreDeletedWithoutAQuestion) {
    const auto question = install_deletion_question(std::nullopt);
    ASSERT_TRUE(delete_offline(1, 120, 99));
    ASSERT_TRUE(settle(300000));
    EXPECT_EQ(remote_files(remote_state()), 21u);
    EXPECT_TRUE(question->asked().empty());
    EXPECT_TRUE(launcher.launches().empty());
}

// The user is asked while the task runs on: the deletions wait, nothing of them reaches the
// platform, and keeping them starts the task over.
TEST_P(DeletionGuard, TheUserIsAskedAndKeepingThemStartsTheTaskOver) {
    const auto question = install_deletion_question(std::nullopt);
    ASSERT_TRUE(delete_offline(1, 3));
    ASSERT_TRUE(settle());
    ASSERT_EQ(question->asked().size(), 1u);
    EXPECT_EQ(question->asked()[0].count, 3u);
    EXPECT_EQ(remote_files(remote_state()), 3u);
    EXPECT_TRUE(launcher.launches().empty());
    question->answer(false);
    EXPECT_TRUE(restarted());
    expect_marked_for_a_first_synchronisation();
    EXPECT_EQ(remote_files(remote_state()), 3u);
}

// Every file of a small task renamed or moved while the client was off: no content is gone, so
// there is nothing to confirm and no new first synchronisation, which would bring the old names
// back beside the new ones.
TEST_P(DeletionGuard, FilesRenamedWhileOffAreNoDeletions) {
    const auto question = install_deletion_question(std::nullopt);
    local_file("a.txt", "first content");
    local_file("b.txt", "second content");
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    stop_engine();

    ASSERT_TRUE(QFile::rename(QString::fromStdString(task_root + "/a.txt"),
                              QString::fromStdString(task_root + "/renamed.txt")));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(task_root + "/sub")));
    ASSERT_TRUE(QFile::rename(QString::fromStdString(task_root + "/b.txt"),
                              QString::fromStdString(task_root + "/sub/moved.txt")));
    plat::set_launcher(&launcher);
    ASSERT_TRUE(start_engine()) << start_log;
    ASSERT_TRUE(settle());
    EXPECT_TRUE(launcher.launches().empty());
    EXPECT_TRUE(question->asked().empty());
    const std::map<std::string, std::string> expected = {{"renamed.txt", md5_text("first content")},
                                                         {"sub/", ""},
                                                         {"sub/moved.txt", md5_text("second content")}};
    EXPECT_EQ(remote_state(), expected);
    EXPECT_EQ(local_state(), expected);
}

INSTANTIATE_TEST_SUITE_P(Emulator, DeletionGuard, ::testing::Values(false), api_test::scheme_name);

using LinkGuard = StartupTest;

// Links in the synced folder, there at the first synchronisation and made while the client was
// off (one in place of a synced file), are never followed: the platform holds no byte from
// outside, and the synced file a link took the place of is not deleted there.
TEST_P(LinkGuard, LinksAreNeverFollowedAtStart) {
    const QString outside = QString::fromStdString(kestro_test::make_temp_dir("outside"));
    ASSERT_TRUE(QDir().mkpath(outside + "/dir"));
    kestro_test::write_file((outside + "/secret.txt").toStdString(), "outside secret");
    kestro_test::write_file((outside + "/dir/deep.txt").toStdString(), "deep secret");
    const auto link = [&](const QString& target, const std::string& relative) {
        ASSERT_TRUE(QFile::link(target, QString::fromStdString(task_root + "/" + relative))) << relative;
    };
    local_file("mine.txt", "mine");
    local_file("replaced.txt", "synced");
    link(outside + "/secret.txt", "to-file");
    link(outside + "/dir", "to-folder");
    link("..", "up");
    add_task(TwoWays);
    ASSERT_TRUE(start_engine()) << start_log;
    ASSERT_TRUE(settle());
    const std::map<std::string, std::string> synced{{"mine.txt", md5_text("mine")},
                                                    {"replaced.txt", md5_text("synced")}};
    EXPECT_EQ(remote_state(), synced);
    stop_engine();

    ASSERT_TRUE(QFile::remove(QString::fromStdString(task_root + "/replaced.txt")));
    link(outside + "/secret.txt", "replaced.txt");
    local_file("sub/new.txt", "new");
    link(outside + "/dir", "sub/to-folder-too");
    ASSERT_TRUE(start_engine()) << start_log;
    ASSERT_TRUE(settle());
    std::map<std::string, std::string> expected = synced;
    expected["sub/"] = "";
    expected["sub/new.txt"] = md5_text("new");
    EXPECT_EQ(remote_state(), expected);
    EXPECT_EQ(kestro_test::read_file((outside + "/secret.txt").toStdString()), "outside secret");
}

INSTANTIATE_TEST_SUITE_P(Emulator, LinkGuard, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
