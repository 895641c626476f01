// The local lock manager on real files: lock states, one entry per path whatever its
// separators, holds of other users' locks, moves of locked folders, removals under a folder
// (and not under a sibling of a similar name), and generation from the trees.
#include "engine_platform_support.h"

#include "api/locks_quotas.h"
#include "api/model/remote_event_types.h"
#include "engine/event_queue.h"
#include "engine/folder_tree_registry.h"
#include "engine/lock_manager.h"
#include "engine/raw_event_queue.h"
#include "engine/sync_state_flags.h"
#include "support/log_capture.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace enginetest;

namespace {

// Drives lock_manager against real files and checks what it records, what it holds and what it
// reports. Tests on this fixture add locks by hand, then release, move or remove them, or generate
// them from lock records attached to a remote tree. The ListedLocks tests further down instead
// place locks on the emulated server and let generate_lock2 fetch them per folder. Both rest on
// the same distinction: a lock of the user's own is just an entry, while another user's lock can
// also hold the file. The manager is one shared instance, and a separate test checks how such
// instances are created.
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

// The engine's process-wide objects are made on first use by whichever thread comes first: two
// transfer threads asking at the same moment get the one object (one of them used to go on with
// an object the other had already replaced and deleted).
TEST(EngineInstances, threads_asking_at_once_get_the_same_object) {
    // Pairs the call that gives an instance with the one that destroys it, so the same race can be
    // run on four unrelated classes. The getters return plain addresses because only identity is
    // compared.
    struct kind {
        const char* name;
        std::function<const void*()> get;
        std::function<void()> drop;
    };
    const std::vector<kind> kinds = {
        {"lock manager", [] { return static_cast<const void*>(lock_manager::instance()); },
         [] { lock_manager::destroy_instance(); }},
        {"folder trees", [] { return static_cast<const void*>(folder_tree_registry::instance()); },
         [] { folder_tree_registry::destroy_instance(); }},
        {"event queue", [] { return static_cast<const void*>(event_queue::instance()); },
         [] { event_queue::destroy_instance(); }},
        {"raw event queue", [] { return static_cast<const void*>(raw_event_queue::instance()); },
         [] { raw_event_queue::destroy_instance(); }},
    };
    constexpr int threads = 8;
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.name);
        int split = 0;
        for (int round = 0; round < 200; ++round) {
            // Dropping the instance puts creation back inside the race; without this, only the
            // first round would test it.
            k.drop();
            std::atomic<bool> go{false};
            // Sized in advance, so each thread writes its own slot and the vector does not
            // reallocate under them.
            std::vector<const void*> seen(threads, nullptr);
            std::vector<std::thread> running;
            for (int t = 0; t < threads; ++t)
                running.emplace_back([&, t] {
                    while (!go.load()) std::this_thread::yield();
                    // The threads spin on the flag until all eight have been started, which brings
                    // their first calls as close together as possible.
                    seen[t] = k.get();
                });
            go = true;
            for (std::thread& thread : running) thread.join();
            // Reading the slots is sound only after the joins. A round counts as split when at
            // least one thread got another address than the first.
            if (std::any_of(seen.begin(), seen.end(), [&](const void* p) { return p != seen[0]; })) ++split;
            // A later caller must also get the object that the threads were given, not a newer
            // one.
            EXPECT_EQ(k.get(), seen[0]);
        }
        EXPECT_EQ(split, 0);
        k.drop();
    }
}

TEST_F(Locks, states_and_owners) {
    // A sentinel value shows that the owner is left alone for a lock of one's own and filled in
    // for another user's.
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
    // The refused call asked for an own lock, yet the state is still that of the other user: the
    // first entry wins and is not overwritten.
    EXPECT_EQ(locks().lock_state(root + "/A//x.docx"), LockedByOther);
}

// The last argument of add_lock asks for the file to be held. With true, a missing file makes the
// call fail and leaves no entry; with false, the lock is recorded without a hold.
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
    // True releases the hold and false takes it again. The entry itself stays in between, which is
    // how the second call can still find it.
    EXPECT_TRUE(locks().release_or_reacquire(root + "/A/x.docx", true));
    EXPECT_FALSE(locks().is_held(root + "/A/x.docx"));
    EXPECT_TRUE(locks().release_or_reacquire(root + "/A/x.docx", false));
    EXPECT_TRUE(locks().is_held(root + "/A/x.docx"));
    // There is no hold to release on an own lock, nor on a path without an entry, and both answer
    // false.
    EXPECT_FALSE(locks().release_or_reacquire(root + "/mine.docx", true));
    EXPECT_FALSE(locks().release_or_reacquire(root + "/none.docx", true));
    // The folder is given without a trailing slash here and with one below; both forms must reach
    // the two files.
    locks().release_or_hold_under(root + "/A", true);
    EXPECT_FALSE(locks().is_held(root + "/A/x.docx") || locks().is_held(root + "/A/y.docx"));
    locks().release_or_hold_under(root + "/A/", false);
    EXPECT_TRUE(locks().is_held(root + "/A/x.docx") && locks().is_held(root + "/A/y.docx"));
}

TEST_F(Locks, locks_follow_a_renamed_folder) {
    ASSERT_TRUE(locks().add_lock(root + "/A/x.docx", other_user_lock, "Bob", true));
    ASSERT_TRUE(locks().add_lock(root + "/A2/z.docx", other_user_lock, "Bob", true));
    // The file is moved on disk while it is held, and the entries follow afterwards. The new path
    // must exist by then for the hold to be found there.
    ASSERT_TRUE(QDir().rename(QString::fromStdString(root + "/A/x.docx"), QString::fromStdString(root + "/B/x.docx")));
    locks().rename_locks(root + "/A/", root + "/B");
    EXPECT_EQ(locks().lock_state(root + "/A/x.docx"), NotLocked);
    EXPECT_EQ(locks().lock_state(root + "/B/x.docx"), LockedByOther);
    EXPECT_TRUE(locks().is_held(root + "/B/x.docx"));
    // "/A" is a prefix of "/A2" as text, so matching has to stop at a separator.
    EXPECT_EQ(locks().lock_state(root + "/A2/z.docx"), LockedByOther);  // a sibling, not below A
}

TEST_F(Locks, removals_under_a_folder_spare_its_siblings) {
    // The folder has an entry of its own, which must go together with those below it.
    ASSERT_TRUE(locks().add_lock(root + "/A", own_lock, "", true));
    ASSERT_TRUE(locks().add_lock(root + "/A/x.docx", other_user_lock, "Bob", true));
    ASSERT_TRUE(locks().add_lock(root + "/A2/z.docx", other_user_lock, "Bob", true));
    locks().remove_locks_under(root + "/A");
    EXPECT_EQ(locks().lock_state(root + "/A"), NotLocked);
    EXPECT_EQ(locks().lock_state(root + "/A/x.docx"), NotLocked);
    EXPECT_EQ(locks().lock_state(root + "/A2/z.docx"), LockedByOther);
    EXPECT_TRUE(locks().remove_lock(root + "/A2/z.docx"));
    // A second removal finds no entry and answers false.
    EXPECT_FALSE(locks().remove_lock(root + "/A2/z.docx"));
    ASSERT_TRUE(locks().add_lock(root + "/mine.docx", own_lock, "", true));
    // Own locks go as well, not only those with a hold.
    locks().release_all();
    EXPECT_EQ(locks().lock_state(root + "/mine.docx"), NotLocked);
}

// Generation compares the first field of each lock record with the user id passed in, here "42":
// records with "42" become LockedByMe whatever the name beside it, and "77" becomes LockedByOther.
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
    // The platform spells the name with composed characters and the disk with decomposed ones. The
    // two must be matched, and the lock is then found under the disk's spelling.
    auto* resume = add(ra, file_node(2, "R\xC3\xA9sum\xC3\xA9.docx"));
    resume->lock = new lockinfo{"42", "", false, false};
    auto* mine = add(remote, file_node(3, "mine.docx"));
    mine->lock = new lockinfo{"42", "Me", false, false};
    auto* absent = add(remote, file_node(4, "absent.docx"));
    absent->lock = new lockinfo{"77", "Bob", false, false};

    locks().generate_locks(1, local, remote, 1, root, "42", true);  // one-way: no lock taken
    EXPECT_EQ(locks().lock_state(root + "/mine.docx"), NotLocked);
    EXPECT_EQ(mine->lock, nullptr);  // the lock records are dropped in every case

    // The first call has already dropped the records, so the two-way call needs new ones.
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
    // One state is reported for each lock taken: x.docx, the accented file and mine.docx.
    EXPECT_EQ(recorder->all().size(), 3u);
    EXPECT_NE(std::find(recorder->all().begin(), recorder->all().end(), "1|" + root + "/A/x.docx|lock:3"),
              recorder->all().end());
    delete local;
    delete remote;
}

namespace {

// The task's top "top" holds t.docx and two folders: "full", fully synchronised, with f.docx
// (locked by bob), own.docx (locked by alice) and later.docx (locked by bob, not downloaded yet:
// the tree lacks it), and "part", with only S, holding p.docx (locked by bob). The top itself has
// only S and D.
class ListedLocks : public PlatformEngineTest {
protected:
    // Builds the same content on the server, on the disk and in the tree, then sets the locks. Bob
    // receives rights on the top before he locks files in it, and the folders exist before files
    // are written into them.
    void SetUp() override {
        PlatformEngineTest::SetUp();
        account = api_test::configure_account(*emulator, client);
        const auto shared = emulator->control(
            "PUT", "rights",
            R"({"folder":)" + std::to_string(top) + R"(,"login":"bob","rights":{"can_read":true,"can_write":true}})");
        ASSERT_EQ(shared.status, 200) << shared.body;
        full = make_folder(top, "full");
        part = make_folder(top, "part");
        tree.reset(folder_node(top, "top", SyncS | SyncD));
        FolderInfo* full_node = add(tree.get(), folder_node(full, "full", SyncS | SyncD | SyncF));
        FolderInfo* part_node = add(tree.get(), folder_node(part, "part", SyncS));
        // Uploads a file, writes it to disk and, when asked, adds it to the tree under its server
        // id. It returns 0 if the upload fails, since a fatal assertion cannot be used in a lambda
        // that returns a value.
        const auto file = [&](FolderInfo* node, std::int64_t parent, const std::string& relative, bool in_tree) {
            const std::string name = relative.substr(relative.find_last_of('/') + 1);
            const auto made = upload_from_elsewhere(name, "content", parent);
            if (!made) return std::int64_t(0);
            kestro_test::write_file(task_root + "/" + relative, "content");
            if (in_tree) add(node, file_node(made->id, name));
            return made->id;
        };
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(task_root + "/full")));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(task_root + "/part")));
        const std::int64_t t = file(tree.get(), top, "t.docx", true);
        const std::int64_t f = file(full_node, full, "full/f.docx", true);
        const std::int64_t own = file(full_node, full, "full/own.docx", true);
        // This file is written to disk like the others and left out of the tree alone, so the
        // tests show that the tree decides what counts as still to be downloaded.
        later = file(full_node, full, "full/later.docx", false);
        const std::int64_t p = file(part_node, part, "part/p.docx", true);
        for (const std::int64_t id : {t, f, later, p})
            ASSERT_EQ(emulator->as_user("bob", "PUT", "/api/lock/" + std::to_string(id)).status, 200);
        // Locked through the client under test, so the server lists it under the account later
        // passed to generate_lock2.
        ASSERT_EQ(client.lock_file(own), lock_done);
        // The recorder and the cleared request list come last, so that neither contains traces of
        // the preparation.
        recorder = install_state_recorder();
        api_test::clear_requests(*emulator);
    }
    LockState state(const std::string& relative) { return lock_manager::instance()->lock_state(task_root + "/" + relative); }
    // Picks the lock events out of a copy of the remote queue and leaves the queue as it was.
    std::vector<SharedRemoteEvent> lock_events() {
        std::vector<SharedRemoteEvent> found;
        for (const SharedRemoteEvent& event : EventManager::instance()->remoteEventQueueCopy())
            if (event->getType() == remote_event_type::lock_set) found.push_back(event);
        return found;
    }

    std::string account;
    std::int64_t full = 0, part = 0, later = 0;
    std::unique_ptr<FolderInfo> tree;
    std::shared_ptr<state_recorder> recorder;
};

}  // namespace

// Only a fully synchronised folder of a two-way task is listed; a folder with only S and D is
// walked through.
TEST_P(ListedLocks, a_two_way_task_takes_the_listed_locks_of_its_fully_synchronised_folders) {
    kestro_test::log_capture log;
    lock_manager::instance()->generate_lock2(client, 1, tree.get(), 2, task_root, account, true);

    // One request for three folders: the top lacks F and part has only S, so neither is listed,
    // yet full is still reached through the top.
    ASSERT_EQ(requests_to("GET", "/api/locks/").size(), 1u);
    EXPECT_EQ(requests_to("GET", "/api/locks/")[0].target, "/api/locks/" + std::to_string(full));
    std::string owner;
    EXPECT_EQ(lock_manager::instance()->lock_state_with_owner(task_root + "/full/f.docx", owner), LockedByOther);
    EXPECT_EQ(owner, "bob");
    EXPECT_TRUE(lock_manager::instance()->is_held(task_root + "/full/f.docx"));
    EXPECT_EQ(state("full/own.docx"), LockedByMe);
    // Bob's locks on t.docx and p.docx exist on the server but are not taken, because their
    // folders were not listed.
    EXPECT_EQ(state("t.docx"), NotLocked);
    EXPECT_EQ(state("part/p.docx"), NotLocked);
    EXPECT_EQ(state("full/later.docx"), NotLocked);
    // The recorded states end in 3 for another user's lock and 2 for an own one. The file still to
    // be downloaded reports none.
    const auto shown = recorder->all();
    EXPECT_EQ(shown, (std::vector<std::string>{"1|" + task_root + "/full/f.docx|lock:3",
                                               "1|" + task_root + "/full/own.docx|lock:2"}));

    // The locked file still to be downloaded gets its lock event, locked once it is there.
    const auto events = lock_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->targetId, later);
    EXPECT_EQ(events[0]->parentId, full);
    EXPECT_EQ(events[0]->taskId, 1);
    EXPECT_TRUE(log.text().find("[API] Generation des locks depuis le listing de fichier local et le cache distant") != std::string::npos);
    EXPECT_TRUE(log.text().find("[DBG] Generation d'un lock d'un fichier a telecharger fiid=" + std::to_string(later)) != std::string::npos);

    // An entry already there is kept and said so.
    lock_manager::instance()->generate_lock2(client, 1, tree.get(), 2, task_root, account, true);
    EXPECT_TRUE(log.text().find("[DBG] Cannot lock file : " + task_root + "/full/f.docx") != std::string::npos);
    // Still two states: an entry that is already there is not reported a second time.
    EXPECT_EQ(recorder->all().size(), 2u);
}

TEST_P(ListedLocks, a_one_way_task_or_no_tree_takes_no_lock) {
    kestro_test::log_capture log;
    // Both values are one-way directions. The tree and the server's locks are those that give
    // locks in the two-way test, so the direction alone makes the difference.
    for (const int direction : {0, 1}) {
        lock_manager::instance()->generate_lock2(client, 1, tree.get(), direction, task_root, account, true);
        EXPECT_EQ(state("full/f.docx"), NotLocked) << direction;
    }
    lock_manager::instance()->generate_lock2(client, 1, nullptr, 2, task_root, account, true);
    EXPECT_TRUE(log.text().find("[API] generate_lock2 : folder_to_lock is null") != std::string::npos);
    // The call gives up before asking the server, both for a one-way direction and for a null
    // tree.
    EXPECT_TRUE(requests_to("GET", "/api/locks/").empty());
    EXPECT_TRUE(lock_events().empty());
    EXPECT_TRUE(recorder->all().empty());
}

// With a single value, each ListedLocks test runs once.
INSTANTIATE_TEST_SUITE_P(Emulator, ListedLocks, ::testing::Values(false), api_test::scheme_name);
