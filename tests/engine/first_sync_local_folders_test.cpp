// The first synchronisation of a folder whose files are all new to the platform: each folder's
// creation looks for the entries it holds that nothing will send, among the changes waiting.
// The start-up's own changes wait in the held list, which that look did not see: every file was
// then handled twice, and each look went over every change of the queue, which the doubles kept
// growing. Counted while the running engine sends trees of two sizes to the emulator: each file's
// creation is handled once, and the look goes over the few changes of the local thread's batch,
// not over the queues.

#include "startup_support.h"

#include <string>

namespace enginetest {
namespace {

struct first_sync_work {
    int creations_handled = 0;
    std::uint64_t changes_gone_over = 0;
};

class FirstSyncLocalFolders : public StartupTest {
protected:
    // A first synchronisation of `folders` folders of `files` files each, all on this device
    // only, in a task of its own.
    first_sync_work first_sync(const std::string& name, int folders, int files) {
        top = make_folder(root, name);
        task_root = kestro_test::make_temp_dir("sync-" + name) + "/" + name;
        for (int f = 0; f < folders; ++f)
            for (int i = 0; i < files; ++i)
                local_file("folder-" + std::to_string(f) + "/file-" + std::to_string(i) + ".txt",
                           name + " " + std::to_string(f) + " " + std::to_string(i));
        add_task(TwoWays);
        first_sync_work work;
        EXPECT_TRUE(start_engine());
        EXPECT_TRUE(settle());
        EXPECT_EQ(remote_state(), local_state());
        EXPECT_EQ(remote_state().size(), static_cast<std::size_t>(folders * (files + 1)));
        work.changes_gone_over = EventManager::instance()->waitingChangesGoneOver();
        const std::string log = engine_log().text();
        for (std::size_t at = log.find("Un fichier a ete cree en local."); at != std::string::npos;
             at = log.find("Un fichier a ete cree en local.", at + 1))
            ++work.creations_handled;
        stop_engine();
        configurationmanager::instance()->remove_task(task_id);
        return work;
    }
};

TEST_P(FirstSyncLocalFolders, EachFileIsHandledOnceAndEachFolderLooksAtAFewChanges) {
    constexpr int small_folders = 2, small_files = 4;
    constexpr int large_folders = 10, large_files = 8;
    const first_sync_work small = first_sync("small", small_folders, small_files);
    const first_sync_work large = first_sync("large", large_folders, large_files);

    EXPECT_EQ(small.creations_handled, small_folders * small_files);
    EXPECT_EQ(large.creations_handled, large_folders * large_files);
    // A folder's look goes over the local thread's batch (the folder's own creation) and its
    // results: a few changes per folder, whatever the queues hold.
    constexpr std::uint64_t per_folder_at_most = 4;
    EXPECT_LE(small.changes_gone_over, per_folder_at_most * small_folders)
        << small.changes_gone_over << " changes gone over for " << small_folders << " folders, "
        << large.changes_gone_over << " for " << large_folders;
    EXPECT_LE(large.changes_gone_over, per_folder_at_most * large_folders)
        << small.changes_gone_over << " changes gone over for " << small_folders << " folders, "
        << large.changes_gone_over << " for " << large_folders;
}

INSTANTIATE_TEST_SUITE_P(Emulator, FirstSyncLocalFolders, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
