// The registry's tree updates with the rows of a real folderscache.db: sync bits, renames,
// removals (with the disk for remove_by_path) and folder moves, refusing what would break a
// tree.
#include "engine_test_support.h"

#include <QDir>
#include <QFile>

using namespace enginetest;

namespace {

// Folders 10, 11 and 12 stand in both trees, while f.txt is local and g.txt remote. Each test can
// change one tree and use the other to show that it was left alone.
class RegistryUpdates : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        root = kestro_test::make_temp_dir("sync");
        auto* local = folder_node(100, "sync");
        auto* a = add(local, folder_node(10, "a"));
        auto* b = add(a, folder_node(11, "b"));
        add(b, file_node(111, "f.txt"));
        add(local, folder_node(12, "c"));
        add(local, file_node(101, "top.txt"));
        auto* remote = folder_node(100, "sync");
        auto* ra = add(remote, folder_node(10, "a"));
        add(ra, folder_node(11, "b"));
        add(ra, file_node(112, "g.txt"));
        add(remote, folder_node(12, "c"));
        install_task(1, root, local, remote);
    }
    std::string root;
};

// Fetches a fresh copy at each call, since an earlier copy would not show later changes. The -1
// for a folder not found keeps it apart from a folder whose bits are 0.
int remote_bits(int task, const std::string& path) {
    auto node = folder_tree_registry::instance()->folder_by_path(task, path, 1);
    return node ? node->sync_type : -1;
}

}  // namespace

TEST_F(RegistryUpdates, sync_bits_change_only_the_remote_node) {
    const int bits = 5;
    EXPECT_TRUE(registry().set_sync_bits(1, 11, &bits));
    EXPECT_EQ(remote_bits(1, root + "/a/b"), 5);
    // Clearing removes just the bits of the mask: 5 is 101 in binary, and without 1 it leaves 100,
    // which is 4.
    const int clear = 1;
    EXPECT_TRUE(registry().clear_sync_bits(1, 11, &clear));
    EXPECT_EQ(remote_bits(1, root + "/a/b"), 4);
    EXPECT_TRUE(registry().set_sync_bits(1, 999, &bits));  // known task, unknown folder
    // The result tells whether the task is known, not whether a folder was changed: false here for
    // task 2, true above for folder 999.
    EXPECT_FALSE(registry().set_sync_bits(2, 11, &bits));
    EXPECT_EQ(registry().folder_by_path(1, root + "/a/b", 0)->sync_type, 0);
}

TEST_F(RegistryUpdates, renames_rewrite_the_row) {
    EXPECT_FALSE(registry().rename_local_folder(1, 999, "x"));
    EXPECT_FALSE(registry().rename_local_folder(3, 10, "x"));
    EXPECT_TRUE(registry().rename_local_folder(1, 10, "renamed"));
    // Paths are put together from the current names of the ancestors, so renaming folder 10 moves
    // the path of folder 11 without touching 11 itself.
    EXPECT_EQ(registry().folder_local_path(1, 11), root + "/renamed/b");
    EXPECT_EQ(cache_value("SELECT name FROM LocalFolders WHERE id=10 AND task_id=1"), "renamed");
    // Each tree has its own table in the cache; the remote row keeps the old name until the remote
    // folder is renamed too.
    EXPECT_EQ(cache_value("SELECT name FROM RemoteFolders WHERE id=10 AND task_id=1"), "a");
    EXPECT_TRUE(registry().rename_remote_folder(1, 10, "other"));
    EXPECT_EQ(cache_value("SELECT name FROM RemoteFolders WHERE id=10 AND task_id=1"), "other");
}

TEST_F(RegistryUpdates, removals_of_remote_nodes_and_their_rows) {
    EXPECT_FALSE(registry().remove_file(1, 0));
    EXPECT_FALSE(registry().remove_file(1, 999));
    EXPECT_TRUE(registry().remove_file(1, 112));
    EXPECT_FALSE(registry().has_file(1, 112, false));
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM RemoteFiles WHERE id=112"), "0");

    // The three failures are told apart: an unknown task, the id 0, and an id that the remote tree
    // lacks.
    EXPECT_EQ(registry().remove_remote_folder(3, 10).status, TaskNotFound);
    EXPECT_EQ(registry().remove_remote_folder(1, 0).status, Unknown);
    EXPECT_EQ(registry().remove_remote_folder(1, 999).status, ElementNotFound);
    EXPECT_EQ(registry().remove_remote_folder(1, 10).status, Ok);
    EXPECT_FALSE(registry().has_folder(1, 11, false));
    // Folder 11 lies below 10, so its node and its row go along with the parent's.
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM RemoteFolders WHERE id IN (10, 11)"), "0");
    EXPECT_TRUE(registry().has_folder(1, 11, true));  // the local tree is another tree
}

TEST_F(RegistryUpdates, removal_by_path_with_and_without_the_disk) {
    // Puts the folders on the disk as well, so that the test can tell a node leaving the tree from
    // a file leaving the disk.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/a/b")));
    kestro_test::write_file(root + "/a/b/f.txt", "f");
    kestro_test::write_file(root + "/untracked.txt", "u");

    // With leave_disk the whole subtree leaves the tree and the cache, file 111 included, while
    // f.txt stays where it is.
    EXPECT_TRUE(registry().remove_by_path(1, root + "/a/b", leave_disk));
    EXPECT_FALSE(registry().has_folder(1, 11, true));
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFolders WHERE id=11"), "0");
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFiles WHERE id=111"), "0");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(root + "/a/b/f.txt")));

    // A path the tree does not know still goes to the recycle bin.
    EXPECT_TRUE(registry().remove_by_path(1, root + "/untracked.txt", to_recycle_bin));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root + "/untracked.txt")));
    EXPECT_TRUE(in_trash("untracked.txt"));

    EXPECT_TRUE(registry().remove_by_path(1, root + "/top.txt", delete_for_good));
    EXPECT_FALSE(registry().has_file(1, 101, true));

    // Nothing outside the task's folder, nor the folder itself, is deleted on its behalf.
    const std::string outside = kestro_test::make_temp_dir("outside") + "/keep.txt";
    kestro_test::write_file(outside, "k");
    // True comes back although the file is kept, so the result says nothing about the disk. False
    // is expected further down, for a task that is not installed.
    EXPECT_TRUE(registry().remove_by_path(1, outside, delete_for_good));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(outside)));
    EXPECT_TRUE(registry().remove_by_path(1, root, delete_for_good));
    EXPECT_TRUE(QDir(QString::fromStdString(root)).exists());
    EXPECT_FALSE(registry().remove_by_path(5, root + "/a", delete_for_good));
}

TEST_F(RegistryUpdates, folder_moves_in_one_tree) {
    EXPECT_FALSE(registry().move_local_folder(1, 11, 999));
    // A refused move must leave the folder attached where it was, so the target has to be checked
    // before anything is detached.
    EXPECT_EQ(registry().folder_local_path(1, 11), root + "/a/b");
    // Folder 11 lies inside 10; accepting this would make a cycle and cut both off from the root.
    EXPECT_FALSE(registry().move_local_folder(1, 10, 11));  // into its own subfolder
    EXPECT_FALSE(registry().move_local_folder(1, 10, 10));
    EXPECT_EQ(registry().folder_local_path(1, 11), root + "/a/b");
    EXPECT_FALSE(registry().move_local_folder(4, 11, 12));

    EXPECT_TRUE(registry().move_local_folder(1, 11, 12));
    EXPECT_EQ(registry().folder_local_path(1, 11), root + "/c/b");
    // The file follows its folder: its path is derived through the new parent, 12.
    EXPECT_EQ(registry().file_local_path(1, 111, true), root + "/c/b/f.txt");
    EXPECT_EQ(cache_value("SELECT parent_id FROM LocalFolders WHERE id=11 AND task_id=1"), "12");
    // The local move leaves the remote row under 10; the two trees may disagree until the remote
    // folder is moved as well.
    EXPECT_EQ(cache_value("SELECT parent_id FROM RemoteFolders WHERE id=11 AND task_id=1"), "10");
    EXPECT_TRUE(registry().move_remote_folder(1, 11, 100));
    // The remote folder now hangs directly below the root, 100, so it is found one level higher
    // than before.
    EXPECT_EQ(registry().id_by_path(1, root + "/b", false, true, 1), 11);
    EXPECT_EQ(cache_value("SELECT parent_id FROM RemoteFolders WHERE id=11 AND task_id=1"), "100");
}
