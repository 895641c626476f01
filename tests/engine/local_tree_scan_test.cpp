// The first synchronisation's reconciliation of a local folder with the remote tree, in each
// first-synchronisation direction, on a real folder.

#include "engine/local_tree_scan.h"

#include "api/foldersmanip.h"
#include "engine_test_support.h"
#include "filesystem/local_folder_scan.h"
#include "platform/folder_mark.h"
#include "transfers/connectionspeedmanager.h"

#include <QDir>
#include <QFile>

#include <set>

namespace {

using enginetest::EngineTest;
using enginetest::md5_text;
using kestro_test::read_file;
using kestro_test::write_file;

// Runs local_tree_scan on a folder written to disk and a remote tree built by hand, then compares
// the events left held in EventManager, the files gone from the disk and the log with what the
// direction calls for. The task is registered with its direction first, then the disk and the two
// trees are prepared, and run() gets both trees. One parameterised test repeats a fixed layout for
// five directions; two plain tests cover a folder with nothing to do and the progress signal. The
// managers are shared instances, so the fixture takes its task out again after each test.
constexpr int task = 5;

class LocalTreeScanTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        root = kestro_test::make_temp_dir("scan") + "/task";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root)));
    }
    void TearDown() override {
        // The task has to go before the next test, because set_direction adds one under the same
        // id.
        TaskManager::instance()->removeTask(task);
        EngineTest::TearDown();
    }
    std::string at(const std::string& relative) const { return root + "/" + relative; }
    bool exists(const std::string& relative) const { return QFileInfo::exists(QString::fromStdString(at(relative))); }

    // Registers the task that the scan looks up by id. The direction travels this way because
    // neither the scan's constructor nor run() takes a priority, so call it before the scan is
    // made. The remote root id 100 is the id of the remote tree's top in each test.
    void set_direction(InitSyncPriority priority) {
        auto info = std::make_unique<TaskInfo>();
        info->local_path = root;
        info->task_id = task;
        info->remote_root_id = 100;
        info->init_sync_priority = priority;
        ASSERT_TRUE(TaskManager::instance()->addTask(std::move(info)));
    }

    // Disk: same.txt, differs.txt, localonly.txt, localdir/x.txt, both/in.txt (both with a stale
    // marker, beside a user file of a marker-like name), emptyremote/e.txt.
    // Platform: same.txt, differs.txt, remote.txt, onlyremote/, both/in.txt, emptyremote/.
    void build() {
        write_file(at("same.txt"), "same");
        write_file(at("differs.txt"), "local content");
        write_file(at("localonly.txt"), "only here");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(at("localdir"))));
        write_file(at("localdir/x.txt"), "x");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(at("both"))));
        write_file(at("both/in.txt"), "in");
        // The stale mark 9 differs from the platform's id for this folder, 105, so finding 105
        // after the run shows that the mark was replaced.
        ASSERT_TRUE(plat::set_folder_mark(at("both"), 9));
        write_file(at("both/notes.kvd_cache"), "keep me");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(at("emptyremote"))));
        write_file(at("emptyremote/e.txt"), "e");

        remote.reset(dbtest::folder_node(100, "task", 7));
        dbtest::add(remote.get(), dbtest::file_node(204, "same.txt", 4, md5_text("same")));
        // Size and hash both differ from the disk's: "local content" has 13 bytes, "remote
        // content" 14. The entry for same.txt agrees in both.
        dbtest::add(remote.get(), dbtest::file_node(203, "differs.txt", 14, md5_text("remote content")));
        dbtest::add(remote.get(), dbtest::file_node(202, "remote.txt", 6, md5_text("remote")));
        dbtest::add(remote.get(), dbtest::folder_node(101, "onlyremote", 7));
        FolderInfo* both = dbtest::add(remote.get(), dbtest::folder_node(105, "both", 7));
        dbtest::add(both, dbtest::file_node(205, "in.txt", 2, md5_text("in")));
        dbtest::add(remote.get(), dbtest::folder_node(106, "emptyremote", 7));

        // The local tree is a snapshot of the disk, so it is taken after the last file is written.
        local = scan_local_folder_utf8(root);
        ASSERT_TRUE(local);
        local->name.clear();
    }

    // Turns each held event into "relative path:type", so type 0 on root/localdir/x.txt becomes
    // "localdir/x.txt:0". Cutting root.size() + 1 characters drops the separator too, so an event
    // on the root itself does not fit here. The set makes the order of events irrelevant.
    std::set<std::string> held_local() {
        std::set<std::string> out;
        for (const auto& e : EventManager::instance()->heldLocalEventsCopy()) {
            EXPECT_TRUE(e->fromStartupScan);
            EXPECT_EQ(e->taskId, task);
            out.insert(e->path.substr(root.size() + 1) + ":" + std::to_string(e->type));
        }
        return out;
    }
    // Gives "type:target:parent": an event of type 3 for file 203 in folder 100 reads "3:203:100",
    // with ":partial" added when engineFlag1 is set.
    std::set<std::string> held_remote() {
        std::set<std::string> out;
        for (const auto& e : EventManager::instance()->heldRemoteEventsCopy()) {
            EXPECT_TRUE(e->engineFlag2);
            out.insert(std::to_string(e->type) + ":" + std::to_string(e->targetId) + ":" +
                       std::to_string(e->parentId) + (e->engineFlag1 ? ":partial" : ""));
        }
        return out;
    }

    std::string root;
    std::unique_ptr<FolderInfo> remote;
    std::unique_ptr<FolderInfo> local;
};

// One direction with the whole outcome expected for the layout of build(). The event sets are
// compared for equality, so an extra event fails as surely as a missing one.
struct direction_case {
    InitSyncPriority priority;
    std::set<std::string> local_events;
    std::set<std::string> remote_events;
    std::set<std::string> recycled;  // gone from the disk and listed in the log
    bool queued;
};

class LocalTreeScanDirections : public LocalTreeScanTest,
                                public ::testing::WithParamInterface<direction_case> {};

TEST_P(LocalTreeScanDirections, EachSituationFollowsTheDirection) {
    const direction_case& c = GetParam();
    set_direction(c.priority);
    build();
    bool queued = false;
    std::string log_path;
    bool log_written = false;
    {
        // The root ends with a slash here and has none in the tests below. The block ends the
        // scan's life before the log is read, so its results are copied out first.
        local_tree_scan scan(apifunctions(), task, root + "/");
        queued = scan.run(local.get(), remote.get());
        log_written = scan.log_written();
        log_path = scan.log_path();
        if (!log_written) scan.discard_log();
    }
    EXPECT_EQ(queued, c.queued);
    EXPECT_EQ(held_local(), c.local_events);
    EXPECT_EQ(held_remote(), c.remote_events);
    for (const std::string& gone : c.recycled) {
        EXPECT_FALSE(exists(gone)) << gone;
        // The trash is searched by bare name, which is required for top-level entries such as
        // localonly.txt. For a path with a slash, such as localdir/x.txt, being gone from its
        // place is enough.
        EXPECT_TRUE(enginetest::in_trash(QFileInfo(QString::fromStdString(gone)).fileName().toStdString()) ||
                    gone.find('/') != std::string::npos)
            << gone;
    }
    // Import writes a log although its recycled list is empty: it queues type 2 events for the two
    // elements found only on the platform.
    EXPECT_EQ(log_written, !c.recycled.empty() || c.priority == Import);
    if (log_written) {
        const std::string text = read_file(log_path);
        // The log starts with the UTF-8 byte order mark and lists full paths, each ended by CR LF.
        EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
        for (const std::string& gone : c.recycled)
            EXPECT_NE(text.find(at(gone) + "\r\n"), std::string::npos) << gone;
    } else {
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(log_path)));
    }

    // Whatever the direction: the matched elements carry the platform's ids, the synchronised
    // folder holds its own marker, no file of the client's own, and the user's file of a
    // marker-like name stays.
    EXPECT_EQ(local->id, 100);
    EXPECT_EQ(foldersmanip::get_file_by_name(local.get(), "same.txt", false, false)->id, 204);
    EXPECT_EQ(plat::folder_mark(at("both")), 105);
    EXPECT_FALSE(exists("both/.105.kvd_cache"));
    EXPECT_TRUE(exists("both/notes.kvd_cache"));
    EXPECT_TRUE(exists("same.txt"));
}

// The directions differ most on differs.txt: Local and Import queue a local event, None and Remote
// a partial remote event with the file left in place, and Export the same remote event after
// recycling the file. The contents of both/ match, so in.txt appears in no list.
INSTANTIATE_TEST_SUITE_P(
    Directions, LocalTreeScanDirections,
    ::testing::Values(
        direction_case{Local,
                       {"differs.txt:0", "localonly.txt:0", "localdir:0", "localdir/x.txt:0", "emptyremote/e.txt:0"},
                       {"6:101:100", "3:202:100"},
                       {},
                       true},
        direction_case{None,
                       {"localonly.txt:0", "localdir:0", "localdir/x.txt:0", "emptyremote/e.txt:0"},
                       {"6:101:100", "3:202:100", "3:203:100:partial"},
                       {},
                       true},
        direction_case{Import,
                       {"onlyremote:2", "remote.txt:2", "differs.txt:0", "localonly.txt:0", "localdir:0",
                        "localdir/x.txt:0", "emptyremote/e.txt:0"},
                       {},
                       {},
                       true},
        direction_case{Remote,
                       {},
                       {"6:101:100", "3:202:100", "3:203:100:partial"},
                       {"localonly.txt", "localdir", "localdir/x.txt", "emptyremote/e.txt"},
                       true},
        direction_case{Export,
                       {},
                       {"6:101:100", "3:202:100", "3:203:100:partial"},
                       {"localonly.txt", "localdir", "localdir/x.txt", "emptyremote/e.txt", "differs.txt"},
                       true}),
    [](const ::testing::TestParamInfo<direction_case>& param) {
        // The suffix becomes part of the test's name, which must be unique within the suite.
        return TaskManager::priority_name(param.param.priority);
    });

// Nothing deleted: no list of deleted files, and no desktop folder made for it.
TEST_F(LocalTreeScanTest, NothingToDoLeavesNoLogAndQueuesNothing) {
    set_direction(None);
    write_file(at("same.txt"), "same");
    remote.reset(dbtest::folder_node(100, "task", 7));
    dbtest::add(remote.get(), dbtest::file_node(204, "same.txt", 4, md5_text("same")));
    local = scan_local_folder_utf8(root);
    const QString desktop = QString::fromStdString(user_desktop_folder().toStdString());
    // Whatever stands at the desktop path is deleted first, so a folder found there at the end
    // could only have been made by the run.
    QDir(desktop).removeRecursively();
    local_tree_scan scan(apifunctions(), task, root);
    EXPECT_FALSE(scan.run(local.get(), remote.get()));
    EXPECT_FALSE(scan.log_written());
    // log_path() is asked for even though no log was written, and discard_log() must accept that
    // there is no file to delete.
    const std::string path = scan.log_path();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
    scan.discard_log();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
    EXPECT_FALSE(QFileInfo::exists(desktop)) << "no empty desktop folder is made";
    EXPECT_TRUE(EventManager::instance()->heldLocalEventsCopy().isEmpty());
    EXPECT_TRUE(EventManager::instance()->heldRemoteEventsCopy().isEmpty());
    // The matched file still receives the platform's id, even when there is nothing to queue.
    EXPECT_EQ(local->files[0]->id, 204);
}

// The progress goes up to 100 exactly when the last remote folder is visited.
TEST_F(LocalTreeScanTest, ProgressReachesOneHundredAtTheLastFolder) {
    set_direction(None);
    remote.reset(dbtest::folder_node(100, "task", 7));
    for (int i = 0; i < 3; ++i) dbtest::add(remote.get(), dbtest::folder_node(300 + i, "f" + std::to_string(i), 7));
    local = scan_local_folder_utf8(root);
    std::vector<std::uint32_t> seen;
    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    // Without a receiver object the lambda runs directly in the emitting thread, so each value is
    // stored at the moment of its signal. It captures a local vector, hence the disconnect before
    // the test ends.
    auto connection = QObject::connect(speed, &ConnectionSpeedManager::initProgressed,
                                       [&] { seen.push_back(speed->stage1_count.load()); });
    local_tree_scan scan(apifunctions(), task, root);
    scan.run(local.get(), remote.get());
    QObject::disconnect(connection);
    // Three folders give 100/3, 200/3 and 300/3 in whole numbers. The exact list also shows that
    // the top folder sends no signal of its own.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{33, 66, 100}));
}

}  // namespace
