// The tree-wide change notifications on real folders.

#include "platform/change_notifications.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Every record until a read finds nothing more for a while, as "action:name".
std::vector<std::string> collect(plat::change_notifier& notifier) {
    std::vector<std::string> seen;
    for (;;) {
        const auto read = notifier.read(300ms);
        EXPECT_EQ(read.status, plat::change_read_status::records);
        if (read.records.empty()) return seen;
        for (const auto& record : read.records) seen.push_back(std::to_string(record.action) + ":" + record.name);
    }
}

class ChangeNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path();
        ASSERT_TRUE(QDir(root).mkpath("a/b"));
        ASSERT_TRUE(notifier.open(root.toStdString()));
    }
    QTemporaryDir dir;
    QString root;
    plat::change_notifier notifier;
};

TEST_F(ChangeNotifierTest, ReportsChangesOfTheWholeTreeWithRelativeNames) {
    write_file(root + "/a/b/new.txt", "one");
    EXPECT_EQ(collect(notifier), (std::vector<std::string>{"1:a/b/new.txt", "3:a/b/new.txt"}));

    ASSERT_TRUE(QFile::rename(root + "/a/b/new.txt", root + "/a/renamed.txt"));
    EXPECT_EQ(collect(notifier), (std::vector<std::string>{"4:a/b/new.txt", "5:a/renamed.txt"}));

    ASSERT_TRUE(QFile::remove(root + "/a/renamed.txt"));
    EXPECT_EQ(collect(notifier), (std::vector<std::string>{"2:a/renamed.txt"}));
}

TEST_F(ChangeNotifierTest, FoldersCreatedOrRenamedLaterAreWatchedUnderTheirNewNames) {
    ASSERT_TRUE(QDir(root).mkdir("fresh"));
    EXPECT_EQ(collect(notifier), (std::vector<std::string>{"1:fresh"}));
    ASSERT_TRUE(QDir(root).rename("a", "moved"));
    EXPECT_EQ(collect(notifier), (std::vector<std::string>{"4:a", "5:moved"}));

    write_file(root + "/fresh/x", "1");
    write_file(root + "/moved/b/y", "2");
    EXPECT_EQ(collect(notifier),
              (std::vector<std::string>{"1:fresh/x", "3:fresh/x", "1:moved/b/y", "3:moved/b/y"}));
}

TEST_F(ChangeNotifierTest, MovesOutOfAndIntoTheTreeAreRemovalsAndAdditions) {
    QTemporaryDir outside;
    write_file(outside.path() + "/in.txt", "x");
    write_file(root + "/out.txt", "y");
    (void)collect(notifier);

    ASSERT_TRUE(QFile::rename(outside.path() + "/in.txt", root + "/in.txt"));
    ASSERT_TRUE(QFile::rename(root + "/out.txt", outside.path() + "/out.txt"));
    EXPECT_EQ(collect(notifier), (std::vector<std::string>{"1:in.txt", "2:out.txt"}));
}

TEST_F(ChangeNotifierTest, InjectedFaultsAndCancelEndTheWait) {
    auto waiting = std::async(std::launch::async, [&] { return notifier.read(-1ms).status; });
    plat::inject_change_overflow();
    EXPECT_EQ(waiting.get(), plat::change_read_status::overflow);

    plat::inject_lost_watch();
    EXPECT_EQ(notifier.read(-1ms).status, plat::change_read_status::watch_lost);

    auto cancelled = std::async(std::launch::async, [&] { return notifier.read(-1ms).status; });
    notifier.cancel();
    EXPECT_EQ(cancelled.get(), plat::change_read_status::cancelled);
}

// The kernel drops the removed folder's watch; the folder now under its name is watched anew and
// nothing is lost, so the read hands on its records instead of a lost watch.
TEST_F(ChangeNotifierTest, AFolderRemovedAndReplacedAtOnceIsNoLostWatch) {
    struct replacement {
        const char* name;
        bool moved;  // another folder renamed onto the name, else a new folder made there
    };
    for (const replacement& r : {replacement{"moved", true}, replacement{"made", false}}) {
        SCOPED_TRACE(r.name);
        const QString taken = root + "/" + r.name;
        ASSERT_TRUE(QDir().mkpath(taken));
        write_file(taken + "/old.txt", "old");
        if (r.moved) {
            ASSERT_TRUE(QDir().mkpath(root + "/mover"));
        }
        (void)collect(notifier);

        ASSERT_TRUE(QDir(taken).removeRecursively());
        const bool replaced = r.moved ? QDir(root).rename("mover", r.name) : QDir().mkpath(taken);
        ASSERT_TRUE(replaced);
        const std::vector<std::string> seen = collect(notifier);
        const std::string arrival = std::string(r.moved ? "5:" : "1:") + r.name;
        EXPECT_NE(std::find(seen.begin(), seen.end(), arrival), seen.end());

        write_file(taken + "/new.txt", "new");
        const std::vector<std::string> later = collect(notifier);
        EXPECT_NE(std::find(later.begin(), later.end(), std::string("1:") + r.name + "/new.txt"), later.end());
    }
}

TEST_F(ChangeNotifierTest, RemovingTheRootLosesTheWatch) {
    ASSERT_TRUE(QDir(root).removeRecursively());
    plat::change_read_status status = plat::change_read_status::records;
    for (int i = 0; i < 20 && status == plat::change_read_status::records; ++i) status = notifier.read(200ms).status;
    EXPECT_EQ(status, plat::change_read_status::watch_lost);
}

TEST(ChangeNotifier, AMissingRootCannotBeWatched) {
    plat::change_notifier notifier;
    EXPECT_FALSE(notifier.open("/nonexistent/folder"));
    EXPECT_EQ(notifier.read(0ms).status, plat::change_read_status::failed);
}

}  // namespace
