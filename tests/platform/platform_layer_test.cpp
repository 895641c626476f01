// The platform areas under the file system: entry merging, drive kinds, free space, trash
// refusals, injected failures, and the client's private folders.

#include "platform/disk_space.h"
#include "platform/drive_type.h"
#include "platform/file.h"
#include "platform/fs_ops.h"
#include "platform/private_folder.h"
#include "platform/rights_store.h"
#include "platform/system_info.h"

#include "support/files.h"
#include "support/sandbox.h"
#include "support/syscall_counter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds the entries that are merged, stored and expected below. Lists are compared by whole
// entries, so the default inheritance keeps the rows short, and only a test that cares about that
// field passes its own.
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

// One list is carried through all the steps, so each expected value builds on the merges before
// it, and a step moved or removed changes the results of the later ones.
TEST(AccessEntries, MergeFollowsTheWindowsRules) {
    plat::access_list list{entry("other", false, 0x1F01FF)};
    plat::merge_access_entry(list, entry("me", true, 0x116));
    EXPECT_EQ(list, (plat::access_list{entry("me", true, 0x116), entry("other", false, 0x1F01FF)}))
        << "deny entries come first";
    // The masks are joined bit by bit: 0x116 | 0x10040 = 0x10156. The trustee keeps one deny entry
    // and does not get a second.
    plat::merge_access_entry(list, entry("me", true, 0x10040));
    EXPECT_EQ(list.front(), entry("me", true, 0x10156)) << "denies of one trustee add up";
    plat::merge_access_entry(list, entry("me", true, 0));
    EXPECT_EQ(list.size(), 2u) << "an empty mask denies nothing";
    // The grant shares 0x10040 with the deny 0x10156, which leaves 0x116 denied. The new grant
    // goes to the end, behind the one of the other trustee.
    plat::merge_access_entry(list, entry("me", false, 0x1F00E9));
    EXPECT_EQ(list, (plat::access_list{entry("me", true, 0x116), entry("other", false, 0x1F01FF),
                                       entry("me", false, 0x1F00E9)}))
        << "a grant takes its bits out of the trustee's deny";
    // This grant covers the whole remaining deny, since 0x116 lies within 0x1FF, so the deny entry
    // disappears instead of staying with an empty mask. The wider grant takes the place of the
    // trustee's earlier one.
    plat::merge_access_entry(list, entry("me", false, 0x1F01FF));
    EXPECT_EQ(list, (plat::access_list{entry("other", false, 0x1F01FF), entry("me", false, 0x1F01FF)}));
}

TEST(AccessEntries, StoredWithTrusteesHoldingBlanks) {
    const std::string dir = kestro_test::make_temp_dir("acl");
    // The first trustee holds a backslash and a blank, so the stored form cannot treat blanks as
    // the end of a name. The second entry has an inheritance other than the default, to show that
    // this field is stored too.
    const plat::access_list written{entry("DOMAIN\\Some One", true, 0x116), entry("me", false, 0x1F00E9, 1)};
    ASSERT_EQ(plat::write_access_list(dir, written), 0u);
    plat::access_list read;
    ASSERT_EQ(plat::read_access_list(dir, read), 0u);
    EXPECT_EQ(read, written);
    // The list written above is still there, so this call has to remove an attribute and not
    // merely refrain from writing one.
    ASSERT_EQ(plat::write_access_list(dir, {}), 0u);
    EXPECT_TRUE(kestro_test::xattrs_of(dir).empty()) << "an empty list leaves no attribute";
    EXPECT_EQ(plat::read_access_list(dir + "/missing", read), 2u);
}

// Every move guards the two folders it touches and so reads their lists: the read names the path
// to the system only for the attribute, and tells a missing entry from one without a list.
TEST(AccessEntries, AReadLooksOnlyAtTheAttribute) {
    const std::string dir = kestro_test::make_temp_dir("acl-read");
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/plain"));
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/listed"));
    const plat::access_list listed{entry("me", true, 0x116)};
    ASSERT_EQ(plat::write_access_list(dir + "/listed", listed), 0u);
    kestro_test::write_file(dir + "/file", "x");
    // The link itself exists, but the expected code is 2, as for a missing entry: the read follows
    // links and reports on the target.
    std::filesystem::create_symlink(dir + "/nowhere", dir + "/dangling");
    const struct {
        std::string path;
        std::uint32_t code;
        plat::access_list entries;
        // System calls that name a path, made by one read. A separate look at whether the entry
        // exists would raise the count of the plain and the missing rows from 1 to 2.
        long long path_calls;
    } cases[] = {
        {dir + "/plain", 0u, {}, 1},
        {dir + "/listed", 0u, listed, 2},  // the attribute's size, then the attribute
        {dir + "/missing", 2u, {}, 1},
        {dir + "/dangling", 2u, {}, 1},
        {dir + "/file/below", 3u, {}, 1},
    };
    for (const auto& c : cases) {
        // Started anew for each case and after all the setup, so only the read is counted. It
        // watches this thread alone, so calls made by other threads do not add to the number.
        kestro_test::syscall_counter calls(static_cast<pid_t>(::syscall(SYS_gettid)), kestro_test::path_naming_calls());
        if (!calls.available()) GTEST_SKIP() << "the kernel's system call tracepoint cannot be read here";
        // Starts with an entry that is in none of the lists, so the read must replace what the
        // caller passed in. On codes 2 and 3 the list has to come back empty too, not with its old
        // content.
        plat::access_list read{entry("stale", false, 1)};
        EXPECT_EQ(plat::read_access_list(c.path, read), c.code) << c.path;
        EXPECT_EQ(calls.count(), c.path_calls) << c.path;
        EXPECT_EQ(read, c.entries) << c.path;
    }
}

TEST(DriveType, LocalRemoteAndOverrides) {
    const std::string dir = kestro_test::make_temp_dir("drive");
    EXPECT_EQ(plat::drive_type(dir), plat::drive_kind::local);
    EXPECT_EQ(plat::drive_type(dir + "/not/yet/there"), plat::drive_kind::local) << "nearest existing parent";
    // The override is set for a folder that does not exist and holds for everything below it. It
    // matches whole path components: share/deep/file is covered, while shared, which merely begins
    // with the same letters, stays local.
    plat::set_drive_type_override(dir + "/share", plat::drive_kind::remote);
    EXPECT_EQ(plat::drive_type(dir + "/share/deep/file"), plat::drive_kind::remote);
    EXPECT_EQ(plat::drive_type(dir + "/shared"), plat::drive_kind::local);
    // Overrides last beyond the call that set them, so they are cleared here, and the same path
    // falls back to what its nearest existing parent gives.
    plat::clear_drive_type_overrides();
    EXPECT_EQ(plat::drive_type(dir + "/share/deep/file"), plat::drive_kind::local);
}

TEST(DiskSpace, FreeBytes) {
    std::uint64_t bytes = 0;
    EXPECT_TRUE(plat::free_disk_space(kestro_test::make_temp_dir("space"), bytes));
    EXPECT_GT(bytes, 0u);
    // Unlike the drive type, free space is not answered by the nearest existing parent: a missing
    // path fails, although the root above it exists.
    EXPECT_FALSE(plat::free_disk_space("/no/such/place", bytes));
}

TEST(FsOps, InjectedFailuresAndErrorNumbers) {
    const std::string dir = kestro_test::make_temp_dir("inject");
    kestro_test::write_file(dir + "/f", "x");
    // The refusal is tied to a path and to a set of operations, so it can be set before the folder
    // exists. Copies are not in the set, which is why the copy into the same folder succeeds
    // further down.
    plat::inject_failure(dir + "/locked", plat::op_move | plat::op_remove, 32);
    fs::create_directories(dir + "/locked/inside");
    // Only the destination lies below the injected path, which is enough to refuse the move. The
    // source stays in place and serves the copy and the later moves.
    EXPECT_EQ(plat::move_entry(dir + "/f", dir + "/locked/inside/f"), 32u) << "below the injected path";
    EXPECT_EQ(plat::last_error(), 32u);
    EXPECT_EQ(plat::remove_all(dir + "/locked"), 32u);
    EXPECT_TRUE(fs::exists(dir + "/locked/inside"));
    EXPECT_EQ(plat::copy_file(dir + "/f", dir + "/locked/copy"), 0u) << "copies were not refused";
    plat::clear_injected_failures();
    // A missing source gives 2, while a missing folder on the destination's side gives 3, so the
    // caller can tell which end of the move was at fault.
    EXPECT_EQ(plat::move_entry(dir + "/missing", dir + "/g"), 2u);
    EXPECT_EQ(plat::move_entry(dir + "/f", dir + "/no/such/folder/g"), 3u);
    EXPECT_EQ(plat::move_to_trash(dir + "/missing"), 2u);
    EXPECT_EQ(plat::create_directories(dir + "/f/sub"), 3u) << "a file is in the way";
    EXPECT_EQ(plat::remove_all(dir + "/locked"), 0u);
    EXPECT_EQ(plat::remove_all(dir + "/locked"), 0u) << "already gone";
}

TEST(FsOps, MoveThatNeverReplaces) {
    using support = plat::no_replace_support;
    // Each level takes away one more means the move can use to avoid replacing something. The
    // results must be the same at every level, so the whole body is repeated in a new folder.
    for (const support level : {support::full, support::no_flag, support::no_flag_no_links}) {
        plat::limit_no_replace_support(level);
        const std::string dir = kestro_test::make_temp_dir("noreplace");
        kestro_test::write_file(dir + "/a", "A");
        kestro_test::write_file(dir + "/b", "B");
        fs::create_directories(dir + "/folder/sub");
        kestro_test::write_file(dir + "/folder/sub/f", "F");

        // A taken name gives 183 whatever the kinds of the two entries: file onto file, file onto
        // folder and folder onto file. The reads below show that the refused moves changed neither
        // file.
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
        // The hook gets the source path and returns 0 to let the move go on, so the rename itself
        // meets the missing source. A plain missing source gave 2 in the test above; here the
        // expected code is 3.
        plat::set_move_hook([](const std::string& from, const std::string&) -> std::uint32_t {
            fs::remove_all(from);
            return 0;
        });
        EXPECT_EQ(plat::move_entry_no_replace(dir + "/vanishing-file", dir + "/d"), 3u);
        EXPECT_EQ(plat::move_entry_no_replace(dir + "/vanishing-folder", dir + "/e"), 3u);
        // Taken out before the next level starts, or the ordinary moves at the top of the loop
        // would lose their sources as well.
        plat::set_move_hook(nullptr);
        EXPECT_FALSE(fs::exists(dir + "/d"));
        EXPECT_FALSE(fs::exists(dir + "/e"));
    }
    // The limit outlives this test, so full support is put back for whatever runs after it in the
    // same process.
    plat::limit_no_replace_support(support::full);
}

TEST(FsOps, TheFileSystemRootIsNeverMovedOrDeleted) {
    // Injected refusals first, so that a broken check still touches nothing here.
    plat::inject_failure("/", plat::op_move | plat::op_remove | plat::op_trash, 32);
    // Four spellings of the same folder: comparing the text with a single slash would miss three
    // of them, so the path has to be resolved before it is judged.
    for (const std::string root : {"/", "//", "/tmp/..", "/./"}) {
        // The code tells the two refusals apart. The check for the root gives 5, while the
        // injected failure would give 32, so a 32 here means that the check let the path through.
        EXPECT_EQ(plat::remove_all(root), 5u) << root;
        EXPECT_EQ(plat::move_to_trash(root), 5u) << root;
        EXPECT_EQ(plat::move_entry(root, "/tmp/kestro-root-moved"), 5u) << root;
    }
    // An injected failure also covers what lies below its path, and here that is the whole file
    // system. Left in place, it would refuse the moves and deletions of every later test.
    plat::clear_injected_failures();
    EXPECT_TRUE(fs::is_directory("/tmp"));
}

// --- The client's private folders -------------------------------------------------------------

// Whatever any writer creates in a private folder is the user's alone, whatever the umask.
TEST(PrivateFolders, WhatAnyWriterCreatesInsideIsTheUsersAlone) {
    kestro_test::umask_scope umask(022);
    const std::string parent = kestro_test::make_temp_dir("private") + "/missing parent";
    const std::string folder = parent + "/own";
    // The parent is missing too and is made on the way, with the mode the umask gives: 0777 & ~022
    // = 0755. The closing slash must not make the last folder count as one of the parents.
    ASSERT_TRUE(plat::make_private_folder(folder + "/"));
    EXPECT_EQ(kestro_test::mode_of(folder), 0700u);
    EXPECT_EQ(kestro_test::mode_of(parent), 0755u) << "a parent is not the client's own";

    // Writers other than the client's own rely on the folder's default list, where the file
    // system keeps one (see TheClientsOwnWritersNeedNoAccessControlList otherwise).
    if (kestro_test::keeps_default_acl(folder)) {
        kestro_test::write_file(folder + "/written.txt", "by a stream");
        // Asks for 0644 on purpose. Where a folder has a default list, that list replaces the
        // umask and limits the requested mode, so group and others get nothing and 0600 remains.
        const int fd = ::open((folder + "/opened.db").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        // Two levels, because a new folder has to inherit the default list itself before it can
        // hand it on to the file made in the deeper one.
        fs::create_directories(folder + "/sub/deeper");
        kestro_test::write_file(folder + "/sub/deeper/inside.txt", "deeper");
        EXPECT_EQ(kestro_test::open_to_others(folder), std::vector<std::string>{});
        EXPECT_EQ(kestro_test::mode_of(folder + "/written.txt"), 0600u);
        EXPECT_EQ(kestro_test::mode_of(folder + "/sub/deeper"), 0700u);
    }

    // An existing folder is left as it is: making it private is the start-up's tightening.
    const std::string existing = parent + "/existing";
    fs::create_directory(existing);
    EXPECT_TRUE(plat::make_private_folder(existing));
    EXPECT_EQ(kestro_test::mode_of(existing), 0755u);
    // A file that holds the name is a failure, unlike an existing folder, since nothing could be
    // created inside it.
    kestro_test::write_file(parent + "/a file", "");
    EXPECT_FALSE(plat::make_private_folder(parent + "/a file"));
}

// The working area's checks hold on every call, the first that makes it and the later ones that
// find it there, and a folder already there is not made again.
TEST(PrivateFolders, TheWorkingAreaIsCheckedAtEveryCallAndMadeOnlyWhenMissing) {
    const std::string base = kestro_test::make_temp_dir("area");
    struct case_row {
        const char* name;
        // Puts the entry in place before the first call. The row's name doubles as the entry's
        // name below the base folder, so it must be unique and hold no slash.
        std::function<void(const std::string&)> prepare;
        bool accepted;
        int creations;  // tried by each call
    };
    // The link is refused although it leads to a folder of the same user: what counts is the entry
    // itself. The folder open to others is accepted, but only because the call closes it.
    const std::vector<case_row> rows = {
        {"missing", [](const std::string&) {}, true, 1},
        {"folder of ours, open to others", [](const std::string& p) { fs::create_directory(p); ::chmod(p.c_str(), 0777); }, true, 0},
        {"link to a folder", [&](const std::string& p) { fs::create_directory_symlink(base, p); }, false, 0},
        {"file", [](const std::string& p) { kestro_test::write_file(p, "x"); }, false, 0},
    };
    for (const case_row& row : rows) {
        const std::string path = base + "/" + row.name;
        row.prepare(path);
        for (int call = 0; call < 2; ++call) {
            // The counter runs on through the whole process, so only the difference across one
            // call has a meaning. For the missing row it is 1 on the first call and 0 on the
            // second.
            const int before = plat::private_folder_creations();
            std::string reason;
            EXPECT_EQ(plat::ensure_private_folder(path, reason), row.accepted) << row.name << " call " << call;
            // The reason is filled in exactly when the folder is refused, so a caller may show it
            // without looking at anything else.
            EXPECT_EQ(reason.empty(), row.accepted) << row.name << ": " << reason;
            EXPECT_EQ(plat::private_folder_creations() - before, call == 0 ? row.creations : 0) << row.name;
            if (row.accepted) {
                // The row that starts with 0777 must end here as well. This is where the call
                // differs from make_private_folder, which leaves the mode of an existing folder
                // alone.
                EXPECT_EQ(kestro_test::mode_of(path), 0700u) << row.name;
            }
        }
        // Removed meanwhile: made again by the next call.
        if (row.accepted) {
            fs::remove_all(path);
            std::string reason;
            EXPECT_TRUE(plat::ensure_private_folder(path, reason)) << row.name;
            EXPECT_TRUE(fs::is_directory(path)) << row.name;
        }
    }

    // The data folders: made once, then only looked at.
    const std::string data = base + "/data/Config";
    // Five calls raise the count by 1, although the parent is missing as well and is made along
    // with the folder.
    const int before = plat::private_folder_creations();
    for (int call = 0; call < 5; ++call) ASSERT_TRUE(plat::make_private_folder(data));
    EXPECT_EQ(plat::private_folder_creations() - before, 1);
    EXPECT_EQ(kestro_test::mode_of(data), 0700u);
    // The file was never created: the answer comes from the path and the known private folders, so
    // it can be asked before a file is made.
    EXPECT_TRUE(plat::in_private_folder(data + "/config.db"));
}

TEST(PrivateFolders, TighteningATreeLeavesLinksAndWhatTheyPointToAlone) {
    kestro_test::umask_scope umask(022);
    const std::string base = kestro_test::make_temp_dir("tighten");
    const std::string root = base + "/root";
    fs::create_directories(root + "/Config/deeper");
    kestro_test::write_file(root + "/Config/config.db", "db");
    kestro_test::write_file(root + "/Config/deeper/log.txt", "log");
    kestro_test::write_file(root + "/tool.sh", "#!/bin/sh\n");
    fs::permissions(root + "/tool.sh", fs::perms(0755));
    fs::create_directories(base + "/outside");
    kestro_test::write_file(base + "/outside/shared.txt", "not the client's");
    // Both links lie inside the tree and lead out of it. Changing a mode through a link changes
    // the target, so a walk that did not pass links over would show in the modes of the outside
    // entries.
    fs::create_symlink(base + "/outside", root + "/linked folder");
    fs::create_symlink(base + "/outside/shared.txt", root + "/Config/linked file");
    // Makes sure that there is something to tighten. With a stricter umask the tree would already
    // be closed, and the checks after the call would prove nothing.
    ASSERT_FALSE(kestro_test::open_to_others(root).empty());

    EXPECT_TRUE(plat::tighten_private_tree(root));
    EXPECT_EQ(kestro_test::open_to_others(root), std::vector<std::string>{});
    EXPECT_EQ(kestro_test::mode_of(root + "/Config/config.db"), 0600u);
    // Tightening takes away the bits of group and others and keeps the owner's: 0755 becomes 0700,
    // so the script can still be run, and the 0644 of the database becomes 0600.
    EXPECT_EQ(kestro_test::mode_of(root + "/tool.sh"), 0700u);
    EXPECT_EQ(kestro_test::mode_of(base + "/outside"), 0755u);
    EXPECT_EQ(kestro_test::mode_of(base + "/outside/shared.txt"), 0644u);
    // A tightened folder keeps what is made in it later private too, by any writer where the
    // file system keeps default lists, by the client's own anyway.
    if (kestro_test::keeps_default_acl(root + "/Config/deeper")) {
        kestro_test::write_file(root + "/Config/deeper/new.txt", "later");
        EXPECT_EQ(kestro_test::mode_of(root + "/Config/deeper/new.txt"), 0600u);
    }
    const plat::file_handle later = plat::create_file(root + "/Config/deeper/later.txt", plat::file_access_write,
                                                      plat::file_share_read, plat::file_disposition::create_new);
    ASSERT_NE(later, plat::invalid_file_handle);
    plat::close_file(later);
    EXPECT_EQ(kestro_test::mode_of(root + "/Config/deeper/later.txt"), 0600u);

    // A tree that is not there counts as done, so the call needs no check for existence before it.
    EXPECT_TRUE(plat::tighten_private_tree(base + "/no such folder"));
}

// A file made in a private folder that moves into the user's own folders takes the mode the
// user's umask gives.
TEST(PrivateFolders, AFileLeavingForTheUsersFoldersTakesTheUsualMode) {
    const std::string folder = kestro_test::make_temp_dir("leaving") + "/private";
    ASSERT_TRUE(plat::make_private_folder(folder));
    // The usual mode is 0666 without the bits of the mask: 022 gives 0644, 027 gives 0640 and 077
    // gives 0600. Inside the private folder the file has 0600 under all three.
    for (const unsigned mask : {022u, 027u, 077u}) {
        kestro_test::umask_scope umask(mask);
        // The mask is written in decimal, so the names end in 18, 23 and 63. They only have to
        // differ, so that each pass starts with a new file.
        const std::string file = folder + "/download" + std::to_string(mask);
        const plat::file_handle handle = plat::create_file(file, plat::file_access_write, plat::file_share_read,
                                                           plat::file_disposition::create_always);
        ASSERT_NE(handle, plat::invalid_file_handle);
        plat::close_file(handle);
        EXPECT_EQ(kestro_test::mode_of(file), 0600u);
        EXPECT_TRUE(plat::give_usual_file_mode(file));
        EXPECT_EQ(kestro_test::mode_of(file), 0666u & ~mask) << std::oct << mask;
    }
    EXPECT_FALSE(plat::give_usual_file_mode(folder + "/missing"));
}

// Where the file system keeps no default access-control list (tmpfs without them, NFS, some FUSE
// file systems), the client's own writers still leave nothing of theirs open to others.
TEST(PrivateFolders, TheClientsOwnWritersNeedNoAccessControlList) {
    kestro_test::umask_scope umask(022);
    const std::string base = kestro_test::make_temp_dir("without-acl");
    const std::string folder = base + "/own";
    ASSERT_TRUE(plat::make_private_folder(folder));
    // Plays a file system without default lists. The file written next proves that it worked: it
    // gets 0666 & ~022 = 0644, which a remaining list would have prevented. It is removed again
    // because the search for open entries below would find it.
    ASSERT_TRUE(kestro_test::drop_default_acls(folder));
    kestro_test::write_file(folder + "/by another writer", "");
    ASSERT_EQ(kestro_test::mode_of(folder + "/by another writer"), 0644u) << "the umask decides without a list";
    fs::remove(folder + "/by another writer");

    // Succeeds only if the file was opened and closed again. The calls below go through three
    // dispositions, since each of them can be the one that creates the file.
    const auto create = [](const std::string& path, plat::file_disposition how) {
        const plat::file_handle handle = plat::create_file(path, plat::file_access_write, plat::file_share_read, how);
        return handle != plat::invalid_file_handle && plat::close_file(handle);
    };
    EXPECT_TRUE(create(folder + "/log.txt", plat::file_disposition::open_always));
    EXPECT_TRUE(create(folder + "/download.part", plat::file_disposition::create_always));
    EXPECT_EQ(plat::create_directories(folder + "/Uploads/cache"), 0u);
    EXPECT_TRUE(create(folder + "/Uploads/cache/1", plat::file_disposition::create_new));
    EXPECT_TRUE(plat::create_private_file(folder + "/config.db"));
    EXPECT_TRUE(plat::create_private_file(folder + "/config.db")) << "an existing file is no failure";
    kestro_test::write_file(base + "/shared.txt", "the user's file");
    // The source is open to others with 0644, so a copy that took over the source's mode would be
    // found by the search below.
    EXPECT_EQ(plat::copy_file(base + "/shared.txt", folder + "/Uploads/copy"), 0u);
    // This writer knows nothing of private folders and leaves 0644 behind, so the file has to be
    // closed by a call of its own afterwards.
    kestro_test::write_file(folder + "/written by Qt", "");
    EXPECT_TRUE(plat::close_to_others(folder + "/written by Qt"));
    EXPECT_EQ(kestro_test::open_to_others(folder), std::vector<std::string>{});
    EXPECT_EQ(kestro_test::mode_of(folder + "/config.db"), 0600u);
    EXPECT_EQ(kestro_test::mode_of(folder + "/Uploads"), 0700u);

    // Outside the client's folders every writer keeps the user's umask.
    EXPECT_FALSE(plat::in_private_folder(base + "/shared.txt"));
    EXPECT_FALSE(plat::in_private_folder(folder)) << "the folder itself is not below itself";
    // Doubled and closing slashes do not matter, but the match ends at a component: a neighbour
    // whose name merely begins with the folder's name is outside.
    EXPECT_TRUE(plat::in_private_folder(folder + "//Uploads/"));
    EXPECT_FALSE(plat::in_private_folder(folder + "-other/file"));
    // The same three writers as above, now outside: files get 0666 & ~022 = 0644 and the folder
    // 0777 & ~022 = 0755, so the stricter modes depend on the place and not on the writer.
    EXPECT_TRUE(create(base + "/outside.txt", plat::file_disposition::create_new));
    EXPECT_EQ(plat::create_directories(base + "/outside"), 0u);
    EXPECT_EQ(plat::copy_file(base + "/shared.txt", base + "/outside/copy"), 0u);
    EXPECT_EQ(kestro_test::mode_of(base + "/outside.txt"), 0644u);
    EXPECT_EQ(kestro_test::mode_of(base + "/outside"), 0755u);
    EXPECT_EQ(kestro_test::mode_of(base + "/outside/copy"), 0644u);
}
