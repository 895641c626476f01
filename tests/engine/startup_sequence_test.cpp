// The engine's start-up sequence against the emulator: the platform's checks and the tasks
// whose platform folder is gone.

#include "startup_support.h"
#include "api/run_mode.h"

#include "engine/event_listener.h"
#include "engine/remote_event_process_thread.h"
#include "support/thread_wakeups.h"
#include "transfers/connectionspeedmanager.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <iostream>
#include <vector>

namespace enginetest {
namespace {

using StartupSequence = StartupTest;

// The capture is the fixture's, which outlives the threads the start leaves running.
bool initialise(kestro_test::log_capture& capture, bool& report_error, std::string& log_text) {
    make_shared_registry();
    const bool started = applicationinitialisation::instance()->initialise(report_error);
    log_text = capture.text();
    return started;
}

// A platform without any event yet (latest event 0) starts like any other.
TEST_P(StartupSequence, PlatformWithoutEventsStarts) {
    api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/sync/?","body":{"latest":0}})");
    local_file("here.txt", "here");
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state().count("here.txt"), 1u);
}

// A platform that never tells its latest event stops the start after a bounded wait.
TEST_P(StartupSequence, UnansweredLatestEventEndsTheStart) {
    api_test::clear_requests(*emulator);
    api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/sync/?","status":500})");
    add_task(TwoWays);
    install_engine_seams();
    bool report_error = false;
    std::string log;
    EXPECT_FALSE(initialise(engine_log(), report_error, log));
    EXPECT_TRUE(report_error);
    EXPECT_TRUE(api_test::has_line(log, "FATAL", translations::instance()->tr("TL2_NOLASTEVENTID")));
    std::size_t asked = 0;
    for (const auto& request : api_test::requests(*emulator))
        if (request.method == "GET" && (request.target == "/api/sync/" || request.target == "/api/sync")) ++asked;
    EXPECT_EQ(asked, 3u);
}

TEST_P(StartupSequence, PlatformVersionBoundary) {
    for (const char* version : {"6.1.1079", "6.1.1080"}) {
        SCOPED_TRACE(version);
        stop_engine();
        api_test::clear_faults(*emulator);
        api_test::add_fault(*emulator, std::string(R"({"version_header":")") + version + "\"}");
        add_task(TwoWays);
        install_engine_seams();
        seam<remote_tree_builder>::install(std::make_shared<platform_mapper_tree_builder>());
        bool report_error = true;
        std::string log;
        const bool started = initialise(engine_log(), report_error, log);
        const bool too_old = std::string(version) == "6.1.1079";
        EXPECT_EQ(started, !too_old) << log;
        if (too_old) {
            EXPECT_FALSE(report_error);
            EXPECT_NE(log.find(translations::instance()->tr("TL_GUI_PLATFORM_VERSION_ERROR")), std::string::npos);
        }
        configurationmanager::instance()->remove_task(task_id);
    }
}

// A task whose platform folder is gone is purged; the other task still starts. Alone, the
// start fails and asks for the generic report.
TEST_P(StartupSequence, TaskWithoutPlatformFolderIsPurged) {
    const std::int64_t gone = make_folder(root, "gone");
    const std::string gone_root = kestro_test::make_temp_dir("gone");
    const int gone_id = configurationmanager::instance()->add_task(gone_root, gone, TwoWays, NoOverride);
    ASSERT_NE(gone_id, 0);
    ASSERT_EQ(client.delete_folder(gone), API_OK);
    local_file("kept.txt", "kept");
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state().count("kept.txt"), 1u);
    std::string priority;
    bool synced = false;
    EXPECT_EQ(databasemanager::instance()->getTaskSync(gone_id, priority, synced), -1);
    EXPECT_EQ(TaskManager::instance()->getTask(gone_id), nullptr);

    stop_engine();
    configurationmanager::instance()->remove_task(task_id);
    install_engine_seams();
    bool report_error = false;
    std::string log;
    EXPECT_FALSE(initialise(engine_log(), report_error, log));
    EXPECT_TRUE(report_error);
}

// Tasks whose local folders are missing at the start are left out of this run and the user is
// told; every other task starts and synchronises, and nothing of the missing tasks' platform
// folders is touched. Two missing tasks come before the present one, so that removing them by
// position in the wrong order would drop the present task and keep a missing one.
TEST_P(StartupSequence, TasksWhoseFoldersAreMissingAreLeftOutAndTheOthersStart) {
    std::vector<std::int64_t> folders;
    std::vector<std::string> roots;
    std::vector<int> ids;
    for (const char* name : {"elsewhere", "unplugged too"}) {
        folders.push_back(make_folder(root, name));
        ASSERT_NE(remote_file("kept-there.txt", "there", folders.back()), 0);
        roots.push_back(kestro_test::make_temp_dir("unplugged") + "/" + name);
        ids.push_back(configurationmanager::instance()->add_task(roots.back(), folders.back(), TwoWays, NoOverride));
        ASSERT_NE(ids.back(), 0);
        ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(roots.back())));
    }
    local_file("kept.txt", "kept");
    ASSERT_NE(remote_file("from-platform.txt", "down", top), 0);
    add_task(TwoWays);

    ASSERT_TRUE(start_engine()) << start_log;
    ASSERT_NE(TaskManager::instance()->getTask(task_id), nullptr);
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state().count("kept.txt"), 1u);
    EXPECT_EQ(local_state().count("from-platform.txt"), 1u);
    EXPECT_NE(start_log.find(translations::instance()->tr("TL_GUI_TASK_DIRECTORIES_NOT_FOUND")), std::string::npos);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(roots[i]);
        EXPECT_EQ(TaskManager::instance()->getTask(ids[i]), nullptr);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(roots[i])));
        const folder_tree_result there = client.get_folder_tree(folders[i], -1, 0);
        ASSERT_TRUE(there.tree);
        ASSERT_EQ(there.tree->files.size(), 1u);
        EXPECT_EQ(there.tree->files.front()->name, "kept-there.txt");
    }
}

// The running engine, idle for a while, takes a change of either side at once: the event
// threads' idle waits are timers that a queued event ends, and neither side's wait holds up the
// other side's slots.
// A client the super-user started with "sudo" is not restarted after a day: the lifecycle's mode
// reaches the event manager at the engine's start.
TEST_P(StartupSequence, TheSuperUsersClientArmsNoDailyRestart) {
    class super_user : public run_mode {
        bool service_mode() const override { return false; }
        bool super_user_mode() const override { return true; }
    };
    seam<run_mode>::install(std::make_shared<super_user>());
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    seam<run_mode>::install(nullptr);
    const std::string text = engine_log().text();
    EXPECT_NE(text.find("etait en mode sudo. Redemarrage automatique desactive."), std::string::npos) << text;
}

// While the local side handles a change, the engine counts it as work: the tray and the command
// server's "si" read these counts, and a change held at the platform must not read "up to date".
TEST_P(StartupSequence, ALocalChangeBeingSentCountsAsRunningWork) {
    local_file("before/inside.txt", "inside");
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    api_test::clear_requests(*emulator);
    // The local handler's own request to the platform.
    api_test::add_fault(*emulator, R"rule({"path":"(?!/api/sync/event/).*","stall":3,"times":1})rule");
    ASSERT_TRUE(QDir().rename(QString::fromStdString(task_root + "/before"), QString::fromStdString(task_root + "/after")));
    const auto platform_asked = [&] {
        for (const auto& request : api_test::requests(*emulator))
            if (request.target.rfind("/api/sync/event/", 0) != 0) return true;
        return false;
    };
    ASSERT_TRUE(api_test::pump_while_not(platform_asked, 30000));
    // Past a tick of the count timer, the request still held.
    api_test::pump_while_not([] { return false; }, 1500);
    EventManager* manager = EventManager::instance();
    EXPECT_GT(manager->pendingEventCount() - manager->uncountedEvents() + manager->runningEventCount(), 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(manager->pendingEventCount() + manager->runningEventCount(), 0);
    EXPECT_EQ(remote_state().count("after/inside.txt"), 1u);
}

TEST_P(StartupSequence, ChangesAfterAnIdleSpellGoAtOnce) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EventManager::setIdlePause(std::chrono::seconds(30));
    // Both event threads end their current short wait and begin a long one.
    api_test::pump_while_not([] { return false; }, 300);

    const auto start = std::chrono::steady_clock::now();
    local_file("made_here.txt", "made here");
    remote_file("made_there.txt", "made there", top);
    const bool both = api_test::pump_while_not(
        [&] {
            return QFileInfo::exists(QString::fromStdString(task_root + "/made_there.txt")) &&
                   client.get_file_by_path(top, "made_here.txt").second == API_OK;
        },
        15000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EventManager::setIdlePause(std::chrono::milliseconds(20));
    EXPECT_TRUE(both);
    // The watcher hands a change on after its settle delay (2 to 4.5 s); the rest takes moments.
    EXPECT_LT(seconds, 10.0);
}

// An idle engine sleeps until work comes: neither the event manager's thread nor any other thread
// of the engine wakes while nothing happens, and a change of either side still goes at once.
TEST_P(StartupSequence, AnIdleEngineSleepsUntilWorkComes) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    // The event stream's waiting request outlasts the window: its answer is no idle wake-up.
    api_test::set_settings(*emulator, R"({"event_hold_seconds":10})");
    // The request held now ends (0.2 s) and the next one waits; the counts find nothing left.
    api_test::pump_while_not([] { return false; }, 1500);

    const long own_before = kestro_test::this_thread_sleeps();
    const long others_before = kestro_test::other_threads_switches();
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    const long own = kestro_test::this_thread_sleeps() - own_before;
    const long others = kestro_test::other_threads_switches() - others_before;
    std::cout << "idle wake-ups over 3 s: event manager's thread " << own << ", other threads " << others << "\n";
    // The window's own timer wakes this thread once; the watcher learns of its root's going
    // from notifications and looks at it only once a minute.
    EXPECT_LE(own, 2);
    if (!kestro_test::runtime_thread_wakes) {
        EXPECT_LE(others, 1);
    }

    api_test::set_settings(*emulator, R"({"event_hold_seconds":0.2})");
    const auto start = std::chrono::steady_clock::now();
    local_file("after_idle.txt", "made after the idle spell");
    remote_file("from_there.txt", "made there after the idle spell", top);
    EXPECT_TRUE(api_test::pump_while_not(
        [&] {
            return QFileInfo::exists(QString::fromStdString(task_root + "/from_there.txt")) &&
                   client.get_file_by_path(top, "after_idle.txt").second == API_OK;
        },
        15000));
    // The watcher hands a change on after its settle delay (2 to 4.5 s); the rest takes moments.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
}

// The event threads are kept between batches: a busy pipeline does not end and start a thread
// for each event.
TEST_P(StartupSequence, TheEventThreadsLiveOnBetweenBatches) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EventManager* manager = EventManager::instance();
    // Counted on the finishing thread itself, and disconnected before the engine stops at the end.
    std::atomic<int> ended{0};
    std::vector<QMetaObject::Connection> watching;
    for (QThread* thread : {static_cast<QThread*>(manager->localProcessThread()),
                            static_cast<QThread*>(manager->remoteProcessThread()),
                            static_cast<QThread*>(manager->listenerThread())})
        watching.push_back(QObject::connect(thread, &QThread::finished, [&ended] { ++ended; }));

    for (int i = 0; i < 4; ++i) {
        local_file("here_" + std::to_string(i) + ".txt", "here " + std::to_string(i));
        remote_file("there_" + std::to_string(i) + ".txt", "there " + std::to_string(i), top);
    }
    ASSERT_TRUE(api_test::pump_while_not(
        [&] {
            const auto remote = remote_state();
            for (int i = 0; i < 4; ++i)
                if (!QFileInfo::exists(QString::fromStdString(task_root + "/there_" + std::to_string(i) + ".txt")) ||
                    remote.count("here_" + std::to_string(i) + ".txt") == 0)
                    return false;
            return true;
        },
        30000));
    ASSERT_TRUE(settle());
    for (const QMetaObject::Connection& connection : watching) QObject::disconnect(connection);
    EXPECT_EQ(ended.load(), 0);
}

// While the user pauses the transfers, the owner thread of the event manager keeps serving its
// other slots and timers; the change waiting meanwhile goes once the pause ends.
TEST_P(StartupSequence, APauseLeavesTheEngineThreadFree) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    ConnectionSpeedManager::instance()->pause_all();
    local_file("during_pause.txt", "written during the pause");
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(20);
    // Longer than the watcher's hand-on, so that the local slots meet the pause.
    api_test::pump_while_not([] { return false; }, 5000);
    tick.stop();
    EXPECT_FALSE(client.get_file_by_path(top, "during_pause.txt").first);
    ConnectionSpeedManager::instance()->resume_all();
    EXPECT_GT(ticks, 150);
    EXPECT_TRUE(api_test::pump_while_not(
        [&] { return client.get_file_by_path(top, "during_pause.txt").second == API_OK; }, 20000));
}

// A small file made here costs its pre-check and its upload stream, and nothing else: no look-up
// of its path, and no read of the file when the platform's event of its creation comes back to
// this client, which recorded what the upload returned.
TEST_P(StartupSequence, ANewFileCostsItsPreCheckAndItsUploadAlone) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    api_test::clear_requests(*emulator);
    local_file("alone.txt", "alone");
    // The test looks with folder listings and the latest event number, which it leaves out below.
    ASSERT_TRUE(api_test::pump_while_not([&] { return remote_state().count("alone.txt") == 1; }, 20000));
    const auto latest = static_cast<std::int64_t>(client.get_latest_event());
    ASSERT_TRUE(api_test::pump_while_not([&] { return databasemanager::instance()->getLastEventId() >= latest; }, 20000));
    ASSERT_TRUE(settle());

    std::map<std::string, int> asked;
    for (const api_test::logged_request& request : api_test::requests(*emulator)) {
        const std::string target = request.target.substr(0, request.target.find('?'));
        if (target.rfind("/api/sync/event/", 0) == 0 || target == "/api/sync/" ||
            (request.method == "GET" && target.rfind("/api/folder/", 0) == 0))
            continue;
        ++asked[request.method + " " + (target.rfind("/api/sync/upload/", 0) == 0 ? "/api/sync/upload/" : target)];
    }
    EXPECT_EQ(asked, (std::map<std::string, int>{{"POST /api/sync/check", 1}, {"PUT /api/sync/upload/", 1}}));
}

INSTANTIATE_TEST_SUITE_P(Emulator, StartupSequence, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
