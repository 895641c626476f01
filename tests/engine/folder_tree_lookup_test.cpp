// The folder-tree registry's look-ups over a fixture tree: ids and nodes by path (a folder
// winning over a file, the root, a path outside the task), local paths by id, copies that
// the registry no longer touches, and the Unicode rules of the remote and the local walks.
#include "engine_test_support.h"

using namespace enginetest;

namespace {

// Spelled as UTF-8 byte escapes so that the editor or compiler cannot change the form. A hex
// escape swallows every hex digit after it, so a letter from a to f right behind one would need a
// split literal.
const std::string nfc_cafe = "Caf\xC3\xA9.txt";     // é as one code point
const std::string nfd_cafe = "Cafe\xCC\x81.txt";    // e + combining acute
const std::string nfc_reunion = "R\xC3\xA9union";
const std::string nfd_reunion = "Re\xCC\x81union";

// Task 1's two trees share ids 100, 42 and 1001 but differ elsewhere: 43, 44 and 1002 to 1004 are
// local, 45 and 1005 remote. A look-up in the wrong tree therefore shows up as a missing or
// unexpected id.
class RegistryLookups : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        root = kestro_test::make_temp_dir("sync1");
        auto* local = folder_node(100, "sync1");
        auto* docs = add(local, folder_node(42, "docs"));
        add(docs, file_node(1001, "a.txt", 5, "aaaa"));
        auto* deep = add(docs, folder_node(43, "deep"));
        add(deep, file_node(1002, "b.txt", 7, "bbbb"));
        add(local, folder_node(44, "same"));
        // Shares its name with folder 44, which lets the look-ups show which of the two wins under
        // each pair of accept flags.
        add(local, file_node(1003, "same", 1, "ssss"));
        // The hash repeats that of a.txt on purpose: files_like needs two local files with the
        // same one.
        add(local, file_node(1004, nfc_cafe, 2, "aaaa"));
        auto* remote = folder_node(100, "sync1");
        auto* remote_docs = add(remote, folder_node(42, "docs"));
        auto* remote_file = add(remote_docs, file_node(1001, "a.txt", 5, "aaaa"));
        remote_file->modification = std::string("2024-06-02T08:00:00+00:00");
        auto* reunion = add(remote, folder_node(45, nfc_reunion));
        add(reunion, file_node(1005, "r.txt"));
        install_task(1, root, local, remote);

        // Task 2 has ids of its own, so local_file_by_id, which takes no task id, can be seen to
        // search beyond task 1.
        auto* other = folder_node(200, "sync2");
        add(other, file_node(2001, "z.bin", 123, "zzzz"));
        install_task(2, kestro_test::make_temp_dir("sync2"), other, folder_node(200, "sync2"));
    }
    std::string root;
};

}  // namespace

TEST_F(RegistryLookups, ids_by_path) {
    struct row {
        std::string path;
        bool accept_file, accept_folder;
        // 0 selects the local tree and 1 the remote one: b.txt is found with 0, r.txt with 1.
        int tree;
        std::int64_t expected;
    };
    // An expected 0 means that nothing was found or that the kind found was not accepted. The root
    // is a special case: it gives 100 when either flag is set, even for files alone, and 0 once
    // both are false. Doubled slashes and "." elements do not hinder a match.
    const row rows[] = {
        {root, false, true, 0, 100},
        {root + "/", true, false, 0, 100},
        {root, false, false, 0, 0},
        {root + "/docs", false, true, 0, 42},
        {root + "/docs/a.txt", true, false, 0, 1001},
        {root + "/docs/a.txt", false, true, 0, 0},
        {root + "/docs//deep/./b.txt", true, true, 0, 1002},
        {root + "/same", true, true, 0, 44},
        {root + "/same", true, false, 0, 1003},
        {root + "/missing/a.txt", true, true, 0, 0},
        {root + "x/docs", true, true, 0, 0},  // another folder whose name starts with the root's
        {"/elsewhere/docs", true, true, 0, 0},
        {root + "/" + nfd_reunion + "/r.txt", true, false, 1, 1005},
        {root + "/" + nfd_reunion, false, true, 1, 45},
        {root + "/" + nfd_cafe, true, false, 0, 0},  // the local walk compares bytes
        {root + "/" + nfc_cafe, true, false, 0, 1004},
    };
    for (const row& r : rows)
        EXPECT_EQ(registry().id_by_path(1, r.path, r.accept_file, r.accept_folder, r.tree), r.expected) << r.path;
    // The path is valid for task 1, but no task 9 is installed, so the answer is 0.
    EXPECT_EQ(registry().id_by_path(9, root, true, true, 0), 0);
}

TEST_F(RegistryLookups, nodes_by_path_are_copies) {
    auto folder = registry().folder_by_path(1, root + "/docs", 0);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->id, 42);
    // The copy comes without its surroundings: the registered docs has a parent, a file and a
    // subfolder, yet none of them is reachable from here.
    EXPECT_EQ(folder->parent, nullptr);
    EXPECT_TRUE(folder->folders.empty() && folder->files.empty());
    folder->name = "changed";
    // The old name still finds 42, so the renaming above stayed in the copy. Lasting edits go
    // through with_entry or the registry's update methods.
    EXPECT_EQ(registry().id_by_path(1, root + "/docs", false, true, 0), 42);

    auto top = registry().folder_by_path(1, root, 1);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->id, 100);
    EXPECT_FALSE(registry().folder_by_path(1, root + "/docs/a.txt", 0));

    auto file = registry().file_by_path(1, root + "/docs/a.txt", 1);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->hash, "aaaa");
    EXPECT_EQ(file->size, 5u);
    EXPECT_FALSE(registry().file_by_path(1, root + "/docs", 0));
    EXPECT_FALSE(registry().file_by_path(1, root, 0));
}

TEST_F(RegistryLookups, local_paths_parents_and_presence_by_id) {
    EXPECT_EQ(registry().folder_local_path(1, 43), root + "/docs/deep");
    EXPECT_EQ(registry().folder_local_path(1, 100), root);
    EXPECT_EQ(registry().folder_local_path(1, 999), "");
    EXPECT_EQ(registry().file_local_path(1, 1002, true), root + "/docs/deep/b.txt");
    // File 1005 exists in the remote tree alone; its local path is built from the remote names
    // placed below the task's local root. The same id asked of the local tree gives an empty
    // string.
    EXPECT_EQ(registry().file_local_path(1, 1005, false), root + "/" + nfc_reunion + "/r.txt");
    EXPECT_EQ(registry().file_local_path(1, 1005, true), "");

    std::string path;
    std::uint64_t size = 0;
    ASSERT_TRUE(registry().local_file_by_id(2001, path, size));
    EXPECT_EQ(path, registry().root_path(2) + "/z.bin");
    EXPECT_EQ(size, 123u);
    EXPECT_FALSE(registry().local_file_by_id(0, path, size));
    EXPECT_FALSE(registry().local_file_by_id(5555, path, size));

    EXPECT_TRUE(registry().has_file(1, 1005, false));
    EXPECT_FALSE(registry().has_file(1, 1005, true));
    EXPECT_TRUE(registry().has_folder(1, 45, false));
    // Folder 45 belongs to task 1, so an id is looked up within the given task.
    EXPECT_FALSE(registry().has_folder(2, 45, false));
    EXPECT_EQ(registry().file_parent_id(1, 1002, true), 43);
    EXPECT_EQ(registry().folder_parent_id(1, 43, true), 42);
    // A root has no parent, which is reported as 0, the same value root_id gives for a task that
    // is not installed.
    EXPECT_EQ(registry().folder_parent_id(1, 100, true), 0);
    EXPECT_EQ(registry().root_id(1, true), 100);
    EXPECT_EQ(registry().root_id(3, false), 0);
}

TEST_F(RegistryLookups, conflict_information_of_a_path) {
    struct row {
        std::string path;
        bool remote;
        int status;
        std::string text;
    };
    // Status 0 comes with the file's hash as text, 2 stands for a folder and 1 for no match. The
    // root itself counts as no match. For "same" the file is reported, whereas id_by_path with
    // both flags prefers the folder.
    const row rows[] = {
        {root + "/docs/a.txt", false, 0, "aaaa"},
        {root + "/docs/a.txt", true, 0, "aaaa"},
        {root + "/docs/deep", false, 2, ""},
        {root + "/docs/none.txt", false, 1, ""},
        {root + "/none/a.txt", false, 1, ""},
        {root, false, 1, ""},
        {root + "/same", false, 0, "ssss"},
    };
    for (const row& r : rows) {
        const tree_result result = registry().conflict_path_info(1, r.path, r.remote);
        EXPECT_EQ(result.status, r.status) << r.path;
        EXPECT_EQ(result.text, r.text) << r.path;
    }
    EXPECT_EQ(registry().conflict_path_info(7, root, false).status, 1);
}

TEST_F(RegistryLookups, a_second_entry_of_a_task_is_never_reached) {
    // Task 1 now has two entries, in the order 1, 2, 1. Look-ups by task id stop at the first, so
    // the new root stays out of sight until that one is removed.
    registry().add(1, "/other/root", std::make_unique<FolderInfo>(), nullptr);
    EXPECT_EQ(registry().root_path(1), root);
    EXPECT_EQ(registry().id_by_path(1, root + "/docs", false, true, 0), 42);
    registry().remove_task(1);
    EXPECT_EQ(registry().root_path(1), "/other/root");
    // Removing task 1 took out its first entry only; of 1, 2, 1 there remain 2, 1.
    EXPECT_EQ(registry().task_ids(), (std::vector<int>{2, 1}));
}

TEST_F(RegistryLookups, unicode_forms_of_names) {
    // The tree holds the composed name alone, so asking with the decomposed one is a conflict. An
    // exact match is none, and neither is a path that matches nothing in either form.
    EXPECT_TRUE(registry().has_case_conflict(1, root + "/" + nfd_cafe));
    EXPECT_FALSE(registry().has_case_conflict(1, root + "/" + nfc_cafe));
    EXPECT_FALSE(registry().has_case_conflict(1, root + "/docs/a.txt"));
    EXPECT_FALSE(registry().has_case_conflict(1, root + "/new/thing.txt"));
    EXPECT_EQ(registry().case_variant_in_folder(1, 100, nfc_cafe), "");
    EXPECT_EQ(registry().case_variant_in_folder(1, 999, nfc_cafe), "");

    // Once the decomposed name exists as well, it is no conflict and no variant is offered.
    registry().with_entry(1, [&](folder_manager* entry) {
        add(entry->local_root.get(), file_node(1006, nfd_cafe));
        add(entry->local_root.get(), folder_node(46, "E\xCC\x81t\xC3\xA9"));
    });
    EXPECT_FALSE(registry().has_case_conflict(1, root + "/" + nfd_cafe));
    // The conflict may lie in a folder on the way: the stored name has a decomposed first letter,
    // the path asked for a composed one. The file x.txt itself need not exist.
    EXPECT_TRUE(registry().has_case_conflict(1, root + "/\xC3\x89t\xC3\xA9/x.txt"));
    EXPECT_EQ(registry().case_variant_in_folder(1, 100, nfc_cafe), "");
    // With the composed name gone, only the decomposed file is left, and now it is offered as the
    // variant. While the exact name existed, the answer was empty.
    registry().with_entry(1, [&](folder_manager* entry) {
        auto& files = entry->local_root->files;
        for (FileInfo* file : files)
            if (file->name == nfc_cafe) file->name = "gone.txt";
    });
    EXPECT_EQ(registry().case_variant_in_folder(1, 100, nfc_cafe), nfd_cafe);
}

TEST_F(RegistryLookups, remote_file_dates_and_md5_twins) {
    QDateTime date;
    ASSERT_TRUE(registry().remote_file_date(1, root + "/docs/a.txt", date));
    // The fixture's string carries the offset +00:00, so the expected time is given in UTC and
    // does not depend on the machine's time zone.
    EXPECT_EQ(date, QDateTime(QDate(2024, 6, 2), QTime(8, 0, 0), Qt::UTC));
    EXPECT_FALSE(registry().remote_file_date(1, root + "/docs", date));
    EXPECT_FALSE(registry().remote_file_date(1, root + "/docs/none.txt", date));
    // An intermediate element that matches only in another Unicode form gives no date.
    EXPECT_FALSE(registry().remote_file_date(1, root + "/" + nfd_reunion + "/r.txt", date));
    // An element the tree does not know is passed over.
    EXPECT_TRUE(registry().remote_file_date(1, root + "/unknown/docs/a.txt", date));

    // Lists compare in order: the root's own file comes before the one in docs, although docs was
    // added first. The remote a.txt has the same hash but adds no second line.
    EXPECT_EQ(registry().files_like(1, "aaaa"),
              (std::list<std::string>{root + "/" + nfc_cafe, root + "/docs/a.txt"}));
    EXPECT_TRUE(registry().files_like(1, "none").empty());
    EXPECT_TRUE(registry().files_like(4, "aaaa").empty());
}
