// A folder deleted here that another device wrote into meanwhile is not deleted there: the
// platform's folder comes back here instead. The client stopped before it came back (a kill):
// the next start still brings back all of it, the files this device knew included.

#include "startup_support.h"

#include <QDir>

namespace enginetest {
namespace {

class FolderFetchBack : public StartupTest {
protected:
    std::int64_t platform_folder(const std::string& name) {
        const folder_tree_result listed = client.get_folder_tree(top, 1, 0);
        if (!listed.tree) return 0;
        for (const FolderInfo* folder : listed.tree->folders)
            if (folder && folder->name == name) return folder->id;
        return 0;
    }
};

TEST_P(FolderFetchBack, a_stop_before_the_folder_came_back_still_brings_back_the_files_known_here) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    local_file("dir4/known.txt", "known here before the deletion");
    // Not all of the task's files go: no mass deletion to hold.
    local_file("other.txt", "stays");
    ASSERT_TRUE(settle());
    const std::int64_t folder = platform_folder("dir4");
    ASSERT_NE(folder, 0);

    // The other device's file stays unknown here until the deletion is handled, and no download
    // gets through: the client stops before anything came back.
    api_test::add_fault(*emulator, R"rule({"path":"/api/sync/event/.*","status":503,"times":100000})rule");
    api_test::add_fault(*emulator, R"rule({"method":"GET","path":"/api/file/[0-9]+/download","status":503,"times":100000})rule");
    ASSERT_NE(remote_file("theirs.txt", "written by the other device", folder), 0);
    ASSERT_TRUE(QDir(QString::fromStdString(task_root + "/dir4")).removeRecursively());
    ASSERT_TRUE(api_test::pump_while_not(
        [&] { return engine_log().text().find("un autre appareil y a ecrit depuis") != std::string::npos; }, 30000));

    stop_engine();
    api_test::clear_faults(*emulator);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    // What waited for the deletion to be handled is tried again after a pause.
    EXPECT_TRUE(api_test::pump_while_not([&] { return local_state().count("dir4/known.txt") != 0; }, 30000))
        << "the file known here never came back";
    ASSERT_TRUE(settle());
    const auto remote = remote_state();
    EXPECT_EQ(remote.count("dir4/known.txt"), 1u);
    EXPECT_EQ(remote.count("dir4/theirs.txt"), 1u);
    EXPECT_EQ(local_state(), remote);
}

INSTANTIATE_TEST_SUITE_P(Emulator, FolderFetchBack, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
