// Making a platform folder present locally, on real folders with a real cache: the whole chain
// created with an own-change record per folder, the path-length and trailing-character
// refusals, a creation the disk refuses, a folder known under another id, and names from the
// platform that cannot be local names.
#include "engine_test_support.h"

#include "platform/fs_ops.h"
#include "platform/system_info.h"
#include "support/log_capture.h"

#include <QDir>

using namespace enginetest;

namespace {

// The tests install two folder trees for one task over a new temporary directory, ask the registry
// to make a remote folder present locally by id or by path, and compare the returned status and
// text with what the disk, the own-change records, the cache and the log then show. make_task has
// to run before any request, since it sets root and installs the trees. Later changes to the
// remote side go through rename_remote_folder, which lets one task serve several names.
bool is_dir(const std::string& path) { return QFileInfo(QString::fromStdString(path)).isDir(); }

// Ids used throughout: 100 is the root in both trees, 10 is "a", 11 is "a/b" and 20 is the folder
// whose name a test chooses.
class FolderAdditions : public EngineTest {
protected:
    // The remote tree holds root/a/b and root/<name>; the local tree only the root (and what a
    // test adds).
    void make_task(const std::string& extra_name = "x", FolderInfo* local = nullptr) {
        // Each call takes a new directory, so a test that calls this again starts with an empty
        // disk.
        root = kestro_test::make_temp_dir("sync");
        auto* remote = folder_node(100, "sync", 7);
        auto* a = add(remote, folder_node(10, "a"));
        add(a, folder_node(11, "b"));
        add(remote, folder_node(20, extra_name));
        // The 7 given to the local root is the sync_type that the first test expects to find on
        // the newly created "a".
        install_task(1, root, local ? local : folder_node(100, "sync", 7), remote);
    }
    std::string root;
};

}  // namespace

TEST_F(FolderAdditions, the_whole_chain_is_created_and_announced) {
    make_task();
    // Only 11 is asked for; its missing parent 10 has to be created on the way.
    EXPECT_EQ(registry().add_folder_to_local_list(1, 11, 1).status, Ok);
    EXPECT_TRUE(is_dir(root + "/a/b"));
    // Parents come first, in the order the folders have to be made.
    EXPECT_EQ(own_changes(LocalElementCreated), (std::vector<std::string>{root + "/a", root + "/a/b"}));
    EXPECT_EQ(registry().id_by_path(1, root + "/a/b", false, true, 0), 11);
    EXPECT_EQ(registry().folder_by_path(1, root + "/a", 0)->sync_type, 7);  // from its parent
    EXPECT_EQ(cache_rows("SELECT id, parent_id FROM LocalFolders WHERE task_id=1 AND id IN (10, 11) ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"10", "100"}, {"11", "10"}}));
    // A second time nothing is created or announced again.
    EXPECT_EQ(registry().add_folder_to_local_list(1, 11, 1).status, Ok);
    // Still the two records of the first call; four would mean the second call had announced the
    // chain again.
    EXPECT_EQ(own_changes(LocalElementCreated).size(), 2u);
}

TEST_F(FolderAdditions, refusals_before_anything_is_created) {
    make_task("trailing.");
    EXPECT_EQ(registry().add_folder_to_local_list(2, 11, 1).status, TaskNotFound);
    EXPECT_EQ(registry().add_folder_to_local_list(1, 999, 1).status, ElementNotFound);
    const tree_result dot = registry().add_folder_to_local_list(1, 20, 1);
    EXPECT_EQ(dot.status, InvalidCase);
    EXPECT_EQ(dot.text, root + "/trailing.");
    EXPECT_FALSE(is_dir(root + "/trailing."));
    // Renaming id 20 tries a trailing space on the same task, after the trailing dot.
    registry().rename_remote_folder(1, 20, "blank ");
    EXPECT_EQ(registry().add_folder_to_local_list(1, 20, 1).status, InvalidCase);
    EXPECT_TRUE(own_changes(LocalElementCreated).empty());
}

TEST_F(FolderAdditions, folder_paths_over_247_units_are_refused_while_long_paths_are_off) {
    make_task();
    plat::set_long_paths_enabled(false);
    // Longest name that still fits after root and the separator. With a root of 30 characters,
    // room is 216: a name of 217 makes a path of 248 and is refused, one of 216 makes exactly 247
    // and passes.
    const std::size_t room = 247 - (root.size() + 1);
    // Keeps the name within the usual 255-byte limit of a single name, so that only the path
    // length decides. It also stops the test if root is so long that the unsigned subtraction
    // wraps.
    ASSERT_LT(room, 255u);
    registry().rename_remote_folder(1, 20, std::string(room + 1, 'n'));
    const tree_result too_long = registry().add_folder_to_local_list(1, 20, 1);
    EXPECT_EQ(too_long.status, LocalPathTooLong);
    EXPECT_EQ(too_long.text, root + "/" + std::string(room + 1, 'n'));
    registry().rename_remote_folder(1, 20, std::string(room, 'n'));
    EXPECT_EQ(registry().add_folder_to_local_list(1, 20, 1).status, Ok);
    EXPECT_TRUE(is_dir(root + "/" + std::string(room, 'n')));
}

TEST_F(FolderAdditions, a_creation_the_disk_refuses_withdraws_its_announcement) {
    make_task();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/A")));
    // The creation of "a" is made to fail while "A" exists, because the status depends on what is
    // found beside the refused path.
    plat::inject_failure(root + "/a", plat::op_create, 5);
    const tree_result refused = registry().add_folder_to_local_list(1, 11, 1);
    EXPECT_EQ(refused.status, InvalidCase);  // a folder of another letter case is there
    EXPECT_EQ(refused.text, root + "/a");
    EXPECT_TRUE(own_changes(LocalElementCreated).empty());
    plat::clear_injected_failures();
    ASSERT_TRUE(QDir(QString::fromStdString(root)).rmdir("A"));
    // The same failure with "A" gone: no folder of another case explains it, so the status is
    // Unknown.
    plat::inject_failure(root + "/a", plat::op_create, 5);
    EXPECT_EQ(registry().add_folder_to_local_list(1, 11, 1).status, Unknown);
    EXPECT_TRUE(own_changes(LocalElementCreated).empty());
}

TEST_F(FolderAdditions, a_folder_known_under_another_id_takes_the_new_one) {
    auto* local = folder_node(100, "sync", 7);
    // The local tree knows "a" as 99 while the remote tree has it as 10.
    add(local, folder_node(99, "a"));
    make_task("x", local);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/a")));
    kestro_test::log_capture log(0);
    EXPECT_EQ(registry().add_folder_to_local_list(1, 10, 1).status, Ok);
    EXPECT_EQ(registry().id_by_path(1, root + "/a", false, true, 0), 10);
    // The old row must go, or the cache would hold two ids for one folder.
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFolders WHERE id=99"), "0");
    EXPECT_EQ(cache_value("SELECT parent_id FROM LocalFolders WHERE id=10 AND task_id=1"), "100");
    // The log text is matched literally, so rewording the message breaks this check.
    EXPECT_NE(log.text().find("[Evt] fona=\"" + root + "/a\" foid=10 taid=1 Attention"), std::string::npos);
    EXPECT_NE(log.text().find("avec l'id 99."), std::string::npos);
}

TEST_F(FolderAdditions, platform_names_that_cannot_be_local_names_never_reach_the_disk) {
    // Joined to root, ".." would name its parent and "x/y" a folder inside another; the empty name
    // would name root itself.
    for (const char* name : {"..", ".", "", "x/y", "x\\y"}) {
        SCOPED_TRACE(name);
        make_task(name);
        const tree_result result = registry().add_folder_to_local_list(1, 20, 1);
        EXPECT_EQ(result.status, InvalidName);
        EXPECT_EQ(QDir(QString::fromStdString(root)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 0);
        // Clears the engine so that the next name can install task 1 afresh.
        reset_engine();
    }
}

TEST_F(FolderAdditions, local_chains_follow_the_remote_tree) {
    make_task();
    // The root is already there, so this succeeds with nothing to create.
    EXPECT_TRUE(registry().ensure_local_folders(1, root, 1));
    EXPECT_TRUE(own_changes(LocalElementCreated).empty());
    EXPECT_TRUE(registry().ensure_local_folders(1, root + "/a/b", 0));
    EXPECT_FALSE(is_dir(root + "/a"));  // create 0: the trees only
    EXPECT_EQ(registry().id_by_path(1, root + "/a/b", false, true, 0), 11);
    kestro_test::log_capture log(0);
    // "unknown" is not in the remote tree, so there is no id to give the chain and the call fails
    // even with creation on.
    EXPECT_FALSE(registry().ensure_local_folders(1, root + "/unknown/c", 1));
    EXPECT_NE(log.text().find("[Evt] padd_folder_to_local_list : impossible de recuperer le dossier local : \"" + root +
                              "/unknown/c\" Create on FileSystem : 1"),
              std::string::npos);
    EXPECT_FALSE(registry().ensure_local_folders(4, root + "/a", 1));
}
