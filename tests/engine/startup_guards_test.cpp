// The guard of the start-up against losing what the user has: a comparison that implies more
// local deletions than the limit restarts the client for a new first synchronisation instead
// of deleting on the platform.

#include "startup_support.h"

namespace enginetest {
namespace {

std::size_t remote_files(const std::map<std::string, std::string>& state) {
    std::size_t n = 0;
    for (const auto& [path, md5] : state)
        if (path.back() != '/') ++n;
    return n;
}

class DeletionGuard : public StartupTest {
protected:
    // `folders` folders of `per_folder` identical files on both sides, synchronised, then every
    // file deleted locally while the client is off; the result of the next start. Folders of a
    // hundred files keep each deletion's look-up of its platform folder short.
    bool delete_all_offline(int folders, int per_folder) {
        api_test::control_json(*emulator, "POST", "tree",
                               "{\"owner\":\"alice\",\"parent\":" + std::to_string(top) + ",\"fanout\":[" +
                                   std::to_string(folders) + "],\"files\":" + std::to_string(per_folder) +
                                   ",\"content\":\"x\"}");
        std::vector<std::string> files;
        for (int f = 0; f < folders; ++f)
            for (int i = 0; i < per_folder; ++i)
                files.push_back("F1-" + std::to_string(f) + "/file-" + std::to_string(i) + ".txt");
        for (const std::string& file : files) local_file(file, "x");
        add_task(TwoWays);
        EXPECT_TRUE(start_engine());
        EXPECT_TRUE(settle());
        EXPECT_EQ(remote_files(remote_state()), files.size());
        stop_engine();
        for (const std::string& file : files) QFile::remove(QString::fromStdString(task_root + "/" + file));
        plat::set_launcher(&launcher);
        const bool started = start_engine();
        plat::set_launcher(nullptr);
        return started;
    }
    plat::recording_launcher launcher;
};

TEST_P(DeletionGuard, ThousandLocalDeletionsArePropagated) {
    ASSERT_TRUE(delete_all_offline(10, 100));
    ASSERT_TRUE(settle(600000));
    EXPECT_EQ(remote_files(remote_state()), 0u);
    EXPECT_TRUE(launcher.launches().empty());
}

TEST_P(DeletionGuard, OneMoreRestartsForANewFirstSynchronisation) {
    EXPECT_FALSE(delete_all_offline(11, 91));
    const auto launches = launcher.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(QFileInfo(QString::fromStdString(launches[0].target)).fileName(), "reboot.sh");
    EXPECT_EQ(remote_files(remote_state()), 1001u);
    std::string priority;
    bool synced = true;
    ASSERT_EQ(databasemanager::instance()->getTaskSync(task_id, priority, synced), 1);
    EXPECT_FALSE(synced);
    EXPECT_EQ(priority, "none");
    EXPECT_NE(start_log.find("[CCH] 1001 elements supprimes en local d'apres la comparaison du cache."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Emulator, DeletionGuard, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
