// The folder watcher on real folders: what reaches the event manager once it has settled,
// and how the watcher comes back after lost changes.

#include "engine/folder_watcher.h"
#include "api/written_content.h"
#include "core/digests.h"
#include "engine/suspended_tasks.h"
#include "engine/task_cache_comparison.h"
#include "engine/watcher_registry.h"
#include "engine_test_support.h"
#include "platform/change_notifications.h"
#include "platform/folder_mark.h"
#include "platform/hidden_attribute.h"
#include "support/log_capture.h"
#include "support/sanitizer_build.h"
#include "support/thread_wakeups.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <iterator>
#include <utility>

#include <stdio.h>

using namespace enginetest;

namespace {

void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// Waits (without a deadline the test asserts on) until the condition holds.
bool eventually(const std::function<bool()>& condition, int tries = 300) {
    for (int i = 0; i < tries; ++i) {
        if (condition()) return true;
        QThread::msleep(50);
    }
    return condition();
}

// The queued local events as "type|path|second path|file|known id", paths below the root, in
// queue order.
std::vector<std::string> queued_in_order(const std::string& root) {
    std::vector<std::string> out;
    const auto strip = [&](const std::string& path) {
        return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
    };
    for (const SharedLocalEvent& event : EventManager::instance()->localEventQueueCopy())
        out.push_back(std::to_string(event->type) + "|" + strip(event->path) + "|" + strip(event->secondPath) + "|" +
                      (event->isFile ? "file" : "folder") + "|" + std::to_string(event->knownRemoteId));
    return out;
}

std::vector<std::string> queued(const std::string& root) {
    std::vector<std::string> out = queued_in_order(root);
    std::sort(out.begin(), out.end());
    return out;
}

class comparison_recorder : public task_cache_comparison {
public:
    bool compare_task_cache(int task_id) override {
        asked.fetch_add(task_id == 7 ? 1 : 1000);
        return true;
    }
    bool look_again_at_task(int) override {
        looked.fetch_add(1);
        return true;
    }
    bool compare_folder(int, std::int64_t, const std::string&) override { return false; }
    std::atomic<int> asked{0};
    std::atomic<int> looked{0};
};

class FolderWatcherTest : public EngineTest {
public:
    QString at(const char* relative) const { return dir.path() + "/" + relative; }

protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString() + "/";
        ASSERT_TRUE(QDir(dir.path()).mkpath("docs"));
    }
    void TearDown() override {
        watcher_registry::destroy_instance();
        EngineTest::TearDown();
    }
    void start() {
        // The event manager exists before any watcher thread reaches it.
        EventManager::instance();
        ASSERT_TRUE(watcher_registry::instance()->start_watcher(7, dir.path().toStdString()));
    }
    bool settled(std::size_t count) {
        return eventually([&] {
            return queued(root).size() >= count && watcher_registry::instance()->watcher(7)->pendingCount() == 0;
        });
    }

    QTemporaryDir dir;
    std::string root;
};

TEST_F(FolderWatcherTest, SavesRenamesAndDeletionsBecomeOneRecordEach) {
    write_file(at("docs/keep.txt"), "old");
    start();
    write_file(at("docs/report.txt"), "first");
    write_file(at("docs/report.txt"), "second and last");
    ASSERT_TRUE(QFile::rename(at("docs/keep.txt"), at("docs/kept.txt")));
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(queued(root), (std::vector<std::string>{"0|docs/report.txt||file|0", "3|docs/keep.txt|docs/kept.txt|file|0"}));

    while (EventManager::instance()->takeNextLocalEvent()) {
    }
    ASSERT_TRUE(QFile::remove(at("docs/kept.txt")));
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(queued(root), (std::vector<std::string>{"2|docs/kept.txt||folder|0"}));
}

// A program writing a file piece by piece, half a second apart, for longer than the settle time:
// nothing is handed on while it writes, then one record once the file has stood still.
TEST_F(FolderWatcherTest, AFileStillBeingWrittenIsHandedOnOnceItStopsChanging) {
    start();
    QFile file(at("docs/slow.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int piece = 0; piece < 10; ++piece) {
        file.write(QByteArray(4096, static_cast<char>('a' + piece)));
        file.flush();
        QThread::msleep(500);
        EXPECT_EQ(queued(root), std::vector<std::string>{}) << "after piece " << piece;
    }
    file.close();
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(queued(root), std::vector<std::string>{"0|docs/slow.bin||file|0"});
}

TEST_F(FolderWatcherTest, AFolderArrivingWithContentGivesARecordForEveryVisibleEntry) {
    QTemporaryDir staging;
    ASSERT_TRUE(QDir(staging.path()).mkpath("album/2024"));
    write_file(staging.path() + "/album/a.jpg", "a");
    write_file(staging.path() + "/album/2024/b.jpg", "b");
    write_file(staging.path() + "/album/secret.jpg", "s");
    ASSERT_TRUE(plat::set_hidden_attribute((staging.path() + "/album/secret.jpg").toStdString(), true));
    start();
    ASSERT_TRUE(QFile::rename(staging.path() + "/album", at("album")));
    ASSERT_TRUE(settled(4));
    EXPECT_EQ(queued(root), (std::vector<std::string>{"0|album/2024/b.jpg||file|0", "0|album/2024||folder|0",
                                                      "0|album/a.jpg||file|0", "0|album||folder|0"}));
}

// Files written one after another into a new folder for longer than the settle time: the folder
// and the first files go once they have settled, while the burst goes on, not a fixed delay
// later; the folder goes before its files, and the files in the order they were written.
TEST_F(FolderWatcherTest, ABurstStartsToGoOnceItsFirstRecordsSettle) {
    constexpr int files = 30;
    constexpr auto spacing = std::chrono::milliseconds(100);
    // What the hand-on may add to the settle time on a loaded machine; the fixed delay after each
    // read that the hand-on once waited for added half a second.
    constexpr auto margin = std::chrono::milliseconds(450);
    start();
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(QDir(dir.path()).mkdir("stream"));
    std::chrono::steady_clock::time_point first_queued{};
    int written_when_first_queued = 0;
    for (int i = 0; i < files; ++i) {
        write_file(at("stream") + "/f-" + QString::number(i) + ".txt", QByteArray(100 + i, 'x'));
        for (auto slept = std::chrono::milliseconds(0); slept < spacing;
             slept += std::chrono::milliseconds(10)) {
            if (first_queued == std::chrono::steady_clock::time_point{} &&
                !EventManager::instance()->localEventQueueCopy().isEmpty()) {
                first_queued = std::chrono::steady_clock::now();
                written_when_first_queued = i + 1;
            }
            QThread::msleep(10);
        }
    }
    ASSERT_NE(first_queued, std::chrono::steady_clock::time_point{})
        << "nothing was handed on during the burst";
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(first_queued - began).count();
    EXPECT_GE(after, FolderWatcher::default_settle_delay_ms);
    EXPECT_LE(after,
              FolderWatcher::default_settle_delay_ms + margin.count() * kestro_test::sanitizer_slowdown)
        << "the first record was handed on " << after << " ms after the folder was made";
    EXPECT_LT(written_when_first_queued, files);

    ASSERT_TRUE(settled(1 + files));
    std::vector<std::string> expected{"0|stream||folder|0"};
    for (int i = 0; i < files; ++i) expected.push_back("0|stream/f-" + std::to_string(i) + ".txt||file|0");
    EXPECT_EQ(queued_in_order(root), expected);
}

// A folder of many entries moved in is read and merged in one go; what the merge costs must not
// grow with the square of the records waiting, or a large burst keeps the watcher busy for
// seconds before anything is handed on.
TEST_F(FolderWatcherTest, AFolderOfManyEntriesMovedInWaitsForItsHandOnAtOnce) {
    constexpr int folders = 200;
    constexpr int files_per_folder = 100;
    QTemporaryDir staging;
    for (int f = 0; f < folders; ++f) {
        const QString folder = staging.path() + "/burst/d-" + QString::number(f);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < files_per_folder; ++i)
            QFile(folder + "/f-" + QString::number(i) + ".bin").open(QIODevice::WriteOnly);
    }
    constexpr int entries = 1 + folders + folders * files_per_folder;
    start();
    FolderWatcher* watcher = watcher_registry::instance()->watcher(7);
    const auto moved = std::chrono::steady_clock::now();
    ASSERT_TRUE(QFile::rename(staging.path() + "/burst", at("burst")));
    ASSERT_TRUE(eventually([&] { return watcher->pendingCount() == entries; }, 600))
        << watcher->pendingCount();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - moved);
    std::cout << "entries listed and merged in " << waited.count() << " ms\n";
    // Listing the entries takes a few hundred milliseconds; a merge that compares every record
    // with every other takes several seconds more.
    EXPECT_LT(waited.count(), 1000 * kestro_test::sanitizer_slowdown);
    ASSERT_TRUE(settled(entries));
}

// A folder moved in while an earlier change's hand-on is due still goes before what it holds:
// its entries, listed at once, wait until the folder itself has settled.
TEST_F(FolderWatcherTest, AFolderMovedInGoesBeforeItsEntriesWhenAnEarlierHandOnFallsDue) {
    QTemporaryDir staging;
    ASSERT_TRUE(QDir(staging.path()).mkpath("album/2024"));
    write_file(staging.path() + "/album/a.jpg", "a");
    write_file(staging.path() + "/album/2024/b.jpg", "b");
    start();
    write_file(at("docs/early.txt"), "early");
    // The early change's hand-on falls due while the folder is still settling.
    QThread::msleep(1000);
    ASSERT_TRUE(QFile::rename(staging.path() + "/album", at("album")));
    ASSERT_TRUE(settled(5));
    std::vector<std::string> album;
    for (const std::string& entry : queued_in_order(root))
        if (entry.find("|album") != std::string::npos) album.push_back(entry);
    ASSERT_EQ(album.size(), 4u);
    EXPECT_EQ(album.front(), "0|album||folder|0");
}

TEST_F(FolderWatcherTest, MarkersAndFolderSettingsGiveNothing) {
    start();
    write_file(at("docs/.42.kvd_cache"), "");
    write_file(at("docs/desktop.ini"), "[x]");
    write_file(at("docs/real.txt"), "r");
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(queued(root), (std::vector<std::string>{"0|docs/real.txt||file|0"}));
}

TEST_F(FolderWatcherTest, AFolderDeletedAndRecreatedWithItsMarkerIsOneMove) {
    auto* local = folder_node(1, "");
    add(local, folder_node(42, "docs"));
    install_task(7, dir.path().toStdString(), local, folder_node(1, ""));
    QTemporaryDir staging;
    ASSERT_TRUE(QDir(staging.path()).mkpath("papers"));
    ASSERT_TRUE(plat::set_folder_mark(staging.path().toStdString() + "/papers", 42));
    start();
    ASSERT_TRUE(QDir(at("docs")).removeRecursively());
    ASSERT_TRUE(QFile::rename(staging.path() + "/papers", at("papers")));
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(queued(root), (std::vector<std::string>{"3|docs|papers|folder|42"}));
}

// A copy that took the folder's attributes along, brought in as the original goes, is another
// folder: its copied marker names the original, written on another inode.
TEST_F(FolderWatcherTest, ACopyOfAFolderWithItsAttributesBroughtInAsTheOriginalGoesIsNoMove) {
    auto* local = folder_node(1, "");
    add(local, folder_node(42, "docs"));
    install_task(7, dir.path().toStdString(), local, folder_node(1, ""));
    ASSERT_TRUE(plat::set_folder_mark(at("docs").toStdString(), 42));
    QTemporaryDir staging;
    QProcess copy;
    copy.start("cp", {"-a", at("docs"), staging.path() + "/papers"});
    ASSERT_TRUE(copy.waitForFinished(30000));
    ASSERT_EQ(copy.exitCode(), 0) << copy.readAllStandardError().toStdString();
    start();
    ASSERT_TRUE(QDir(at("docs")).removeRecursively());
    ASSERT_TRUE(QFile::rename(staging.path() + "/papers", at("papers")));
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(queued(root), (std::vector<std::string>{"0|papers||folder|0", "2|docs||folder|0"}));
}

TEST_F(FolderWatcherTest, ARepeatedChangeAfterAnotherOneOnTheSameFolderIsKept) {
    struct steps {
        const char* folder;
        std::function<void()> run;
        std::vector<std::string> expected;
    };
    ASSERT_TRUE(QDir(dir.path()).mkpath("moves/dir1"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("remade"));
    const std::vector<steps> cases = {
        {"moves/",
         [&] {
             ASSERT_TRUE(QDir(dir.path()).rename("moves/dir1", "moves/dir0"));
             ASSERT_TRUE(QDir(dir.path()).rename("moves/dir0", "moves/dir1"));
             ASSERT_TRUE(QDir(dir.path()).rename("moves/dir1", "moves/dir0"));
         },
         {"3|moves/dir1|moves/dir0|folder|0", "3|moves/dir0|moves/dir1|folder|0", "3|moves/dir1|moves/dir0|folder|0"}},
        {"remade/",
         [&] {
             ASSERT_TRUE(QDir(dir.path()).mkdir("remade/dir2"));
             ASSERT_TRUE(QDir(dir.path()).rename("remade/dir2", "remade/dir4"));
             ASSERT_TRUE(QDir(dir.path()).mkdir("remade/dir2"));
         },
         {"0|remade/dir2||folder|0", "3|remade/dir2|remade/dir4|folder|0", "0|remade/dir2||folder|0"}},
    };
    start();
    std::size_t expected_count = 0;
    for (const steps& each : cases) {
        each.run();
        expected_count += each.expected.size();
    }
    ASSERT_TRUE(settled(expected_count)) << queued(root).size();
    const std::vector<std::string> all = queued_in_order(root);
    for (const steps& each : cases) {
        std::vector<std::string> mine;
        std::copy_if(all.begin(), all.end(), std::back_inserter(mine),
                     [&](const std::string& line) { return line.find(each.folder) == 2; });
        EXPECT_EQ(mine, each.expected) << each.folder;
    }
}

// The program's own downloads, moved into place by the hundred, and the user's edit of one of
// them and a file of the user's own among them, all still waiting for their hand-on: the user's
// two changes reach the queue, the program's own writes do not.
TEST_F(FolderWatcherTest, AUsersChangesAmongTheProgramsOwnWritesAreReported) {
    QTemporaryDir staging;
    constexpr int own_files = 400;
    start();
    for (int i = 0; i < own_files; ++i) {
        const QString name = "docs/d-" + QString::number(i % 20) + "/f-" + QString::number(i) + ".bin";
        if (i < 20) {
            ASSERT_TRUE(QDir(dir.path()).mkpath("docs/d-" + QString::number(i)));
        }
        const QByteArray content = QByteArray("downloaded ") + QByteArray::number(i);
        const QString temporary = staging.path() + "/" + QString::number(i);
        write_file(temporary, content);
        LocalEventEntity own;
        own.setTaskId(7);
        own.setPath(at(name.toUtf8().constData()).toStdString());
        EventManager::instance()->addIgnoredLocalChange(
            own, written_content{static_cast<std::uint64_t>(content.size()), md5_hex(content.constData(), content.size())});
        ASSERT_TRUE(QFile::rename(temporary, at(name.toUtf8().constData())));
    }
    // The folders are the program's too in this run: only files are looked at below.
    write_file(at("docs/d-3/f-123.bin"), "the user's edit");
    write_file(at("docs/d-5/mine.txt"), "the user's own file");
    EXPECT_GT(watcher_registry::instance()->watcher(7)->pendingCount(), 0);

    ASSERT_TRUE(eventually([&] { return watcher_registry::instance()->watcher(7)->pendingCount() == 0; },
                           300 * kestro_test::sanitizer_slowdown));
    std::vector<std::string> files;
    for (const std::string& line : queued(root))
        if (line.find("|file|") != std::string::npos) files.push_back(line);
    EXPECT_EQ(files, (std::vector<std::string>{"0|docs/d-3/f-123.bin||file|0", "0|docs/d-5/mine.txt||file|0"}));
}

// A write and the client's move of the file's folder read together: when the write is read, the
// file is no longer where the write named it. A folder of many entries arriving first keeps the
// watcher listing it meanwhile, so the write is always read after the move.
TEST_F(FolderWatcherTest, AWriteReadAfterTheClientMovedItsFolderReachesTheQueueAtTheNewPlace) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("docs/sub"));
    write_file(at("docs/sub/notes.txt"), "before");
    QTemporaryDir staging;
    ASSERT_TRUE(QDir(staging.path()).mkpath("bulk"));
    for (int i = 0; i < 4000; ++i) write_file(staging.path() + "/bulk/" + QString::number(i), "x");
    start();
    ASSERT_TRUE(QDir().rename(staging.path() + "/bulk", at("bulk")));
    write_file(at("docs/sub/notes.txt"), "after");
    EventManager::instance()->recordOwnFolderMove(7, root + "docs/sub", root + "docs/moved");
    ASSERT_TRUE(QDir().rename(at("docs/sub"), at("docs/moved")));

    const std::string write = "0|docs/moved/notes.txt||file|0";
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> now = queued(root);
        return std::find(now.begin(), now.end(), write) != now.end();
    }, 300 * kestro_test::sanitizer_slowdown)) << ::testing::PrintToString(queued_in_order(root));
}

TEST_F(FolderWatcherTest, StoppingDiscardsWhatWasNotHandedOn) {
    start();
    write_file(at("docs/late.txt"), "x");
    ASSERT_TRUE(eventually([&] { return watcher_registry::instance()->watcher(7)->pendingCount() == 1; }));
    watcher_registry::instance()->stop_watcher(7);
    EXPECT_EQ(watcher_registry::instance()->watcher(7), nullptr);
    QThread::msleep(3000);
    EXPECT_TRUE(queued(root).empty());
}

TEST_F(FolderWatcherTest, LostChangesRestartTheWatchAndAskForTheComparison) {
    auto comparison = std::make_shared<comparison_recorder>();
    seam<task_cache_comparison>::install(comparison);
    start();
    FolderWatcher* watcher = watcher_registry::instance()->watcher(7);
    kestro_test::log_capture log;

    plat::inject_change_overflow();
    ASSERT_TRUE(eventually([&] { return watcher->restartCount() == 1; }));
    plat::inject_lost_watch();
    ASSERT_TRUE(eventually([&] { return watcher->restartCount() == 2; }));
    EXPECT_EQ(comparison->asked.load(), 2);

    // Still watching after both.
    write_file(at("docs/after.txt"), "a");
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(queued(root), (std::vector<std::string>{"0|docs/after.txt||file|0"}));
    // The log is read once the watcher thread is gone.
    watcher_registry::instance()->stop_watcher(7);
    const std::string text = log.text();
    EXPECT_NE(text.find("debordement de la file des notifications"), std::string::npos);
    EXPECT_NE(text.find("surveillance d'un dossier perdue"), std::string::npos);
}

TEST_F(FolderWatcherTest, WithoutTheComparisonTheLossIsLoggedAsUncaught) {
    start();
    FolderWatcher* watcher = watcher_registry::instance()->watcher(7);
    kestro_test::log_capture log;
    plat::inject_change_overflow();
    ASSERT_TRUE(eventually([&] { return watcher->restartCount() == 1; }));
    watcher_registry::instance()->stop_watcher(7);
    EXPECT_NE(log.text().find("n'a pas pu etre demandee"), std::string::npos);
}

// An idle watcher sleeps: the notifications of its folder and of the folders above it tell when
// the folder goes, so it does not look at the folder every two seconds.
TEST_F(FolderWatcherTest, AnIdleWatcherSleeps) {
    start();
    QThread::msleep(300);
    const long before = kestro_test::other_threads_switches();
    QThread::msleep(5000);
    const long woke = kestro_test::other_threads_switches() - before;
    std::cout << "wake-ups of the other threads over 5 s: " << woke << "\n";
    if (!kestro_test::runtime_thread_wakes) {
        EXPECT_LE(woke, 1);
    }
}

// The task's folder three levels down, "p/q/root": taken away through any folder of its path,
// the task is suspended at once, without waiting for the watcher's rare look at its folder.
class TaskFolderTakenAway : public FolderWatcherTest {
protected:
    void SetUp() override {
        FolderWatcherTest::SetUp();
        ASSERT_TRUE(QDir(dir.path()).mkpath("p/q/root/docs"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("elsewhere"));
        write_file(at("p/q/root/docs/a.txt"), "a");
    }
    void TearDown() override {
        FolderWatcher::setRootSafetyCheckInterval(FolderWatcher::default_root_safety_check_interval);
        suspended_tasks::instance().resume(7);
        FolderWatcherTest::TearDown();
    }
    void start_below() {
        EventManager::instance();
        ASSERT_TRUE(watcher_registry::instance()->start_watcher(7, at("p/q/root").toStdString()));
    }
    // Milliseconds until the task was suspended, -1 when it was not within the limit.
    static long long suspended_within(std::chrono::milliseconds limit) {
        const auto start = std::chrono::steady_clock::now();
        while (!suspended_tasks::instance().is_suspended(7)) {
            if (std::chrono::steady_clock::now() - start > limit) return -1;
            QThread::msleep(5);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    }
};

TEST_F(TaskFolderTakenAway, ThroughAnyFolderOfItsPathTheTaskStopsAtOnce) {
    struct row {
        const char* name;
        std::function<bool(const TaskFolderTakenAway&)> take_away;
    };
    const row rows[] = {
        {"its parent renamed", [](const auto& t) { return QDir().rename(t.at("p/q"), t.at("p/q2")); }},
        {"the folder above its parent renamed", [](const auto& t) { return QDir().rename(t.at("p"), t.at("p2")); }},
        {"its parent moved elsewhere",
         [](const auto& t) { return QDir().rename(t.at("p/q"), t.at("elsewhere/q")); }},
        {"moved elsewhere", [](const auto& t) { return QDir().rename(t.at("p/q/root"), t.at("elsewhere/root")); }},
        {"renamed", [](const auto& t) { return QDir().rename(t.at("p/q/root"), t.at("p/q/root2")); }},
        {"deleted", [](const auto& t) { return QDir(t.at("p/q/root")).removeRecursively(); }},
        {"replaced by another folder",
         [](const auto& t) {
             return QDir().rename(t.at("p/q/root"), t.at("elsewhere/root")) && QDir().mkpath(t.at("p/q/root"));
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(QDir(at("p/q/root")).exists());
        start_below();
        QThread::msleep(200);
        ASSERT_TRUE(r.take_away(*this));
        const long long ms = suspended_within(std::chrono::seconds(10));
        std::cout << r.name << ": suspended after " << ms << " ms\n";
        EXPECT_GE(ms, 0);
        EXPECT_LE(ms, 1500);
        watcher_registry::instance()->stop_watcher(7);
        suspended_tasks::instance().resume(7);
        // Back as it was for the next row.
        QDir(at("p/q/root")).removeRecursively();
        for (const auto& [from, to] : {std::pair<const char*, const char*>{"p/q2", "p/q"}, {"p2", "p"},
                                       {"elsewhere/q", "p/q"}, {"elsewhere/root", "p/q/root"},
                                       {"p/q/root2", "p/q/root"}})
            if (QFileInfo::exists(at(from))) QDir().rename(at(from), at(to));
        QDir().mkpath(at("p/q/root/docs"));
    }
}

// A way of taking the folder away that gives no notification (a symbolic link on its path
// pointed elsewhere) is found by the watcher's own rare look at its folder.
TEST_F(TaskFolderTakenAway, WhatNoNotificationTellsIsFoundByTheRareLook) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("other/root"));
    ASSERT_TRUE(QFile::link(at("p/q"), at("link")));
    FolderWatcher::setRootSafetyCheckInterval(std::chrono::milliseconds(300));
    EventManager::instance();
    ASSERT_TRUE(watcher_registry::instance()->start_watcher(7, at("link/root").toStdString()));
    QThread::msleep(200);
    // The link replaced by one to another folder, made outside the watched folders.
    ASSERT_TRUE(QFile::link(at("other"), at("elsewhere/link")));
    ASSERT_EQ(::rename(at("elsewhere/link").toLocal8Bit().constData(), at("link").toLocal8Bit().constData()), 0);
    const long long ms = suspended_within(std::chrono::seconds(10));
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 3000);
}

TEST_F(FolderWatcherTest, AMissingRootIsRefused) {
    EXPECT_FALSE(watcher_registry::instance()->start_watcher(7, root + "missing"));
    EXPECT_EQ(watcher_registry::instance()->watcher(7), nullptr);
}

}  // namespace
