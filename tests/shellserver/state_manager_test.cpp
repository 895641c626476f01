// The per-path state store: folder states worked out from their children, the synchronising
// chain, direct notices, lazy evaluation, moves and removals, and the flush to statescache.db.
#include "shellserver/shell_test_support.h"

#include "engine/engine_seams.h"
#include "engine/sync_state_flags.h"
#include "engine/task_state_trees.h"
#include "platform/clock.h"
#include "platform/shell_notify.h"
#include "shellserver/shellserver_seams.h"
#include "support/sanitizer_build.h"
#include "support/thread_wakeups.h"

#include <QDir>

#include <sys/resource.h>

#include <iostream>
#include <set>
#include <thread>

namespace {

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using enginetest::add;
using enginetest::file_node;
using enginetest::folder_node;

class StateManagerTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // A frozen clock: the flush thread writes only when a test moves the clock or forces it.
        t0 = QDateTime::currentDateTime();
        plat::set_fake_now(t0);
        plat::set_shell_notifier(&notices);
        root = QDir(QString::fromStdString(kestro_test::make_temp_dir("states"))).filePath("Sync").toStdString();
        QDir().mkpath(QString::fromStdString(root));
        states = state_manager::instance();
        states->reset_task(1, root);
    }
    void TearDown() override {
        state_manager::destroy_instance();
        plat::set_shell_notifier(nullptr);
        EngineTest::TearDown();
    }

    std::string at(const std::string& relative) const { return root + "/" + relative; }
    std::pair<int, int> status(const std::string& relative) {
        unsigned s = 0;
        int l = 0;
        if (!states->get_path_status(1, relative.empty() ? root : at(relative), s, l)) return {-1, -1};
        return {static_cast<int>(s), l};
    }
    int state(const std::string& relative) { return status(relative).first; }
    void make_file(const std::string& relative) { shelltest::touch(at(relative)); }
    // The rows of this test's task in the state table as "name=state/lockstate", sorted by name
    // (the file outlives the test).
    std::vector<std::string> rows() {
        dbtest::connection db(databasemanager::instance()->statescache_path());
        std::vector<std::string> out;
        for (const auto& row : dbtest::rows(db, "SELECT name, state, lockstate FROM state ORDER BY name"))
            if (row[0].rfind(root, 0) == 0) out.push_back(row[0] + "=" + row[1] + "/" + row[2]);
        return out;
    }
    std::vector<std::string> sync_dirs() {
        dbtest::connection db(databasemanager::instance()->statescache_path());
        std::vector<std::string> out;
        for (const auto& row : dbtest::rows(db, "SELECT name FROM syncdir"))
            if (row[0].rfind(root, 0) == 0) out.push_back(row[0]);
        return out;
    }
    // The notices for a path and its parents up to the file-system root, which is left out.
    std::vector<std::string> path_and_parents(const std::string& path) {
        std::vector<std::string> out;
        QString current = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
        while (!QDir(current).isRoot()) {
            out.push_back(current.toStdString());
            current = QFileInfo(current).absolutePath();
        }
        return out;
    }
    void advance_seconds(int seconds) {
        clock_seconds += seconds;
        plat::set_fake_now(t0.addSecs(clock_seconds));
    }

    QDateTime t0;
    int clock_seconds = 0;
    plat::recording_shell_notifier notices;
    std::string root;
    state_manager* states = nullptr;
};

TEST_F(StateManagerTest, DeepPathCreatesUnknownFoldersThatFollowTheirOnlyChild) {
    states->set_path_state(1, at("a/b/c.txt"), SyncStateSynchronised, false);
    EXPECT_EQ(state("a/b"), 1);
    EXPECT_EQ(state("a"), 1);
    EXPECT_EQ(status("a/b/c.txt"), std::make_pair(1, 1));
    states->set_path_state(1, at("x/y/z.txt"), SyncStateOffline, false);
    EXPECT_EQ(state("x/y"), 4);
    EXPECT_EQ(state("x"), 4);
    // A folder met on the way and never set keeps the unknown state until a child decides.
    states->set_path_lockstate(1, at("l/m/n.txt"), 2, false);
    EXPECT_EQ(state("l/m"), 3);
    EXPECT_EQ(status("l/m/n.txt"), std::make_pair(3, 2));
}

TEST_F(StateManagerTest, FolderStateFollowsItsChildrenInNameOrder) {
    struct row {
        int a;
        int b;
        int folder;
    };
    // a is met before b.
    const row table[] = {{6, 1, 1}, {1, 6, 1}, {6, 4, 6}, {4, 6, 4}, {2, 1, 2},
                         {1, 2, 2}, {3, 3, 1}, {3, 4, 4}, {5, 6, 5}};
    int n = 0;
    for (const row& r : table) {
        const std::string folder = "f" + std::to_string(n++);
        states->set_path_state(1, at(folder + "/b"), r.b, false);
        states->set_path_state(1, at(folder + "/a"), r.a, false);
        EXPECT_EQ(state(folder), r.folder) << "children " << r.a << " and " << r.b;
    }
}

TEST_F(StateManagerTest, OfflineFolderStaysOfflineWhenItsChildrenAreFine) {
    states->set_path_state(1, at("f"), SyncStateOffline, false);
    states->set_path_state(1, at("f/a"), SyncStateSynchronised, false);
    states->set_path_state(1, at("f/b"), SyncStateSynchronised, false);
    EXPECT_EQ(state("f"), 4);
}

TEST_F(StateManagerTest, SynchronisingMarksTheWholeChainAndItsEndReevaluatesUpward) {
    states->set_path_state(1, at("a/b/f.txt"), SyncStateSynchronising, false);
    for (const char* p : {"", "a", "a/b", "a/b/f.txt"}) EXPECT_EQ(state(p), 2) << p;
    states->flush_and_wait();
    EXPECT_EQ(rows(), (std::vector<std::string>{root + "=2/1", at("a") + "=2/1", at("a/b") + "=2/1",
                                                at("a/b/f.txt") + "=2/1"}));
    states->set_path_state(1, at("a/b/f.txt"), SyncStateSynchronised, false);
    for (const char* p : {"", "a", "a/b", "a/b/f.txt"}) EXPECT_EQ(state(p), 1) << p;
}

TEST_F(StateManagerTest, SameStateThreeTimesQueuesOnceTellsDirectlyOnceThenNothing) {
    make_file("doc.txt");
    states->set_path_state(1, at("doc.txt"), SyncStateSynchronised, true);
    EXPECT_TRUE(notices.notices().empty());
    states->set_path_state(1, at("doc.txt"), SyncStateSynchronised, true);
    EXPECT_EQ(notices.notices(), path_and_parents(at("doc.txt")));
    states->set_path_state(1, at("doc.txt"), SyncStateSynchronised, true);
    EXPECT_EQ(notices.notices(), path_and_parents(at("doc.txt")));

    // On the root a change with notify marks it as told, so the second call does nothing.
    notices.clear();
    states->set_path_state(1, root, SyncStateOffline, true);
    states->set_path_state(1, root, SyncStateOffline, true);
    EXPECT_TRUE(notices.notices().empty());
}

TEST_F(StateManagerTest, LockStateAloneLeavesFolderStatesAlone) {
    states->set_path_state(1, at("f/a"), SyncStateSynchronised, false);
    states->set_path_state(1, at("f"), SyncStateError, false);
    states->set_path_lockstate(1, at("f/a"), 3, false);
    EXPECT_EQ(status("f/a"), std::make_pair(1, 3));
    EXPECT_EQ(state("f"), 6);
}

TEST_F(StateManagerTest, PathsOfASiblingFolderThatStartsLikeTheRootAreNotTheTasks) {
    const std::string sibling = root + "2/a.txt";
    states->set_path_state(1, sibling, SyncStateSynchronised, false);
    unsigned s = 0;
    int l = 0;
    EXPECT_FALSE(states->get_path_status(1, sibling, s, l));
    EXPECT_FALSE(states->get_path_status(1, root + "2", s, l));
    int task = 0;
    EXPECT_FALSE(states->find_task(sibling, task));
    EXPECT_TRUE(states->find_task(root, task));
    EXPECT_TRUE(states->find_task(at("x/y"), task));
    states->flush_and_wait();
    EXPECT_TRUE(rows().empty());
}

TEST_F(StateManagerTest, NodesNotEvaluatedYetAreWorkedOutFromCachesAndDisk) {
    install_engine_seams();
    FolderInfo* local = folder_node(100, "Sync");
    add(local, file_node(101, "known.txt"));
    FolderInfo* remote = folder_node(100, "Sync");
    for (FolderInfo* tree : {local, remote}) {
        add(tree, folder_node(102, "full"));
        add(tree, folder_node(103, "partly"));
        add(tree, folder_node(104, "absent"));
    }
    // The rights rows come with the remote tree.
    enginetest::install_task(1, root, local, remote);
    for (const auto& [id, bits] : {std::make_pair(102, 7), std::make_pair(103, 5), std::make_pair(104, 2)})
        ASSERT_TRUE(enable_sync_bits(1, id, &bits));
    for (const char* f : {"known.txt", "unknown.txt"}) make_file(f);
    for (const char* d : {"full", "partly", "absent", "nowhere"}) QDir().mkpath(QString::fromStdString(at(d)));

    auto tree = std::make_unique<state_node>();
    tree->state = SyncStateNotEvaluated;
    for (const char* name : {"known.txt", "unknown.txt", "full", "partly", "absent", "nowhere"})
        tree->child(name).state = SyncStateNotEvaluated;
    states->set_task_tree(1, std::move(tree));

    EXPECT_EQ(state("known.txt"), 1);
    EXPECT_EQ(state("unknown.txt"), 6);
    EXPECT_EQ(state("full"), 1);
    EXPECT_EQ(state("partly"), 5);
    EXPECT_EQ(state("absent"), 6);
    EXPECT_EQ(state("nowhere"), 6);
    EXPECT_EQ(state(""), 0);  // the root is answered as it is
    EXPECT_EQ(state("full/below"), -1);
}

TEST_F(StateManagerTest, MovesAndRemovals) {
    states->set_path_state(1, at("a/one.txt"), SyncStateSynchronised, false);
    states->set_path_state_and_lock(1, at("a/sub/two.txt"), SyncStateOffline, 2, false);
    states->set_path_state(1, at("b/old.txt"), SyncStateError, false);
    // Onto an existing path: what was there goes first.
    states->move_path(1, at("a"), at("b"), false);
    EXPECT_EQ(state("a"), -1);
    EXPECT_EQ(state("b/old.txt"), -1);
    EXPECT_EQ(status("b/sub/two.txt"), std::make_pair(4, 2));
    EXPECT_EQ(state("b/one.txt"), 1);

    // A missing old path with notify removes the target with notice.
    make_file("c/gone.txt");
    states->set_path_state(1, at("c/gone.txt"), SyncStateSynchronised, false);
    states->move_path(1, at("nothing"), at("c/gone.txt"), true);
    EXPECT_EQ(state("c/gone.txt"), -1);
    notices.clear();
    states->flush_and_wait();
    const auto told = notices.notices();
    EXPECT_NE(std::find(told.begin(), told.end(), at("c/gone.txt")), told.end());
    const auto stored = rows();
    EXPECT_EQ(std::find(stored.begin(), stored.end(), at("c/gone.txt") + "=1/1"), stored.end());

    states->remove_path(1, at("b"), false);
    EXPECT_EQ(state("b"), -1);
    EXPECT_EQ(state("b/sub/two.txt"), -1);
}

TEST_F(StateManagerTest, RemovingATaskKeepsItsRowsButNotItsSyncDir) {
    EXPECT_EQ(sync_dirs(), std::vector<std::string>{root});
    states->set_path_state(1, at("f.txt"), SyncStateSynchronised, false);
    states->flush_and_wait();
    states->remove_task(1);
    EXPECT_TRUE(sync_dirs().empty());
    EXPECT_EQ(rows(), (std::vector<std::string>{root + "=1/1", at("f.txt") + "=1/1"}));
    EXPECT_EQ(state("f.txt"), -1);
}

TEST_F(StateManagerTest, ChangesOfOneSecondReachTheDatabaseInOneWritingPass) {
    states->set_path_state(1, at("f.txt"), SyncStateSynchronising, false);
    states->set_path_state(1, at("f.txt"), SyncStateOffline, false);
    EXPECT_FALSE(states->flush());  // less than a second since the manager was made
    EXPECT_TRUE(rows().empty());
    advance_seconds(1);
    ASSERT_TRUE(shelltest::wait_for([&] { return states->write_passes() == 1; }));
    EXPECT_EQ(rows(), (std::vector<std::string>{root + "=4/1", at("f.txt") + "=4/1"}));

    // Within the second after that pass nothing more is written, whoever asks.
    states->set_path_state(1, at("g.txt"), SyncStateSynchronised, false);
    EXPECT_FALSE(states->flush());
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(states->write_passes(), 1);
    advance_seconds(1);
    ASSERT_TRUE(shelltest::wait_for([&] { return states->write_passes() == 2; }));
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(StateManagerTest, AnIdleFlushThreadSleepsUntilAChangeIsQueued) {
    states->set_path_state(1, at("f.txt"), SyncStateSynchronised, false);
    states->flush_and_wait();
    // Past the pause after a write: nothing is queued and nothing waits to be told again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const long before = kestro_test::other_threads_switches();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_LE(kestro_test::other_threads_switches() - before, 1);  // a 100 ms poll: about twelve

    states->set_path_state(1, at("g.txt"), SyncStateOffline, false);
    advance_seconds(1);
    ASSERT_TRUE(shelltest::wait_for([&] { return states->write_passes() == 2; }));
    EXPECT_EQ(rows().size(), 3u);
}

// A download changes its file's state twice, and each change queues the file and its folders:
// within the second after a write the flush thread has nothing it may do, so a burst of changes
// leaves it in its pause instead of waking it for each, and still reaches the database in the
// next pass.
TEST_F(StateManagerTest, ABurstOfChangesWithinTheSecondAfterAWriteLeavesTheFlushThreadPaused) {
    states->set_path_state(1, at("first.txt"), SyncStateSynchronised, false);
    states->flush_and_wait();
    ASSERT_EQ(states->write_passes(), 1);
    constexpr int changes = 200;
    const long before = kestro_test::other_threads_switches();
    for (int i = 0; i < changes; ++i)
        states->set_path_state(1, at("burst" + std::to_string(i) + ".txt"), SyncStateSynchronising, false);
    const long switches = kestro_test::other_threads_switches() - before;
    // Woken for each change the thread switches about once per change; its own pause ends at
    // most once or twice while the burst runs.
    EXPECT_LE(switches, kestro_test::runtime_thread_wakes ? 40 : 10) << switches << " switches for " << changes;
    EXPECT_EQ(states->write_passes(), 1);

    advance_seconds(1);
    ASSERT_TRUE(shelltest::wait_for([&] { return states->write_passes() == 2; }));
    EXPECT_EQ(rows().size(), static_cast<std::size_t>(changes + 2));
    EXPECT_EQ(status("burst7.txt"), std::make_pair(static_cast<int>(SyncStateSynchronising), 1));
}

TEST_F(StateManagerTest, NoticesCoverThePathAndItsParentsAndComeAgainLater) {
    make_file("d/f.txt");
    states->set_path_state(1, at("d/f.txt"), SyncStateSynchronised, true);
    states->flush_and_wait();
    // The first pass that notifies also gives the repeat notice at once: each path twice.
    std::vector<std::string> expected;
    for (const char* p : {"", "d", "d/f.txt"}) {
        const auto part = path_and_parents(p[0] ? at(p) : root);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    const std::vector<std::string> once = expected;
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(notices.notices(), expected);

    notices.clear();
    states->set_path_state(1, at("d/f.txt"), SyncStateOffline, true);
    states->flush_and_wait();
    EXPECT_EQ(notices.notices(), once);  // told now; the repeat waits for a quiet 30 s
    notices.clear();
    advance_seconds(31);
    // The repeat is told path by path from the writer thread: wait for all of it.
    ASSERT_TRUE(shelltest::wait_for([&] { return notices.notices().size() >= once.size(); }));
    EXPECT_EQ(notices.notices(), once);
}

// The repeat notice after a large first synchronisation tells every path and its parents once
// more; the parents it shares with the other paths are looked up on disk once, not once for each
// path below them.
TEST_F(StateManagerTest, TheRepeatNoticeOfManyPathsTellsThemAgainCheaply) {
    constexpr int folders = 100;
    constexpr int files_per_folder = 200;
    make_file("first.txt");
    std::vector<std::string> files;
    for (int f = 0; f < folders; ++f)
        for (int i = 0; i < files_per_folder; ++i) {
            files.push_back("d-" + std::to_string(f) + "/f-" + std::to_string(i) + ".bin");
            make_file(files.back());
        }
    // The very first notifying pass repeats at once; the next ones wait for a quiet 30 s.
    states->set_path_state(1, at("first.txt"), SyncStateSynchronised, true);
    states->flush_and_wait();
    advance_seconds(1);
    for (const std::string& file : files) states->set_path_state(1, at(file), SyncStateSynchronised, true);
    states->flush_and_wait();
    // Told again: every file and folder whose state was set, in path order, each with its parents.
    std::set<std::string> told;
    for (const std::string& file : files) {
        told.insert(at(file));
        told.insert(at(file.substr(0, file.find('/'))));
    }
    std::vector<std::string> again;
    for (const std::string& path : told) {
        const std::vector<std::string> chain = path_and_parents(path);
        again.insert(again.end(), chain.begin(), chain.end());
    }
    notices.clear();

    const double before = cpu_seconds();
    advance_seconds(31);
    ASSERT_TRUE(shelltest::wait_for([&] { return notices.count() >= again.size(); }))
        << notices.count() << " of " << again.size();
    const double cpu = cpu_seconds() - before;
    std::cout << "repeat notice of " << again.size() << " notices: " << cpu * 1000 << " ms of CPU\n";
    EXPECT_EQ(notices.notices(), again);
    EXPECT_LT(cpu, 0.35 * kestro_test::sanitizer_slowdown);
}

// On a desktop whose file manager is told nothing, telling it about paths must cost nothing:
// the repeat notice of a synchronisation of many files comes while the client is otherwise idle.
TEST_F(StateManagerTest, TheRepeatNoticeCostsNothingWhenNobodyIsTold) {
    plat::set_shell_notifier(nullptr);
    constexpr int folders = 100;
    constexpr int files_per_folder = 200;
    // The first notifying pass repeats at once: not the case measured.
    make_file("first.txt");
    states->set_path_state(1, at("first.txt"), SyncStateSynchronised, true);
    states->flush_and_wait();
    advance_seconds(1);
    for (int f = 0; f < folders; ++f)
        for (int i = 0; i < files_per_folder; ++i) {
            const std::string file = at("d-" + std::to_string(f) + "/f-" + std::to_string(i) + ".bin");
            shelltest::touch(file);
            states->set_path_state(1, file, SyncStateSynchronised, true);
        }
    states->flush_and_wait();
    // The root and first.txt, then the folders and files.
    ASSERT_EQ(rows().size(), 2u + folders + folders * files_per_folder);

    // A pass after the quiet time gives the repeat notice, and nothing else.
    advance_seconds(31);
    const double before = cpu_seconds();
    states->flush_and_wait();
    const double cpu = cpu_seconds() - before;
    std::cout << "repeat notice of " << folders * (files_per_folder + 1) << " paths: " << cpu * 1000
              << " ms of CPU\n";
    // Looking each path and its parents up on disk takes about 25 us a path: half a second.
    EXPECT_LT(cpu, 0.05 * kestro_test::sanitizer_slowdown);
}

TEST_F(StateManagerTest, RemovalOfAPathAlreadyGoneTellsNobody) {
    states->set_path_state(1, at("gone/f.txt"), SyncStateSynchronised, false);
    states->flush_and_wait();
    notices.clear();
    states->remove_path(1, at("gone"), true);
    // The root's re-evaluation is told as well; it exists.
    states->flush_and_wait();
    for (const std::string& told : notices.notices()) EXPECT_EQ(told.find(at("gone")), std::string::npos) << told;
    EXPECT_EQ(rows(), std::vector<std::string>{root + "=1/1"});
}

TEST_F(StateManagerTest, RemoteTreeFillsAFreshTree) {
    FolderInfo* remote = folder_node(1, "Sync");
    add(remote, file_node(2, "a.txt"));
    FolderInfo* sub = add(remote, folder_node(3, "sub"));
    add(sub, file_node(4, "b.txt"));
    auto tree = std::make_unique<state_node>();
    state_manager::fill_node_state(remote, SyncStateSynchronised, *tree);
    delete remote;
    states->set_task_tree(1, std::move(tree));
    for (const char* p : {"", "a.txt", "sub", "sub/b.txt"}) EXPECT_EQ(state(p), 1) << p;
    states->flush_and_wait();
    EXPECT_EQ(rows().size(), 4u);
}

}  // namespace

namespace {

TEST_F(StateManagerTest, TheEngineSeesTheStoreThroughItsSeam) {
    install_shellserver_seams();
    const auto store = seam<path_state_store>::get();
    ASSERT_TRUE(store);
    store->set_path_state_and_lock(1, at("e.txt"), SyncStateOffline, 2, false);
    EXPECT_EQ(status("e.txt"), std::make_pair(4, 2));
    store->set_path_lockstate(1, at("e.txt"), 1, false);
    EXPECT_EQ(status("e.txt"), std::make_pair(4, 1));
    store->remove_path(1, at("e.txt"), false);
    EXPECT_EQ(state("e.txt"), -1);
}

// A task's start fills its whole tree, and its removal takes it away, through the engine's seam.
TEST_F(StateManagerTest, TheEngineSetsUpAndTakesDownATasksTreeThroughItsSeam) {
    install_shellserver_seams();
    const auto trees = seam<task_state_trees>::get();
    ASSERT_TRUE(trees);
    const std::string second = kestro_test::make_temp_dir("second") + "/Other/";
    std::unique_ptr<FolderInfo> disk(folder_node(1, ""));
    add(disk.get(), file_node(2, "a.txt"));
    FolderInfo* sub = add(disk.get(), folder_node(3, "sub"));
    add(sub, file_node(4, "b.txt"));
    trees->reset_task(2, second);
    trees->set_task_tree(2, second, *disk, SyncStateSynchronised);
    // The file managers may have asked before the tree came in: they draw every item again.
    EXPECT_EQ(notices.notices(), std::vector<std::string>{"*"});
    notices.clear();
    const auto status_in_second = [&](const std::string& relative) {
        unsigned s = 0;
        int l = 0;
        if (!states->get_path_status(2, second + relative, s, l)) return std::make_pair(-1, -1);
        return std::make_pair(static_cast<int>(s), l);
    };
    for (const char* p : {"a.txt", "sub", "sub/b.txt"}) EXPECT_EQ(status_in_second(p), std::make_pair(1, 1)) << p;
    int task = 0;
    EXPECT_TRUE(states->find_task(second + "sub/b.txt", task));
    EXPECT_EQ(task, 2);

    trees->remove_task(2);
    EXPECT_EQ(status_in_second("a.txt"), std::make_pair(-1, -1));
    EXPECT_FALSE(states->find_task(second + "a.txt", task));
    trees->notify_associations_changed();
    EXPECT_EQ(notices.notices(), std::vector<std::string>{"*"});
}

}  // namespace
