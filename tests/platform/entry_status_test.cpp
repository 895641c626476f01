// One status call per entry: type, size, time and identity, links followed.

#include "platform/entry_status.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/without_permission_override.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// Checks the status read for single paths, and for whole folder listings, against entries made by
// system calls in a temporary folder. The plain reader follows links, so a link shows its target's
// kind and identity, while a listing describes each entry itself and is compared with the
// unfollowed reader. A name that leads to nothing is missing; a path that cannot be resolved or
// searched is unreadable and carries an error text.
TEST(EntryStatus, KindsSizesTimesAndIdentity) {
    const std::string dir = kestro_test::make_temp_dir("status");
    kestro_test::write_file(dir + "/f", "12345");
    const struct utimbuf times { 1700000123, 1700000123 };
    ASSERT_EQ(::utime((dir + "/f").c_str(), &times), 0);
    ASSERT_EQ(::mkdir((dir + "/d").c_str(), 0755), 0);
    // A relative target is resolved from the folder holding the link, so "f" means dir + "/f"
    // whatever the working directory is.
    ASSERT_EQ(::symlink("f", (dir + "/to-f").c_str()), 0);
    ASSERT_EQ(::symlink("d", (dir + "/to-d").c_str()), 0);
    ASSERT_EQ(::symlink("nothing", (dir + "/dangling").c_str()), 0);
    // A link to itself can never be resolved: the status call gives up with an error other than
    // "not found", which is why it is expected as unreadable below.
    ASSERT_EQ(::symlink("loop", (dir + "/loop").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);

    const plat::entry_status file = plat::read_entry_status(dir + "/f");
    EXPECT_EQ(file.kind, plat::entry_kind::regular);
    EXPECT_EQ(file.size, 5u);
    EXPECT_EQ(file.modified, 1700000123);
    const plat::entry_status via_link = plat::read_entry_status(dir + "/to-f");
    EXPECT_EQ(via_link.kind, plat::entry_kind::regular);
    // An inode number is unique only within one device, so both are compared to show that it is
    // the same file.
    EXPECT_EQ(via_link.inode, file.inode);
    EXPECT_EQ(via_link.device, file.device);

    EXPECT_EQ(plat::read_entry_status(dir + "/d").kind, plat::entry_kind::directory);
    EXPECT_EQ(plat::read_entry_status(dir + "/to-d").kind, plat::entry_kind::directory);
    EXPECT_NE(plat::read_entry_status(dir + "/d").inode, file.inode);
    EXPECT_EQ(plat::read_entry_status(dir + "/pipe").kind, plat::entry_kind::other);
    EXPECT_EQ(plat::read_entry_status(dir + "/missing").kind, plat::entry_kind::missing);
    EXPECT_EQ(plat::read_entry_status(dir + "/dangling").kind, plat::entry_kind::missing);
    // Here f is a regular file, not a folder, so nothing can exist below it; that counts as
    // missing, not as an error.
    EXPECT_EQ(plat::read_entry_status(dir + "/f/below").kind, plat::entry_kind::missing);
    const plat::entry_status loop = plat::read_entry_status(dir + "/loop");
    EXPECT_EQ(loop.kind, plat::entry_kind::unreadable);
    EXPECT_FALSE(loop.error.empty());
}

TEST(EntryStatus, AnEntryInAFolderThatCannotBeSearchedIsUnreadable) {
    const std::string dir = kestro_test::make_temp_dir("status");
    ASSERT_EQ(::mkdir((dir + "/closed").c_str(), 0755), 0);
    kestro_test::write_file(dir + "/closed/f", "x");
    // Reading a status needs search permission on the folder, not any permission on the file, so
    // closing the folder is enough.
    ASSERT_EQ(::chmod((dir + "/closed").c_str(), 0), 0);
    plat::entry_status status;
    // Root's rights override mode bits and would let the call succeed, so the read is made inside
    // this helper.
    kestro_test::run_without_permission_override([&] { status = plat::read_entry_status(dir + "/closed/f"); });
    ::chmod((dir + "/closed").c_str(), 0755);
    EXPECT_EQ(status.kind, plat::entry_kind::unreadable);
    EXPECT_EQ(status.error, "Permission denied");
}

}  // namespace

namespace {

// A folder's listing gives each entry's own status, as a status call on its path would, links
// not followed; the names of other hard links are counted.
TEST(EntryStatus, AFolderListingGivesEachEntrysOwnStatus) {
    const std::string dir = kestro_test::make_temp_dir("listing");
    kestro_test::write_file(dir + "/file", "12345");
    ASSERT_EQ(::link((dir + "/file").c_str(), (dir + "/second name").c_str()), 0);
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir + "/folder").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str()), 0);

    std::vector<plat::folder_entry> entries;
    std::string error;
    ASSERT_TRUE(plat::read_folder_entries(dir, entries, error)) << error;
    std::map<std::string, plat::folder_entry> by_name;
    // Cuts the folder and the slash after it: dir + "/file" becomes "file".
    for (const auto& entry : entries) by_name[entry.path.substr(dir.size() + 1)] = entry;
    // Two names of one file, a folder and two links make five; "." and ".." must not be listed.
    ASSERT_EQ(by_name.size(), 5u);
    for (const auto& [name, entry] : by_name) {
        SCOPED_TRACE(name);
        EXPECT_EQ(entry.path, dir + "/" + name);
        bool link = false;
        const plat::entry_status own = plat::read_entry_status_unfollowed(entry.path, link);
        EXPECT_EQ(entry.symbolic_link, link);
        EXPECT_EQ(entry.status.kind, own.kind);
        EXPECT_EQ(entry.status.inode, own.inode);
        EXPECT_EQ(entry.status.size, own.size);
        EXPECT_EQ(entry.status.modified_ns, own.modified_ns);
    }
    EXPECT_TRUE(by_name["link"].symbolic_link);
    // The link itself exists although its target does not, so it is listed as a link.
    EXPECT_TRUE(by_name["dangling"].symbolic_link);
    EXPECT_EQ(by_name["folder"].status.kind, plat::entry_kind::directory);
    EXPECT_EQ(by_name["file"].status.links, 2u);
    EXPECT_EQ(by_name["file"].status.inode, by_name["second name"].status.inode);

    // Still holds the five entries from above, which would spoil the check that a failed listing
    // adds none.
    entries.clear();
    EXPECT_FALSE(plat::read_folder_entries(dir + "/missing", entries, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(entries.empty());
}

}  // namespace
