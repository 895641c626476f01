// The rights store, its mirror on the POSIX write bits, the guard, cleaning and repair.

#include "filesystem/ntfs_rights.h"

#include "api/model/folderinfo.h"
#include "database/configurationmanager.h"
#include "filesystem/fs_test_support.h"
#include "filesystem/genericfilesystem.h"
#include "platform/hidden_attribute.h"
#include "platform/rights_store.h"
#include "support/doubles/fs_doubles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ntfs = kestro::ntfs;
namespace fs = std::filesystem;
using fs_test::mode_of;
using fs_test::write_file;
using fs_test::xattrs_of;

namespace {

// The three answers of get_rights as one value, so that a check compares them together.
struct rights {
    bool w, m, d;
    bool operator==(const rights& o) const { return w == o.w && m == o.m && d == o.d; }
};

// Prints a failing comparison in the form W0M0D1. GoogleTest finds the operator because it stands
// in the same namespace as the type.
std::ostream& operator<<(std::ostream& out, const rights& r) {
    return out << "W" << r.w << "M" << r.m << "D" << r.d;
}

rights read_rights(const std::string& path) {
    rights r{false, false, false};
    ntfs::get_rights(path, r.w, r.m, r.d);
    return r;
}

// Gives the entries in stored order, which matters to the comparisons below. A folder without
// entries gives an empty list, and a failed read fails the test.
plat::access_list entries_of(const std::string& path) {
    plat::access_list list;
    EXPECT_EQ(plat::read_access_list(path, list), 0u);
    return list;
}

// Builds an expected entry. The inheritance value is fixed at 5, the same number the tests pass to
// set_entries.
plat::access_entry entry(const std::string& trustee, bool deny, std::uint32_t mask) {
    plat::access_entry e;
    e.trustee = trustee;
    e.deny = deny;
    e.mask = mask;
    e.inheritance = 5;
    return e;
}

// A sync task in the settings, through the configuration holder; its id.
int add_task(const std::string& folder, std::int64_t remote_id) {
    // The holder is shared by the whole process, so the account is stored only if no earlier call
    // has done it, while each call adds another task.
    configurationmanager* holder = configurationmanager::instance();
    serverconfig config;
    holder->get_config(&config);
    if (config.accountid.empty()) {
        // Tasks belong to a stored account.
        holder->set_login_settings("files.example", 443, true, "account", "user", "at", "rt", false, "",
                                   proxyconfig(), false, true);
        EXPECT_TRUE(holder->save());
    }
    const int id = holder->add_task(folder, remote_id, TwoWays, NoOverride);
    EXPECT_NE(id, 0);
    return id;
}

// Puts another account's deny at the front of the list. Its mask 0x130156 contains all of 0x10156,
// the widest deny the client writes, so code that ignored the trustee would read the folder as
// having no rights. The function returns void because ASSERT_EQ requires it.
void add_foreign_deny(const std::string& folder) {
    plat::access_list list = entries_of(folder);
    list.insert(list.begin(), entry("someone-else", true, 0x130156));
    ASSERT_EQ(plat::write_access_list(folder, list), 0u);
}

// Each test starts with the doubles installed and a fresh folder of its own. The trustee is the
// name that the client's own entries carry.
class Rights : public ::testing::Test {
protected:
    void SetUp() override {
        fs_doubles::install();
        dir = kestro_test::make_temp_dir("rights");
        me = plat::current_trustee();
    }
    std::string dir;
    std::string me;
};

}  // namespace

TEST_F(Rights, ReadSetAndMirrorOnTheWriteBits) {
    fs::create_directories(dir + "/f/sub");
    write_file(dir + "/f/direct");
    write_file(dir + "/f/sub/deeper");
    // Modes are set explicitly because the umask would otherwise influence them. They differ from
    // each other, so a restore that simply adds write bits would show.
    fs::permissions(dir + "/f", fs::perms(0755), fs::perm_options::replace);
    fs::permissions(dir + "/f/direct", fs::perms(0664), fs::perm_options::replace);
    fs::permissions(dir + "/f/sub", fs::perms(0775), fs::perm_options::replace);
    const std::string f = dir + "/f";

    // A folder with no entries at all has full rights: a right is lost through a deny, not through
    // a missing grant.
    EXPECT_EQ(read_rights(f), (rights{true, true, true}));
    EXPECT_TRUE(entries_of(f).empty());

    // Read-only: a deny on writing only (reading stays allowed), then the grant of the rest.
    ntfs::set_rights(f, false, false, true);
    EXPECT_EQ(read_rights(f), (rights{false, false, true}));
    // The two masks do not overlap and together make the full mask: 0x116 | 0x1F00E9 = 0x1F01FF.
    // The deny stands before the grant.
    EXPECT_EQ(entries_of(f), (plat::access_list{entry(me, true, 0x116), entry(me, false, 0x1F00E9)}));
    // Losing W clears all three write bits, on the folder and on the files directly in it: 0755
    // becomes 0555 and 0664 becomes 0444.
    EXPECT_EQ(mode_of(f), 0555u);
    EXPECT_EQ(mode_of(f + "/direct"), 0444u);
    EXPECT_EQ(mode_of(f + "/sub"), 0775u) << "sub-folders do not inherit";
    EXPECT_EQ(mode_of(f + "/sub/deeper") & 0200, 0200u);

    ntfs::set_rights(f, false, false, false);
    EXPECT_EQ(read_rights(f), (rights{false, false, false}));
    // Taking D away as well widens the deny by 0x10040, from 0x116 to 0x10156. The grant stays as
    // the previous call left it and now overlaps the deny in those bits.
    EXPECT_EQ(entries_of(f), (plat::access_list{entry(me, true, 0x10156), entry(me, false, 0x1F00E9)}));

    // Full rights: one grant of everything, which lifts the client's deny entry.
    ntfs::set_rights(f, true, true, true);
    EXPECT_EQ(read_rights(f), (rights{true, true, true}));
    EXPECT_EQ(entries_of(f), (plat::access_list{entry(me, false, 0x1F01FF)}));
    EXPECT_EQ(mode_of(f), 0755u);
    EXPECT_EQ(mode_of(f + "/direct"), 0664u) << "exactly the bits that were there";
    // The file carries no leftover attribute once its bits are back, so a later cycle starts from
    // its real mode.
    EXPECT_TRUE(xattrs_of(f + "/direct").empty());

    // W true takes D with it.
    ntfs::set_rights(f, true, true, false);
    EXPECT_EQ(read_rights(f), (rights{true, true, true}));
}

TEST_F(Rights, MissingPaths) {
    fs_test::log_capture log;
    // A missing folder is only logged here, and is not created, whereas reading its rights throws.
    ntfs::set_rights(dir + "/missing", false, false, false);
    EXPECT_FALSE(fs::exists(dir + "/missing"));
    EXPECT_NE(log.text().find(dir + "/missing"), std::string::npos);
    bool w, m, d;
    EXPECT_THROW(ntfs::get_rights(dir + "/missing", w, m, d), ntfs::right_check_exception);
    // The first switch makes reading the list fail, the second makes writing fail, and 5 is the
    // error handed back. On a folder that exists, such a failure makes set_rights throw too.
    plat::inject_access_list_failure(dir, true, false, 5);
    EXPECT_THROW(ntfs::get_rights(dir, w, m, d), ntfs::right_check_exception);
    EXPECT_THROW(ntfs::set_rights(dir, false, false, true), ntfs::rights_change_exception);
}

TEST_F(Rights, SetEntriesFailures) {
    // set_entries reports through its return value and does not throw; an empty path is turned
    // down with 87.
    EXPECT_EQ(ntfs::set_entries(u"", 1, u"CURRENT_USER", 1, 0x116, 3, 5), 87u);
    fs_test::log_capture log;
    plat::inject_access_list_failure(dir, true, false, 5);
    EXPECT_EQ(ntfs::set_entries(utf8_to_utf16(dir), 1, u"CURRENT_USER", 1, 0x116, 3, 5), 5u);
    // The read failure must be lifted first, or the second call would stop at reading again and
    // never reach the write.
    plat::clear_access_list_failures();
    plat::inject_access_list_failure(dir, false, true, 5);
    EXPECT_EQ(ntfs::set_entries(utf8_to_utf16(dir), 1, u"CURRENT_USER", 1, 0x116, 3, 5), 5u);
    const std::string text = log.text();
    EXPECT_NE(text.find("GetNamedSecurityInfo"), std::string::npos);
    EXPECT_NE(text.find("SetNamedSecurityInfo"), std::string::npos);
    // Only writing is still set to fail, so the list can be read here; it shows that neither call
    // left an entry behind.
    EXPECT_TRUE(entries_of(dir).empty());
}

TEST_F(Rights, OtherAccountsEntriesAreNotOurs) {
    add_foreign_deny(dir);
    EXPECT_EQ(read_rights(dir), (rights{true, true, true})) << "another account's deny is not ours";
    const auto before = xattrs_of(dir);
    {
        // Asks for rights the current user already has, so the guard has nothing to grant and
        // stays inactive despite the other account's deny.
        ntfs::rights_guard guard(dir, true, true, true);
        EXPECT_FALSE(guard.is_active());
    }
    EXPECT_EQ(xattrs_of(dir), before) << "no entry was added for the current user";
}

TEST_F(Rights, GuardLeavesTheFolderExactlyAsItFoundIt) {
    fs::create_directories(dir + "/g/sub");
    write_file(dir + "/g/direct");
    const std::string g = dir + "/g";
    // The foreign entry goes in before the client's own, so the state to be restored mixes both.
    add_foreign_deny(g);
    ntfs::set_rights(g, false, false, true);
    const auto mode_before = mode_of(g);
    const auto file_mode_before = mode_of(g + "/direct");
    const auto attributes_before = xattrs_of(g);
    const auto file_attributes_before = xattrs_of(g + "/direct");
    // If the write bits were still set, the checks inside the block would hold without the guard
    // doing anything.
    ASSERT_EQ(mode_before & 0222, 0u);

    {
        // The rights last as long as this object: the constructor grants them, and the destructor
        // puts the old state back at the closing brace.
        ntfs::rights_guard guard(g, true, true, true);
        EXPECT_TRUE(guard.is_active());
        EXPECT_EQ(read_rights(g), (rights{true, true, true}));
        EXPECT_NE(mode_of(g) & 0200, 0u);
        EXPECT_NE(mode_of(g + "/direct") & 0200, 0u);
    }
    EXPECT_EQ(read_rights(g), (rights{false, false, true}));
    EXPECT_EQ(mode_of(g), mode_before);
    EXPECT_EQ(mode_of(g + "/direct"), file_mode_before);
    // Comparing the raw attributes is stricter than comparing rights: the entries of both accounts
    // must come back as they were stored.
    EXPECT_EQ(xattrs_of(g), attributes_before);
    EXPECT_EQ(xattrs_of(g + "/direct"), file_attributes_before);
}

// A download, delete or folder creation each takes a guard on its folder: the user's name its
// entries carry is read from the user database once, not by every guard.
TEST_F(Rights, GuardsOneAfterTheOtherReadTheUsersNameOnce) {
    fs::create_directories(dir + "/many");
    const std::string folder = dir + "/many";
    ntfs::set_rights(folder, false, false, true);
    const auto attributes_before = xattrs_of(folder);
    // The counter runs for the whole process, so only its growth is looked at.
    const int look_ups_before = plat::trustee_name_look_ups();
    constexpr int guards = 25;
    for (int i = 0; i < guards; ++i) {
        ntfs::rights_guard guard(folder, true, true, true);
        ASSERT_TRUE(guard.is_active());
        // A new file is created under each guard, as a download would do, and must not disturb the
        // restore.
        write_file(folder + "/written" + std::to_string(i));
        EXPECT_EQ(read_rights(folder), (rights{true, true, true})) << i;
    }
    // At most one and not exactly one, because the name may already have been read before the
    // loop, for instance in SetUp.
    EXPECT_LE(plat::trustee_name_look_ups() - look_ups_before, 1);
    EXPECT_EQ(read_rights(folder), (rights{false, false, true}));
    EXPECT_EQ(xattrs_of(folder), attributes_before);
    EXPECT_EQ(plat::current_trustee(), me);
}

TEST_F(Rights, GuardsThatDoNothing) {
    write_file(dir + "/file");
    {
        // Three reasons to stay inactive: the path is a file, the path does not exist, and the
        // folder already has the rights asked for. None of them may leave an attribute or create
        // the folder.
        ntfs::rights_guard on_file(dir + "/file", true, true, true);
        ntfs::rights_guard on_missing(dir + "/missing", true, true, true);
        ntfs::rights_guard already_full(dir, true, true, true);
        EXPECT_FALSE(on_file.is_active());
        EXPECT_FALSE(on_missing.is_active());
        EXPECT_FALSE(already_full.is_active());
    }
    EXPECT_TRUE(xattrs_of(dir).empty());
    EXPECT_FALSE(fs::exists(dir + "/missing"));

    // The platform applies no rights: the guard stays out of the way.
    ntfs::set_rights(dir, false, false, true);
    fs_doubles::set_public_config(false);
    {
        ntfs::rights_guard guard(dir, true, true, true);
        EXPECT_FALSE(guard.is_active());
        EXPECT_EQ(read_rights(dir), (rights{false, false, true}));
    }
    // Before the configuration is known, it applies.
    fs_doubles::set_public_config(std::nullopt);
    {
        ntfs::rights_guard guard(dir, true, true, true);
        EXPECT_TRUE(guard.is_active());
    }
    EXPECT_EQ(read_rights(dir), (rights{false, false, true}));

    // A guard that cannot grant restores nothing and says why.
    plat::inject_access_list_failure(dir, false, true, 5);
    fs_test::log_capture log;
    {
        ntfs::rights_guard guard(dir, true, true, true);
        EXPECT_FALSE(guard.is_active());
    }
    EXPECT_NE(log.text().find(dir), std::string::npos);
}

TEST_F(Rights, CleaningRemovesOnlyTheClientsDenyEntries) {
    const std::string top = dir + "/top";
    fs::create_directories(top + "/a/b");
    fs::create_directories(top + "/hidden/inner");
    fs::create_directories(dir + "/outside");
    // The target of the link gets its own deny below, so following the link would show as a change
    // there.
    fs::create_directory_symlink(dir + "/outside", top + "/a/link");
    ASSERT_TRUE(plat::set_hidden_attribute(top + "/hidden", true));
    for (const std::string& f : {top, top + "/a", top + "/a/b", top + "/hidden", top + "/hidden/inner",
                                 dir + "/outside"}) {
        // Every folder needs its own call, since sub-folders do not inherit the entries.
        ntfs::set_rights(f, false, false, false);
    }
    add_foreign_deny(top);

    fs_test::log_capture log;
    ntfs::clean_rights(top);
    const std::string text = log.text();
    // The start and end messages share their beginning. The line break in the text searched for
    // makes this match the start message alone.
    EXPECT_NE(text.find("[FSR] fona=\"" + top + "\" Nettoyage des droits\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[FSR] fona=\"" + top + "\" Nettoyage des droits termine"), std::string::npos);

    for (const std::string& f : {top, top + "/a", top + "/a/b"}) {
        // The client's deny is gone, and that alone gives full rights back: the grant that remains
        // was not widened.
        EXPECT_EQ(read_rights(f), (rights{true, true, true})) << f;
        EXPECT_NE(mode_of(f) & 0200, 0u) << f;
    }
    // The grant is 0x1E00A9 because these folders had no entries before: 0x10156 | 0x1E00A9 =
    // 0x1F01FF. In the mirror test the same call leaves 0x1F00E9, the grant already there from the
    // call before.
    EXPECT_EQ(entries_of(top),
              (plat::access_list{entry("someone-else", true, 0x130156), entry(me, false, 0x1E00A9)}))
        << "another account's deny and every grant stay";
    EXPECT_EQ(read_rights(top + "/hidden"), (rights{false, false, false})) << "hidden folders are skipped";
    // The inner folder is not marked itself; it keeps its deny because the walk does not go below
    // a hidden folder.
    EXPECT_EQ(read_rights(top + "/hidden/inner"), (rights{false, false, false}));
    EXPECT_EQ(read_rights(dir + "/outside"), (rights{false, false, false})) << "links are not followed";
}

TEST_F(Rights, ApplyingThePlatformsRights) {
    // Arguments are the folder id, then can_write and can_delete. Both W and M follow can_write,
    // so false and true give W0M0D1.
    fs_doubles::set_remote_rights(55, false, true);
    FolderInfo remote;
    remote.id = 55;
    fs_test::log_capture log;
    ntfs::apply_distant_rights(dir, remote);
    EXPECT_EQ(read_rights(dir), (rights{false, false, true}));
    const auto requests = fs_doubles::folder_fields_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].folder_id, 55);
    EXPECT_EQ(requests[0].depth, 1);
    EXPECT_EQ(requests[0].fields, (std::vector<std::string>{"can_write", "can_delete"}));

    remote.id = 56;  // unknown to the platform: the answer holds no fields
    ntfs::apply_distant_rights(dir, remote);
    EXPECT_EQ(read_rights(dir), (rights{false, false, true})) << "left as it was";

    ntfs::apply_distant_rights(dir + "/missing", remote);
    // The two requests are those for 55 and 56. The missing folder is noticed before the platform
    // is asked, and is only logged.
    EXPECT_EQ(fs_doubles::folder_fields_requests().size(), 2u) << "no request for a missing folder";
    const std::string text = log.text();
    EXPECT_NE(text.find("[FSR] apply_distant_rights : Le dossier n'existe pas fona=\"" + dir + "/missing\""),
              std::string::npos);
}

TEST_F(Rights, RepairWalksUpToTheTaskRoot) {
    const std::string root = dir + "/root";
    fs::create_directories(root + "/a/b/c");
    fs::create_directories(dir + "/elsewhere");
    // A second task is registered first, so the repair has to pick the task by its folder and not
    // simply take the first one.
    const int other = add_task(dir + "/elsewhere", 5);
    const int task = add_task(root, 1);
    fs_doubles::set_task_root(other, dir + "/elsewhere");
    fs_doubles::set_task_root(task, root);
    // The last two arguments are the folder's id and its parent's, which makes the chain 30, 20,
    // 10, 1.
    fs_doubles::add_remote_folder(task, root, 1, 0);
    fs_doubles::add_remote_folder(task, root + "/a", 10, 1);
    fs_doubles::add_remote_folder(task, root + "/a/b", 20, 10);
    fs_doubles::add_remote_folder(task, root + "/a/b/c", 30, 20);
    fs_doubles::set_remote_rights(1, true, true);
    fs_doubles::set_remote_rights(10, false, false);
    fs_doubles::set_remote_rights(20, false, true);
    fs_doubles::set_remote_rights(30, true, true);
    ntfs::set_rights(root + "/a/b/c", false, false, false);
    add_foreign_deny(root + "/a/b/c");

    ntfs::repair_rights(root + "/a/b/c");

    std::vector<std::int64_t> asked;
    for (const auto& r : fs_doubles::folder_fields_requests()) asked.push_back(r.folder_id);
    // One request per folder, from the damaged one upwards, ending with the task's root.
    EXPECT_EQ(asked, (std::vector<std::int64_t>{30, 20, 10, 1}));
    // Each folder gets exactly its own remote rights: c is fully writable although both folders
    // above it are not.
    EXPECT_EQ(read_rights(root + "/a/b/c"), (rights{true, true, true}));
    EXPECT_EQ(read_rights(root + "/a/b"), (rights{false, false, true}));
    EXPECT_EQ(read_rights(root + "/a"), (rights{false, false, false}));
    EXPECT_EQ(read_rights(root), (rights{true, true, true}));
    // The repair removes the client's deny from c, but the other account's entry stays at the
    // front.
    EXPECT_EQ(entries_of(root + "/a/b/c").front(), entry("someone-else", true, 0x130156));
}

TEST_F(Rights, RepairOutsideEveryTaskChangesNothing) {
    fs::create_directories(dir + "/root");
    fs_doubles::set_task_root(add_task(dir + "/root", 901), dir + "/root");
    // Gives the parent folder rights that a stray repair would alter, so the last check can notice
    // it.
    ntfs::set_rights(dir, false, false, true);
    fs_test::log_capture log;
    // The path lies beside the task's folder, not in it, so no task matches; the repair logs that
    // and stops before any request.
    ntfs::repair_rights(dir + "/unrelated");
    const std::string text = log.text();
    EXPECT_NE(text.find("[FSR] Resolution des problemes de W0M0D0"), std::string::npos);
    EXPECT_NE(text.find("[FSR] Le dossier n'a pas pu etre associé a une tache de synchro"), std::string::npos);
    EXPECT_TRUE(fs_doubles::folder_fields_requests().empty());
    EXPECT_EQ(read_rights(dir), (rights{false, false, true}));
}
