// The local lock manager on real files: lock states, one entry per path whatever its
// separators, holds of other users' locks, moves of locked folders, removals under a folder
// (and not under a sibling of a similar name), and generation from the trees.
#include "engine_test_support.h"

#include "engine/lock_manager.h"

#include <QDir>

using namespace enginetest;

namespace {

class Locks : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        root = kestro_test::make_temp_dir("locks");
        for (const char* folder : {"/A", "/A2", "/B"}) ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + folder)));
        for (const char* file : {"/A/x.docx", "/A/y.docx", "/A2/z.docx", "/mine.docx"})
            kestro_test::write_file(root + file, "content");
    }
    lock_manager& locks() { return *lock_manager::instance(); }
    std::string root;
};

}  // namespace

TEST_F(Locks, states_and_owners) {
    std::string owner = "untouched";
    EXPECT_EQ(locks().lock_state(root + "/mine.docx"), NotLocked);
    EXPECT_TRUE(locks().add_lock(root + "/mine.docx", own_lock, "", true));
    EXPECT_EQ(locks().lock_state_with_owner(root + "/mine.docx", owner), LockedByMe);
    EXPECT_EQ(owner, "untouched");
    EXPECT_FALSE(locks().is_held(root + "/mine.docx"));  // own locks are only recorded
    EXPECT_TRUE(locks().add_lock(root + "/A/x.docx", other_user_lock, "Bob", true));
    EXPECT_EQ(locks().lock_state_with_owner(root + "/A/x.docx", owner), LockedByOther);
    EXPECT_EQ(owner, "Bob");
    EXPECT_TRUE(locks().is_held(root + "/A/x.docx"));
    // The same path in another form is the same entry.
    EXPECT_FALSE(locks().add_lock(root + "//A/x.docx", own_lock, "", false));
    EXPECT_EQ(locks().lock_state(root + "/A//x.docx"), LockedByOther);
}

TEST_F(Locks, a_hold_that_fails) {
    EXPECT_FALSE(locks().add_lock(root + "/missing.docx", other_user_lock, "Bob", true));
    EXPECT_EQ(locks().lock_state(root + "/missing.docx"), NotLocked);
    EXPECT_TRUE(locks().add_lock(root + "/missing.docx", other_user_lock, "Bob", false));
    EXPECT_EQ(locks().lock_state(root + "/missing.docx"), LockedByOther);
    EXPECT_FALSE(locks().is_held(root + "/missing.docx"));
}

TEST_F(Locks, holds_are_released_and_taken_again) {
    locks().set_exclusive_share(false);
    ASSERT_TRUE(locks().add_lock(root + "/A/x.docx", other_user_lock, "Bob", true));
    ASSERT_TRUE(locks().add_lock(root + "/A/y.docx", other_user_lock, "Bob", true));
    ASSERT_TRUE(locks().add_lock(root + "/mine.docx", own_lock, "", true));
    EXPECT_TRUE(locks().release_or_reacquire(root + "/A/x.docx", true));
    EXPECT_FALSE(locks().is_held(root + "/A/x.docx"));
    EXPECT_TRUE(locks().release_or_reacquire(root + "/A/x.docx", false));
    EXPECT_TRUE(locks().is_held(root + "/A/x.docx"));
    EXPECT_FALSE(locks().release_or_reacquire(root + "/mine.docx", true));
    EXPECT_FALSE(locks().release_or_reacquire(root + "/none.docx", true));
    locks().release_or_hold_under(root + "/A", true);
    EXPECT_FALSE(locks().is_held(root + "/A/x.docx") || locks().is_held(root + "/A/y.docx"));
    locks().release_or_hold_under(root + "/A/", false);
    EXPECT_TRUE(locks().is_held(root + "/A/x.docx") && locks().is_held(root + "/A/y.docx"));
}

TEST_F(Locks, locks_follow_a_renamed_folder) {
    ASSERT_TRUE(locks().add_lock(root + "/A/x.docx", other_user_lock, "Bob", true));
    ASSERT_TRUE(locks().add_lock(root + "/A2/z.docx", other_user_lock, "Bob", true));
    ASSERT_TRUE(QDir().rename(QString::fromStdString(root + "/A/x.docx"), QString::fromStdString(root + "/B/x.docx")));
    locks().rename_locks(root + "/A/", root + "/B");
    EXPECT_EQ(locks().lock_state(root + "/A/x.docx"), NotLocked);
    EXPECT_EQ(locks().lock_state(root + "/B/x.docx"), LockedByOther);
    EXPECT_TRUE(locks().is_held(root + "/B/x.docx"));
    EXPECT_EQ(locks().lock_state(root + "/A2/z.docx"), LockedByOther);  // a sibling, not below A
}

TEST_F(Locks, removals_under_a_folder_spare_its_siblings) {
    ASSERT_TRUE(locks().add_lock(root + "/A", own_lock, "", true));
    ASSERT_TRUE(locks().add_lock(root + "/A/x.docx", other_user_lock, "Bob", true));
    ASSERT_TRUE(locks().add_lock(root + "/A2/z.docx", other_user_lock, "Bob", true));
    locks().remove_locks_under(root + "/A");
    EXPECT_EQ(locks().lock_state(root + "/A"), NotLocked);
    EXPECT_EQ(locks().lock_state(root + "/A/x.docx"), NotLocked);
    EXPECT_EQ(locks().lock_state(root + "/A2/z.docx"), LockedByOther);
    EXPECT_TRUE(locks().remove_lock(root + "/A2/z.docx"));
    EXPECT_FALSE(locks().remove_lock(root + "/A2/z.docx"));
    ASSERT_TRUE(locks().add_lock(root + "/mine.docx", own_lock, "", true));
    locks().release_all();
    EXPECT_EQ(locks().lock_state(root + "/mine.docx"), NotLocked);
}

TEST_F(Locks, generated_from_the_trees_of_a_two_way_task) {
    const auto recorder = install_state_recorder();
    auto* local = folder_node(100, "locks");
    auto* a = add(local, folder_node(10, "A"));
    add(a, file_node(1, "x.docx"));
    add(a, file_node(2, "Re\xCC\x81sume\xCC\x81.docx"));  // decomposed on disk
    add(local, file_node(3, "mine.docx"));
    auto* remote = folder_node(100, "locks");
    auto* ra = add(remote, folder_node(10, "A"));
    auto* x = add(ra, file_node(1, "x.docx"));
    x->lock = new lockinfo{"77", "Bob", false, false};
    auto* resume = add(ra, file_node(2, "R\xC3\xA9sum\xC3\xA9.docx"));
    resume->lock = new lockinfo{"42", "", false, false};
    auto* mine = add(remote, file_node(3, "mine.docx"));
    mine->lock = new lockinfo{"42", "Me", false, false};
    auto* absent = add(remote, file_node(4, "absent.docx"));
    absent->lock = new lockinfo{"77", "Bob", false, false};

    locks().generate_locks(1, local, remote, 1, root, "42", true);  // one-way: no lock taken
    EXPECT_EQ(locks().lock_state(root + "/mine.docx"), NotLocked);
    EXPECT_EQ(mine->lock, nullptr);  // the lock records are dropped in every case

    x->lock = new lockinfo{"77", "Bob", false, false};
    resume->lock = new lockinfo{"42", "", false, false};
    mine->lock = new lockinfo{"42", "Me", false, false};
    locks().generate_locks(1, local, remote, 2, root, "42", true);
    std::string owner;
    EXPECT_EQ(locks().lock_state_with_owner(root + "/A/x.docx", owner), LockedByOther);
    EXPECT_EQ(owner, "Bob");
    EXPECT_EQ(locks().lock_state(root + "/A/Re\xCC\x81sume\xCC\x81.docx"), LockedByMe);
    EXPECT_EQ(locks().lock_state(root + "/mine.docx"), LockedByMe);
    EXPECT_EQ(locks().lock_state(root + "/absent.docx"), NotLocked);
    EXPECT_EQ(recorder->all().size(), 3u);
    EXPECT_NE(std::find(recorder->all().begin(), recorder->all().end(), "1|" + root + "/A/x.docx|lock:3"),
              recorder->all().end());
    delete local;
    delete remote;
}
