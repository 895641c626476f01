// A folder deleted here that another device wrote into meanwhile is not deleted there: the
// platform's folder comes back here instead. The client stopped before all of it came back (a
// kill): the next start still brings back the rest, the files this device knew included.

#include "startup_support.h"

#include <QDir>
#include <QFile>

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
    std::int64_t platform_file(std::int64_t folder, const std::string& name) {
        const folder_tree_result listed = client.get_folder_tree(folder, 0, 0);
        if (!listed.tree) return 0;
        for (const FileInfo* file : listed.tree->files)
            if (file && file->name == name) return file->id;
        return 0;
    }
    // The deletion of the folder is refused, since the other device wrote into it: the folder
    // comes back, then its files.
    void delete_folder_another_device_wrote_into(std::int64_t folder) {
        ASSERT_NE(remote_file("theirs.txt", "written by the other device", folder), 0);
        ASSERT_TRUE(QDir(QString::fromStdString(task_root + "/dir4")).removeRecursively());
        ASSERT_TRUE(api_test::pump_while_not(
            [&] { return engine_log().text().find("un autre appareil y a ecrit depuis") != std::string::npos; },
            30000));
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
    delete_folder_another_device_wrote_into(folder);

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

TEST_P(FolderFetchBack, a_stop_after_the_folder_came_back_still_brings_back_the_files_still_to_come) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    local_file("dir4/first.txt", "came back before the stop");
    local_file("dir4/second.txt", "still to come at the stop");
    local_file("other.txt", "stays");
    ASSERT_TRUE(settle());
    const std::int64_t folder = platform_folder("dir4");
    ASSERT_NE(folder, 0);
    const std::int64_t second = platform_file(folder, "second.txt");
    ASSERT_NE(second, 0);

    // The folder and its first file come back; the second file's download fails until the stop.
    api_test::add_fault(*emulator, R"rule({"path":"/api/sync/event/.*","status":503,"times":100000})rule");
    api_test::add_fault(*emulator, R"rule({"method":"GET","path":"/api/file/)rule" + std::to_string(second) +
                                       R"rule(/download","status":503,"times":100000})rule");
    delete_folder_another_device_wrote_into(folder);
    ASSERT_TRUE(api_test::pump_while_not([&] { return local_state().count("dir4/first.txt") != 0; }, 30000));

    stop_engine();
    api_test::clear_faults(*emulator);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(api_test::pump_while_not([&] { return local_state().count("dir4/second.txt") != 0; }, 30000))
        << "the file still to come never came back";
    ASSERT_TRUE(settle());
    EXPECT_EQ(local_state(), remote_state());
}

// What comes back at a start is only what the local cache let go of to fetch it again: a file
// deleted here whose deletion had not reached the platform at the stop is still deleted there.
TEST_P(FolderFetchBack, a_deletion_not_yet_sent_at_the_stop_is_sent_at_the_start) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    local_file("dir4/gone.txt", "deleted here");
    local_file("dir4/kept.txt", "stays");
    ASSERT_TRUE(settle());
    const std::int64_t folder = platform_folder("dir4");
    const std::int64_t gone = platform_file(folder, "gone.txt");
    ASSERT_NE(gone, 0);

    api_test::add_fault(*emulator, R"rule({"method":"DELETE","path":"/api/file/.*","status":503,"times":100000})rule");
    ASSERT_TRUE(QFile::remove(QString::fromStdString(task_root + "/dir4/gone.txt")));
    ASSERT_TRUE(api_test::pump_while_not(
        [&] {
            for (const auto& request : api_test::requests(*emulator))
                if (request.method == "DELETE" && request.target.find("/api/file/") != std::string::npos) return true;
            return false;
        },
        30000));

    stop_engine();
    api_test::clear_faults(*emulator);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(platform_file(folder, "gone.txt"), 0) << "the deletion was not sent";
    EXPECT_EQ(local_state().count("dir4/gone.txt"), 0u) << "the deleted file came back";
    EXPECT_EQ(local_state(), remote_state());
}

INSTANTIATE_TEST_SUITE_P(Emulator, FolderFetchBack, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
