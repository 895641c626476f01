// The folder watcher on real folders: what reaches the event manager after the batching delay,
// and how the watcher comes back after lost changes.

#include "engine/folder_watcher.h"
#include "engine/task_cache_comparison.h"
#include "engine/watcher_registry.h"
#include "engine_test_support.h"
#include "platform/change_notifications.h"
#include "platform/hidden_attribute.h"
#include "support/log_capture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>

using namespace enginetest;

namespace {

void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// Waits (without a deadline the test asserts on) until the condition holds.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 300; ++i) {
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
    bool compare_folder(int, std::int64_t, const std::string&) override { return false; }
    std::atomic<int> asked{0};
};

class FolderWatcherTest : public EngineTest {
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
    QString at(const char* relative) const { return dir.path() + "/" + relative; }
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
    write_file(staging.path() + "/papers/.42.kvd_cache", "");
    start();
    ASSERT_TRUE(QDir(at("docs")).removeRecursively());
    ASSERT_TRUE(QFile::rename(staging.path() + "/papers", at("papers")));
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(queued(root), (std::vector<std::string>{"3|docs|papers|folder|42"}));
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
    }));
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

TEST_F(FolderWatcherTest, AMissingRootIsRefused) {
    EXPECT_FALSE(watcher_registry::instance()->start_watcher(7, root + "missing"));
    EXPECT_EQ(watcher_registry::instance()->watcher(7), nullptr);
}

}  // namespace
