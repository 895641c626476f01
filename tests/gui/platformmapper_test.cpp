// The remote tree of a task's selective synchronisation, built from the emulator.

#include "gui/foundation/platformmapper.h"

#include "api/foldersmanip.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/call_support.h"

#include <memory>

namespace {

class PlatformMapperTest : public api_test::CallTest {
protected:
    void SetUp() override {
        api_test::CallTest::SetUp();
        a = make_folder(root, "A");
        b = make_folder(a, "B");
        c = make_folder(b, "C");
        other = make_folder(root, "Other");
        files_in(a, 1);
        files_in(b, 1);
        files_in(c, 2);
        api_test::clear_requests(*emulator);
    }
    void files_in(std::int64_t folder, int count) {
        api_test::control_json(*emulator, "POST", "tree",
                               "{\"owner\":\"alice\",\"parent\":" + std::to_string(folder) +
                                   ",\"fanout\":[],\"files\":" + std::to_string(count) + ",\"content\":\"x\"}");
    }
    std::unique_ptr<FolderInfo> build(QList<qint64> selected, bool* complete = nullptr) {
        PlatformMapper mapper(&client);
        std::unique_ptr<FolderInfo> tree(mapper.buildTree(std::move(selected)));
        if (complete) *complete = mapper.complete();
        return tree;
    }
    std::int64_t a = 0, b = 0, c = 0, other = 0;
};

// A selected folder comes with everything below it, its files kept; its ancestors with their
// folders only; the account's root with S and D.
TEST_P(PlatformMapperTest, SelectedFolderWithAncestors) {
    bool complete = false;
    auto tree = build({b}, &complete);
    ASSERT_TRUE(tree);
    EXPECT_TRUE(complete);
    EXPECT_EQ(tree->id, -1);
    EXPECT_EQ(tree->sync_type, 3);
    EXPECT_TRUE(tree->files.empty());
    FolderInfo* fa = foldersmanip::get_folder_by_id(tree.get(), a, true);
    ASSERT_TRUE(fa);
    ASSERT_TRUE(fa->parent);
    EXPECT_EQ(fa->parent->id, root);
    EXPECT_EQ(fa->sync_type, 3);
    EXPECT_TRUE(fa->files.empty());
    FolderInfo* fb = foldersmanip::get_folder_by_id(fa, b, false);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->sync_type, 7);
    EXPECT_EQ(fb->files.size(), 1u);
    FolderInfo* fc = foldersmanip::get_folder_by_id(fb, c, false);
    ASSERT_TRUE(fc);
    EXPECT_EQ(fc->sync_type, 7);
    EXPECT_EQ(fc->files.size(), 2u);
    EXPECT_EQ(fc->parent, fb);
    for (FileInfo* file : fc->files) EXPECT_EQ(file->parent, fc);
    FolderInfo* fo = foldersmanip::get_folder_by_id(tree.get(), other, true);
    ASSERT_TRUE(fo);
    EXPECT_EQ(fo->sync_type, 1);
}

TEST_P(PlatformMapperTest, NoSelectionFetchesTheRootOnly) {
    bool complete = false;
    auto tree = build({}, &complete);
    ASSERT_TRUE(tree);
    EXPECT_TRUE(complete);
    EXPECT_EQ(tree->sync_type, 3);
    EXPECT_EQ(api_test::requests(*emulator).size(), 1u);
}

// A selected folder listed under another selected one keeps the bits of its first queuing.
TEST_P(PlatformMapperTest, NestedSelectionKeepsFirstBits) {
    auto tree = build({c, b});
    ASSERT_TRUE(tree);
    FolderInfo* fb = foldersmanip::get_folder_by_id(tree.get(), b, true);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->sync_type, 3);
    FolderInfo* fc = foldersmanip::get_folder_by_id(tree.get(), c, true);
    ASSERT_TRUE(fc);
    EXPECT_EQ(fc->sync_type, 7);
    EXPECT_EQ(fc->files.size(), 2u);
}

// A branch whose listing failed is missing from the tree, and the mapper says so; a selected
// folder the platform no longer has is not a failure.
TEST_P(PlatformMapperTest, FailedListingMakesTheTreeIncomplete) {
    answer_once("/api/folder/" + std::to_string(b), R"("status":500)");
    bool complete = true;
    auto tree = build({b}, &complete);
    ASSERT_TRUE(tree);
    EXPECT_FALSE(complete);

    bool gone_complete = false;
    auto without = build({987654321}, &gone_complete);
    ASSERT_TRUE(without);
    EXPECT_TRUE(gone_complete);
}

TEST_P(PlatformMapperTest, MissingRootGivesNull) {
    answer_once("/api/folders", R"("status":500)");
    bool complete = true;
    EXPECT_FALSE(build({b}, &complete));
    EXPECT_FALSE(complete);
}

INSTANTIATE_TEST_SUITE_P(Emulator, PlatformMapperTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
