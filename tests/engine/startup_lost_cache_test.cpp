// The start after the task's cache was lost or emptied while the client was off.

#include "startup_support.h"

namespace enginetest {
namespace {

using LostCache = StartupTest;

// A cache that is missing, or that lists nothing, says nothing about deletions: the start
// makes a first synchronisation, which keeps everything on both sides.
TEST_P(LostCache, MissingOrEmptiedCacheDeletesNothing) {
    for (const bool emptied : {false, true}) {
        SCOPED_TRACE(emptied ? "emptied" : "missing");
        stop_engine();
        serverconfig configured;
        configurationmanager::instance()->get_config(&configured);
        for (const synctask& task : configured.tasks) configurationmanager::instance()->remove_task(task.id);
        top = make_folder(root, emptied ? "top-emptied" : "top-missing");
        QDir(QString::fromStdString(task_root)).removeRecursively();
        QDir().mkpath(QString::fromStdString(task_root));
        remote_file("on_platform.txt", "platform", top);
        local_file("in_folder.txt", "folder");
        add_task(TwoWays);
        ASSERT_TRUE(start_engine());
        ASSERT_TRUE(settle());
        stop_engine();

        local_file("added_meanwhile.txt", "meanwhile");
        remote_file("added_there.txt", "there", top);
        databasemanager* db = databasemanager::instance();
        if (emptied) {
            // The rows below the top folder are gone; the top itself and the event numbers stay.
            dbtest::connection cache(db->folderscache_path());
            dbtest::rows(cache, "DELETE FROM LocalFiles");
            dbtest::rows(cache, "DELETE FROM RemoteFiles");
        } else {
            db->deleteTaskCache(task_id);
        }
        ASSERT_TRUE(start_engine());
        ASSERT_TRUE(settle());
        const auto local = local_state();
        const auto remote = remote_state();
        EXPECT_EQ(local, remote);
        for (const char* name : {"on_platform.txt", "in_folder.txt", "added_meanwhile.txt", "added_there.txt"})
            EXPECT_EQ(local.count(name), 1u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Emulator, LostCache, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
