// The platform areas under the file system: entry merging, drive kinds, free space, trash
// refusals and injected failures.

#include "platform/disk_space.h"
#include "platform/drive_type.h"
#include "platform/fs_ops.h"
#include "platform/rights_store.h"
#include "platform/system_info.h"

#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

plat::access_entry entry(const std::string& trustee, bool deny, std::uint32_t mask,
                         std::uint32_t inheritance = 5) {
    plat::access_entry e;
    e.trustee = trustee;
    e.deny = deny;
    e.mask = mask;
    e.inheritance = inheritance;
    return e;
}

}  // namespace

TEST(AccessEntries, MergeFollowsTheWindowsRules) {
    plat::access_list list{entry("other", false, 0x1F01FF)};
    plat::merge_access_entry(list, entry("me", true, 0x116));
    EXPECT_EQ(list, (plat::access_list{entry("me", true, 0x116), entry("other", false, 0x1F01FF)}))
        << "deny entries come first";
    plat::merge_access_entry(list, entry("me", true, 0x10040));
    EXPECT_EQ(list.front(), entry("me", true, 0x10156)) << "denies of one trustee add up";
    plat::merge_access_entry(list, entry("me", true, 0));
    EXPECT_EQ(list.size(), 2u) << "an empty mask denies nothing";
    plat::merge_access_entry(list, entry("me", false, 0x1F00E9));
    EXPECT_EQ(list, (plat::access_list{entry("me", true, 0x116), entry("other", false, 0x1F01FF),
                                       entry("me", false, 0x1F00E9)}))
        << "a grant takes its bits out of the trustee's deny";
    plat::merge_access_entry(list, entry("me", false, 0x1F01FF));
    EXPECT_EQ(list, (plat::access_list{entry("other", false, 0x1F01FF), entry("me", false, 0x1F01FF)}));
}

TEST(AccessEntries, StoredWithTrusteesHoldingBlanks) {
    const std::string dir = kestro_test::make_temp_dir("acl");
    const plat::access_list written{entry("DOMAIN\\Some One", true, 0x116), entry("me", false, 0x1F00E9, 1)};
    ASSERT_EQ(plat::write_access_list(dir, written), 0u);
    plat::access_list read;
    ASSERT_EQ(plat::read_access_list(dir, read), 0u);
    EXPECT_EQ(read, written);
    ASSERT_EQ(plat::write_access_list(dir, {}), 0u);
    EXPECT_TRUE(kestro_test::xattrs_of(dir).empty()) << "an empty list leaves no attribute";
    EXPECT_EQ(plat::read_access_list(dir + "/missing", read), 2u);
}

TEST(DriveType, LocalRemoteAndOverrides) {
    const std::string dir = kestro_test::make_temp_dir("drive");
    EXPECT_EQ(plat::drive_type(dir), plat::drive_kind::local);
    EXPECT_EQ(plat::drive_type(dir + "/not/yet/there"), plat::drive_kind::local) << "nearest existing parent";
    plat::set_drive_type_override(dir + "/share", plat::drive_kind::remote);
    EXPECT_EQ(plat::drive_type(dir + "/share/deep/file"), plat::drive_kind::remote);
    EXPECT_EQ(plat::drive_type(dir + "/shared"), plat::drive_kind::local);
    plat::clear_drive_type_overrides();
    EXPECT_EQ(plat::drive_type(dir + "/share/deep/file"), plat::drive_kind::local);
}

TEST(DiskSpace, FreeBytes) {
    std::uint64_t bytes = 0;
    EXPECT_TRUE(plat::free_disk_space(kestro_test::make_temp_dir("space"), bytes));
    EXPECT_GT(bytes, 0u);
    EXPECT_FALSE(plat::free_disk_space("/no/such/place", bytes));
}

TEST(FsOps, InjectedFailuresAndErrorNumbers) {
    const std::string dir = kestro_test::make_temp_dir("inject");
    kestro_test::write_file(dir + "/f", "x");
    plat::inject_failure(dir + "/locked", plat::op_move | plat::op_remove, 32);
    fs::create_directories(dir + "/locked/inside");
    EXPECT_EQ(plat::move_entry(dir + "/f", dir + "/locked/inside/f"), 32u) << "below the injected path";
    EXPECT_EQ(plat::last_error(), 32u);
    EXPECT_EQ(plat::remove_all(dir + "/locked"), 32u);
    EXPECT_TRUE(fs::exists(dir + "/locked/inside"));
    EXPECT_EQ(plat::copy_file(dir + "/f", dir + "/locked/copy"), 0u) << "copies were not refused";
    plat::clear_injected_failures();
    EXPECT_EQ(plat::move_entry(dir + "/missing", dir + "/g"), 2u);
    EXPECT_EQ(plat::move_entry(dir + "/f", dir + "/no/such/folder/g"), 3u);
    EXPECT_EQ(plat::move_to_trash(dir + "/missing"), 2u);
    EXPECT_EQ(plat::create_directories(dir + "/f/sub"), 3u) << "a file is in the way";
    EXPECT_EQ(plat::remove_all(dir + "/locked"), 0u);
    EXPECT_EQ(plat::remove_all(dir + "/locked"), 0u) << "already gone";
}

TEST(FsOps, MoveThatNeverReplaces) {
    using support = plat::no_replace_support;
    for (const support level : {support::full, support::no_flag, support::no_flag_no_links}) {
        plat::limit_no_replace_support(level);
        const std::string dir = kestro_test::make_temp_dir("noreplace");
        kestro_test::write_file(dir + "/a", "A");
        kestro_test::write_file(dir + "/b", "B");
        fs::create_directories(dir + "/folder/sub");
        kestro_test::write_file(dir + "/folder/sub/f", "F");

        EXPECT_EQ(plat::move_entry_no_replace(dir + "/a", dir + "/b"), 183u);
        EXPECT_EQ(plat::last_error(), 183u);
        EXPECT_EQ(plat::move_entry_no_replace(dir + "/a", dir + "/folder"), 183u);
        EXPECT_EQ(plat::move_entry_no_replace(dir + "/folder", dir + "/b"), 183u);
        EXPECT_EQ(kestro_test::read_file(dir + "/a"), "A");
        EXPECT_EQ(kestro_test::read_file(dir + "/b"), "B");

        EXPECT_EQ(plat::move_entry_no_replace(dir + "/a", dir + "/c"), 0u);
        EXPECT_EQ(plat::move_entry_no_replace(dir + "/folder", dir + "/moved"), 0u);
        EXPECT_FALSE(fs::exists(dir + "/a"));
        EXPECT_FALSE(fs::exists(dir + "/folder"));
        EXPECT_EQ(kestro_test::read_file(dir + "/c"), "A");
        EXPECT_EQ(kestro_test::read_file(dir + "/moved/sub/f"), "F");

        // The source vanishes just before the rename: the move fails and leaves nothing at
        // the destination (no placeholder that claimed the name).
        kestro_test::write_file(dir + "/vanishing-file", "data");
        fs::create_directories(dir + "/vanishing-folder");
        plat::set_move_hook([](const std::string& from, const std::string&) -> std::uint32_t {
            fs::remove_all(from);
            return 0;
        });
        EXPECT_EQ(plat::move_entry_no_replace(dir + "/vanishing-file", dir + "/d"), 3u);
        EXPECT_EQ(plat::move_entry_no_replace(dir + "/vanishing-folder", dir + "/e"), 3u);
        plat::set_move_hook(nullptr);
        EXPECT_FALSE(fs::exists(dir + "/d"));
        EXPECT_FALSE(fs::exists(dir + "/e"));
    }
    plat::limit_no_replace_support(support::full);
}

TEST(FsOps, TheFileSystemRootIsNeverMovedOrDeleted) {
    // Injected refusals first, so that a broken check still touches nothing here.
    plat::inject_failure("/", plat::op_move | plat::op_remove | plat::op_trash, 32);
    for (const std::string root : {"/", "//", "/tmp/..", "/./"}) {
        EXPECT_EQ(plat::remove_all(root), 5u) << root;
        EXPECT_EQ(plat::move_to_trash(root), 5u) << root;
        EXPECT_EQ(plat::move_entry(root, "/tmp/kestro-root-moved"), 5u) << root;
    }
    plat::clear_injected_failures();
    EXPECT_TRUE(fs::is_directory("/tmp"));
}
