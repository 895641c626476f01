// The engine started against the emulator after its user moved a synchronised folder while the
// client was off: the move reaches the platform as a move, and what the platform put into that
// folder meanwhile lands at the folder's new place, what it deleted there goes from that place.
// What the user took out of the moved folder while the client was off goes from it on the platform.

#include "startup_support.h"

#include <QFile>

namespace enginetest {
namespace {

// What the platform did to the moved folder while the client was off.
struct platform_meanwhile {
    bool adds_a_file = false;      // a new file put into the moved folder
    bool renames_target = false;   // the folder it went into renamed
    bool deletes_a_file = false;   // a file of the moved folder deleted
};

// What the user did to the moved folder's content after moving it, still while the client was off.
enum class user_meanwhile { nothing, moves_a_file_out, deletes_a_file, deletes_a_subfolder };

class StartupMovedFolders : public StartupTest {
protected:
    void run(platform_meanwhile meanwhile, user_meanwhile user = user_meanwhile::nothing);
};

void StartupMovedFolders::run(platform_meanwhile meanwhile, user_meanwhile user) {
    local_file("moved/inside.txt", "inside");
    local_file("moved/doomed.txt", "doomed");
    local_file("moved/sub/deep.txt", "deep");
    local_file("target/there.txt", "there");
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    ASSERT_EQ(remote_state().count("moved/inside.txt"), 1u);
    stop_engine();

    ASSERT_TRUE(QDir().rename(QString::fromStdString(task_root + "/moved"),
                              QString::fromStdString(task_root + "/target/moved")));
    const QString doomed_here = QString::fromStdString(task_root + "/target/moved/doomed.txt");
    if (user == user_meanwhile::moves_a_file_out) {
        ASSERT_TRUE(QFile::rename(doomed_here, QString::fromStdString(task_root + "/target/doomed.txt")));
    }
    if (user == user_meanwhile::deletes_a_file) {
        ASSERT_TRUE(QFile::remove(doomed_here));
    }
    if (user == user_meanwhile::deletes_a_subfolder) {
        ASSERT_TRUE(QDir(QString::fromStdString(task_root + "/target/moved/sub")).removeRecursively());
    }
    folder_tree_result listed = client.get_folder_tree(top, -1, 0);
    ASSERT_EQ(listed.code, API_OK);
    FolderInfo* moved = foldersmanip::get_folder_by_name(listed.tree.get(), "moved", false, false);
    const FolderInfo* target = foldersmanip::get_folder_by_name(listed.tree.get(), "target", false, false);
    ASSERT_TRUE(moved && target);
    const std::int64_t moved_id = moved->id;
    if (meanwhile.adds_a_file) remote_file("came.txt", "came in", moved_id);
    if (meanwhile.deletes_a_file) {
        const FileInfo* doomed = foldersmanip::get_file_by_name(moved, "doomed.txt", false, false);
        ASSERT_TRUE(doomed);
        ASSERT_EQ(client.delete_file(doomed->id, nullptr), delete_file_result::Ok);
    }
    std::string target_name = "target";
    if (meanwhile.renames_target) {
        ASSERT_EQ(client.rename_folder(target->id, "renamed").second, API_OK);
        target_name = "renamed";
    }

    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto local = local_state();
    const auto remote = remote_state();
    EXPECT_EQ(local, remote);
    const std::string place = target_name + "/moved/";
    EXPECT_EQ(remote.count("moved/"), 0u);
    EXPECT_EQ(remote.count(place + "inside.txt"), 1u);
    if (meanwhile.adds_a_file) {
        EXPECT_EQ(local.count(place + "came.txt"), 1u);
    }
    // Gone from the new place here, not left behind to stay unsent.
    const bool doomed_gone = meanwhile.deletes_a_file || user == user_meanwhile::moves_a_file_out ||
                             user == user_meanwhile::deletes_a_file;
    EXPECT_EQ(local.count(place + "doomed.txt"), doomed_gone ? 0u : 1u);
    // What the user took out of the folder after moving it does not stay in it on the platform.
    EXPECT_EQ(remote.count(place + "doomed.txt"), doomed_gone ? 0u : 1u);
    EXPECT_EQ(remote.count(target_name + "/doomed.txt"), user == user_meanwhile::moves_a_file_out ? 1u : 0u);
    const std::size_t sub_kept = user == user_meanwhile::deletes_a_subfolder ? 0u : 1u;
    EXPECT_EQ(remote.count(place + "sub/"), sub_kept);
    EXPECT_EQ(remote.count(place + "sub/deep.txt"), sub_kept);
    // Moved, not made again: the platform keeps the folder's id.
    folder_tree_result after = client.get_folder_tree(top, -1, 0);
    ASSERT_EQ(after.code, API_OK);
    FolderInfo* parent = foldersmanip::get_folder_by_name(after.tree.get(), target_name, false, false);
    ASSERT_TRUE(parent);
    const FolderInfo* kept = foldersmanip::get_folder_by_name(parent, "moved", false, false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, moved_id);
}

TEST_P(StartupMovedFolders, AFolderMovedWhileStoppedMovesOnThePlatform) { run({}); }
TEST_P(StartupMovedFolders, AFileThePlatformPutIntoItLandsAtItsNewPlace) { run({true, false, false}); }
TEST_P(StartupMovedFolders, ItsNewParentRenamedOnThePlatformToo) { run({true, true, false}); }
TEST_P(StartupMovedFolders, AFileThePlatformDeletedInItGoesFromItsNewPlace) { run({false, false, true}); }
TEST_P(StartupMovedFolders, AFileTheUserMovedOutOfItLeavesItOnThePlatform) {
    run({}, user_meanwhile::moves_a_file_out);
}
TEST_P(StartupMovedFolders, AFileTheUserDeletedInItGoesFromThePlatform) { run({}, user_meanwhile::deletes_a_file); }
TEST_P(StartupMovedFolders, AFileTheUserDeletedInItWhileThePlatformAddedOne) {
    run({true, false, false}, user_meanwhile::deletes_a_file);
}
TEST_P(StartupMovedFolders, ASubfolderTheUserDeletedInItGoesFromThePlatform) {
    run({}, user_meanwhile::deletes_a_subfolder);
}

INSTANTIATE_TEST_SUITE_P(Emulator, StartupMovedFolders, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
