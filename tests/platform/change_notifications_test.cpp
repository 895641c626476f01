// The tree-wide change notifications on real folders.

#include "platform/change_notifications.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Makes real changes in temporary folders and compares what a notifier reports with them. Both
// fixtures build a tree and open the notifier on it before the test body runs; the body changes
// something, then reads until it is quiet and compares "action:name" strings. In those, 1 is a
// name added, 2 removed, 3 modified, and 4 and 5 are the old and the new name of a rename. Records
// left unread turn up in the next comparison, so setup steps are drained first. The second fixture
// puts the root deeper, so that folders above it can be renamed.
void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Every record until a read finds nothing more for a while, as "action:name".
std::vector<std::string> collect(plat::change_notifier& notifier) {
    std::vector<std::string> seen;
    for (;;) {
        // A read that finds nothing for 300 ms ends the collection, so each call takes at least
        // that long, and a record arriving later falls into the next call's result.
        const auto read = notifier.read(300ms);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. Since each read is checked here, an unexpected overflow or lost watch fails even
        // those tests that throw the result away.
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
        // Opened last, so that making a/b gives no records and the first collect in a test starts
        // from nothing.
        ASSERT_TRUE(notifier.open(root.toStdString()));
    }
    QTemporaryDir dir;
    QString root;
    // Declared after dir and therefore destroyed before it: the temporary folder is deleted only
    // once the notifier is gone.
    plat::change_notifier notifier;
};

TEST_F(ChangeNotifierTest, ReportsChangesOfTheWholeTreeWithRelativeNames) {
    write_file(root + "/a/b/new.txt", "one");
    // One write_file gives two records, the name added and then its content modified; names are
    // relative to the root and use forward slashes.
    EXPECT_EQ(collect(notifier), (std::vector<std::string>{"1:a/b/new.txt", "3:a/b/new.txt"}));

    // The rename crosses from a/b to a, yet both ends lie in the tree, so it comes as a 4 and 5
    // pair instead of a removal and an addition.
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
    // b was not renamed itself, only the folder above it. Its records must still carry the new
    // prefix, "moved/b/y" and not "a/b/y".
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
    // Only one end of each rename lies under the root, so there is no pair to report: the arrival
    // is a plain 1 and the departure a plain 2.
    EXPECT_EQ(collect(notifier), (std::vector<std::string>{"1:in.txt", "2:out.txt"}));
}

TEST_F(ChangeNotifierTest, InjectedFaultsAndCancelEndTheWait) {
    auto waiting = std::async(std::launch::async, [&] { return notifier.read(-1ms).status; });
    // The other thread may not have reached its read yet. The test holds in both orders only
    // because an injected fault is kept for the next read, as the lost watch below shows by being
    // injected first.
    plat::inject_change_overflow();
    EXPECT_EQ(waiting.get(), plat::change_read_status::overflow);

    plat::inject_lost_watch();
    EXPECT_EQ(notifier.read(-1ms).status, plat::change_read_status::watch_lost);

    auto cancelled = std::async(std::launch::async, [&] { return notifier.read(-1ms).status; });
    // As with the overflow, this may run before the read has begun, and must end it all the same.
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
            // Made before the drain, so that the arrival of "mover" is not among the records
            // looked at afterwards.
            ASSERT_TRUE(QDir().mkpath(root + "/mover"));
        }
        (void)collect(notifier);

        ASSERT_TRUE(QDir(taken).removeRecursively());
        // Nothing is read between the removal and this step, so the notifier learns of both only
        // when the name already belongs to another folder.
        const bool replaced = r.moved ? QDir(root).rename("mover", r.name) : QDir().mkpath(taken);
        ASSERT_TRUE(replaced);
        const std::vector<std::string> seen = collect(notifier);
        const std::string arrival = std::string(r.moved ? "5:" : "1:") + r.name;
        // Only the arrival is looked for, 5 for the renamed folder and 1 for the new one, because
        // the removal of the old folder and its file leaves records in the same list.
        EXPECT_NE(std::find(seen.begin(), seen.end(), arrival), seen.end());

        // A file made inside shows that the replacement itself is watched, not merely reported.
        write_file(taken + "/new.txt", "new");
        const std::vector<std::string> later = collect(notifier);
        EXPECT_NE(std::find(later.begin(), later.end(), std::string("1:") + r.name + "/new.txt"), later.end());
    }
}

// Attribute changes come only for files named as unreadable, as a modification, until they are
// removed, renamed or replaced (also through a folder above them) or no longer named.
TEST_F(ChangeNotifierTest, AttributeChangesComeOnlyForFilesThatCouldNotBeRead) {
    // Three changes that leave the content alone. The mode ends at 0644, so that write_file can
    // open the file again in a later round.
    const auto attribute_changes = [](const QString& path) {
        const std::string p = path.toStdString();
        EXPECT_EQ(::chmod(p.c_str(), 0), 0);
        EXPECT_EQ(::chmod(p.c_str(), 0644), 0);
        EXPECT_EQ(::utimes(p.c_str(), nullptr), 0);
    };
    const QString locked = root + "/a/b/locked.txt";
    const QString other = root + "/a/other.txt";
    write_file(locked, "x");
    write_file(other, "y");
    (void)collect(notifier);

    plat::watch_attributes_of(locked.toStdString());
    // The same file spelled with an extra "/./" is found too, so the look-up does not depend on
    // how the path was written.
    EXPECT_TRUE(plat::attributes_watched(root.toStdString() + "/a/./b/locked.txt"));
    attribute_changes(other);
    EXPECT_EQ(collect(notifier), (std::vector<std::string>{}));
    attribute_changes(locked);
    // Two mode changes and one time change in a row are expected as a single modification.
    EXPECT_EQ(collect(notifier), (std::vector<std::string>{"3:a/b/locked.txt"}));

    struct forgetting {
        const char* how;
        std::function<QString()> act;  // gives where the file is afterwards, empty when gone
    };
    const std::vector<forgetting> ways = {
        {"no longer named",
         [&] {
             plat::stop_watching_attributes_of(locked.toStdString());
             return locked;
         }},
        {"renamed",
         [&] {
             EXPECT_TRUE(QFile::rename(locked, root + "/a/b/renamed.txt"));
             return root + "/a/b/renamed.txt";
         }},
        {"folder above renamed",
         [&] {
             EXPECT_TRUE(QDir(root).rename("a", "z"));
             return root + "/z/b/locked.txt";
         }},
        {"replaced by a rename onto its name",
         [&] {
             write_file(root + "/a/b/saved.tmp", "new version");
             // The system call is used because QFile::rename refuses to replace an existing file,
             // and replacing it is the point here.
             EXPECT_EQ(::rename((root + "/a/b/saved.tmp").toStdString().c_str(), locked.toStdString().c_str()), 0);
             return locked;
         }},
        {"moved out of the tree",
         [&] {
             // This folder is deleted with the file in it when the lambda returns, hence the empty
             // path.
             QTemporaryDir outside;
             EXPECT_TRUE(QFile::rename(locked, outside.path() + "/locked.txt"));
             return QString();
         }},
        {"removed",
         [&] {
             EXPECT_TRUE(QFile::remove(locked));
             return QString();
         }},
        {"folder above removed",
         [&] {
             EXPECT_TRUE(QDir(root + "/a/b").removeRecursively());
             return QString();
         }},
    };
    for (const forgetting& way : ways) {
        SCOPED_TRACE(way.how);
        // Each round starts from the same state: a/b with a fresh locked.txt, drained, and only
        // then named as unreadable.
        ASSERT_TRUE(QDir(root).mkpath("a/b"));
        write_file(locked, "x");
        (void)collect(notifier);
        plat::watch_attributes_of(locked.toStdString());

        const QString now_at = way.act();
        (void)collect(notifier);
        EXPECT_FALSE(plat::attributes_watched(locked.toStdString()));
        // Made again at its old place, or still elsewhere: its attribute changes give nothing.
        ASSERT_TRUE(QDir(root).mkpath("a/b"));
        write_file(locked, "again");
        (void)collect(notifier);
        attribute_changes(locked);
        // Covers the ways that leave the file under another name, such as a/b/renamed.txt or
        // z/b/locked.txt; where it kept its place, the line above has already done it.
        if (!now_at.isEmpty() && now_at != locked) attribute_changes(now_at);
        EXPECT_EQ(collect(notifier), (std::vector<std::string>{}));

        // Only renaming the folder above leaves a "z"; left standing, it would make the next
        // rename of "a" meaningless.
        if (QDir(root + "/z").exists()) {
            ASSERT_TRUE(QDir(root + "/z").removeRecursively());
        }
        ASSERT_TRUE(QDir(root + "/a").removeRecursively());
        (void)collect(notifier);
    }
}

TEST_F(ChangeNotifierTest, RemovingTheRootLosesTheWatch) {
    ASSERT_TRUE(QDir(root).removeRecursively());
    plat::change_read_status status = plat::change_read_status::records;
    // The removal of a and a/b may be reported as ordinary records first, so reading goes on past
    // them, for at most 20 reads of 200 ms, about four seconds.
    for (int i = 0; i < 20 && status == plat::change_read_status::records; ++i) status = notifier.read(200ms).status;
    EXPECT_EQ(status, plat::change_read_status::watch_lost);
}

// The root three levels down: "p/q/root". Taking it away through any folder on its path is
// reported; changes of other names beside that path are not.
class RootPathTest : public ::testing::Test {
public:
    // Public because the lambdas in the table below call it through a RootPathTest reference,
    // which the derived test class could not do with a protected member.
    QString at(const char* relative) const { return dir.path() + "/" + relative; }

protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("p/q/root/inside"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("p/q/other"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("p/x"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("elsewhere"));
        ASSERT_TRUE(notifier.open(at("p/q/root").toStdString()));
    }
    // The first status other than records within the time, or records when none came.
    plat::change_read_status first_other_status(std::chrono::milliseconds within) {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            // Short reads let the time limit be checked often; the records themselves are dropped,
            // since only the status counts here.
            const auto read = notifier.read(100ms);
            if (read.status != plat::change_read_status::records) return read.status;
        }
        return plat::change_read_status::records;
    }
    QTemporaryDir dir;
    plat::change_notifier notifier;
};

TEST_F(RootPathTest, TakingTheRootAwayThroughItsPathIsReported) {
    struct row {
        const char* name;
        std::function<bool(const RootPathTest&)> take_away;
    };
    const row rows[] = {
        {"its parent renamed", [](const RootPathTest& t) { return QDir().rename(t.at("p/q"), t.at("p/q2")); }},
        {"the folder above its parent renamed",
         [](const RootPathTest& t) { return QDir().rename(t.at("p"), t.at("p2")); }},
        {"its parent moved into another folder",
         [](const RootPathTest& t) { return QDir().rename(t.at("p/q"), t.at("elsewhere/q")); }},
        {"moved into another folder",
         [](const RootPathTest& t) { return QDir().rename(t.at("p/q/root"), t.at("elsewhere/root")); }},
        {"renamed", [](const RootPathTest& t) { return QDir().rename(t.at("p/q/root"), t.at("p/q/root2")); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.take_away(*this));
        const auto status = first_other_status(4000ms);
        // Either status tells the caller that the root is no longer at its path, so both are
        // accepted.
        EXPECT_TRUE(status == plat::change_read_status::root_moved || status == plat::change_read_status::watch_lost)
            << static_cast<int>(status);
        // Back as it was, watched again.
        for (const auto& [from, to] : {std::pair<const char*, const char*>{"p/q2", "p/q"}, {"p2", "p"},
                                       {"elsewhere/q", "p/q"}, {"elsewhere/root", "p/q/root"},
                                       {"p/q/root2", "p/q/root"}})
            if (QFileInfo::exists(at(from))) {
                // Only the name this row created exists, so one pair applies: after "p/q" became
                // "p/q2", just that pair is renamed back.
                ASSERT_TRUE(QDir().rename(at(from), at(to)));
            }
        // The same notifier is opened again, so that the next row starts with the root watched at
        // its usual path.
        ASSERT_TRUE(notifier.open(at("p/q/root").toStdString()));
    }
}

TEST_F(RootPathTest, OtherNamesBesideItsPathAreNotReported) {
    ASSERT_TRUE(QDir().rename(at("p/q/other"), at("p/q/other2")));
    ASSERT_TRUE(QDir().rename(at("p/x"), at("p/y")));
    write_file(at("p/q/beside.txt"), "b");
    ASSERT_TRUE(QFile::remove(at("p/q/beside.txt")));
    write_file(at("p/above.txt"), "a");
    ASSERT_TRUE(QFile::rename(at("p/above.txt"), at("p/above2.txt")));
    EXPECT_EQ(first_other_status(1500ms), plat::change_read_status::records);
    // After the quiet period a change inside the root must still arrive, which shows that the
    // silence did not come from a dead watch.
    write_file(at("p/q/root/inside/new.txt"), "n");
    EXPECT_EQ(collect(notifier), (std::vector<std::string>{"1:inside/new.txt", "3:inside/new.txt"}));
}

// After a report the folders on the root's path are watched as they are then: a folder renamed
// away and back at once, then another one renamed, is reported twice.
TEST_F(RootPathTest, ThePathIsWatchedAgainAfterAReport) {
    ASSERT_TRUE(QDir().rename(at("p/q"), at("p/q2")));
    // No read happens in between, so the path looks untouched by the time the notifier is asked;
    // the move is reported nevertheless.
    ASSERT_TRUE(QDir().rename(at("p/q2"), at("p/q")));
    EXPECT_EQ(first_other_status(4000ms), plat::change_read_status::root_moved);
    (void)first_other_status(300ms);
    // A different folder on the path than before, one level higher, so this report needs the whole
    // path to be watched again.
    ASSERT_TRUE(QDir().rename(at("p"), at("p2")));
    EXPECT_EQ(first_other_status(4000ms), plat::change_read_status::root_moved);
}

TEST(ChangeNotifier, AMissingRootCannotBeWatched) {
    plat::change_notifier notifier;
    EXPECT_FALSE(notifier.open("/nonexistent/folder"));
    // With no root open the read fails at once instead of looking like a quiet folder.
    EXPECT_EQ(notifier.read(0ms).status, plat::change_read_status::failed);
}

}  // namespace
