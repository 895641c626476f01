// The GUI updater's refresh and the hub that starts the engine from it.

#include "api/apimanager.h"
#include "core/error_kinds.h"
#include "core/logger.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "gui/foundation/guiupdater.h"
#include "gui/foundation/tessalymainwindow.h"
#include "transfers/connectionspeedmanager.h"
#include "support/thread_wakeups.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Feeds the GUI updater through the sources it reads, the message dispatcher, the connection state
// and the transfer table, and checks which signals come out and what is left in those sources. One
// fixture calls guiRefresh on the test's own thread, so results can be read right after the call;
// the other starts the updater as a thread and waits for its counters to change. The dispatcher,
// the transfer manager and the API manager are shared instances, so what one test leaves there is
// visible to the next. The last test covers the window hub that starts the updater.
std::unique_ptr<msgdispatch::message> gui_line(guilogging::guilogging type, const std::string& text) {
    auto message = std::make_unique<msgdispatch::message>();
    message->set(GUI_MSG_TYPE, type);
    message->set(GUI_MSG_MESSAGE, text);
    return message;
}

// Builds a request whose meaning lies in its key alone; the value 1 only makes the key present.
// The tests pass these to send and fetch them by key, except the task notice, which is posted to a
// group.
std::unique_ptr<msgdispatch::message> mailbox(const std::string& key) {
    auto message = std::make_unique<msgdispatch::message>();
    message->set(key, 1);
    return message;
}

// Builds an error notice with a task folder and two paths below it. Callers vary only the type, so
// a difference in the signals can come from nothing else.
std::unique_ptr<msgdispatch::message> long_paths(error_type::error_type type) {
    auto message = std::make_unique<msgdispatch::message>();
    message->set(ERROR_NOTIF_ADDED, true);
    message->set(ERROR_NOTIF_TYPE, type);
    message->set(ERROR_NOTIF_OBJ, std::string("/data/task"));
    message->set(ERROR_NOTIF_OBJ2, std::vector<std::string>{"/data/task/a", "/data/task/b"});
    return message;
}

// The lambdas are connected without a receiver object, so Qt runs them directly inside the
// emission and the lists are complete when guiRefresh returns. Plain members are enough because
// everything happens on one thread.
struct GuiUpdaterTest : ::testing::Test {
    void SetUp() override { register_gui_updater_types(); }
    GuiUpdaterTest() {
        QObject::connect(&updater, &GuiUpdater::sendConnexionState, [this](auto s) { states.push_back(s); });
        QObject::connect(&updater, &GuiUpdater::sendErrorMessage, [this](std::string m) { errors.push_back(m); });
        QObject::connect(&updater, &GuiUpdater::notifyPathTooLongAtInit,
                         [this](std::string task, std::list<std::string> list) {
                             path_tasks.push_back(task);
                             path_lists.push_back(list);
                         });
        QObject::connect(&updater, &GuiUpdater::askAppToQuit, [this] { ++quits; });
        QObject::connect(&updater, &GuiUpdater::askUsrPasswordReset, [this] { ++passwords; });
    }
    GuiUpdater updater;
    std::vector<kestro::connectionstate::connection_state> states;
    std::vector<std::string> errors;
    std::vector<std::string> path_tasks;
    std::vector<std::list<std::string>> path_lists;
    int quits = 0;
    int passwords = 0;
};

TEST_F(GuiUpdaterTest, ARefreshWithNothingToReportOnlyGivesTheState) {
    updater.guiRefresh();
    // The connection state is sent even when there is nothing else to tell, so a refresh is never
    // silent here.
    EXPECT_EQ(states.size(), 1u);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(path_tasks.empty());
    EXPECT_EQ(quits + passwords, 0);
}

TEST_F(GuiUpdaterTest, MessagesBecomeSignalsAndAreAllTaken) {
    msgdispatch* dispatch = msgdispatch::instance();
    // Both lines go to the same group, but only the error one may come out through
    // sendErrorMessage; the state line is taken all the same.
    dispatch->post(gui_line(guilogging::state, "etat"), GUI_MSGS);
    dispatch->post(gui_line(guilogging::error, "erreur"), GUI_MSGS);
    // Two notices with equal contents: only the second, of the at-init type, leads to
    // notifyPathTooLongAtInit, so one task and one list are expected from two messages.
    dispatch->post(long_paths(error_type::path_too_long), ERROR_NOTIF_GROUP);
    dispatch->post(long_paths(error_type::path_too_long_at_init), ERROR_NOTIF_GROUP);
    dispatch->post(mailbox(TASK_OP_ADDED), TASK_OP_GROUP);
    // Two close requests waiting at the same refresh must give a single askAppToQuit, hence quits
    // is 1 below.
    dispatch->send(mailbox(MSG_CLOSE_APP));
    dispatch->send(mailbox(MSG_CLOSE_APP));
    dispatch->send(mailbox(MSG_RESET_PASSWD));
    dispatch->send(mailbox(MSG_SYNC_PAUSED));
    dispatch->send(mailbox(MSG_DIS_NOTIFS));
    dispatch->send(mailbox(MSG_RESET_PASSWD_RESP));

    updater.guiRefresh();
    EXPECT_EQ(errors, std::vector<std::string>{"erreur"});
    EXPECT_EQ(path_tasks, std::vector<std::string>{"/data/task"});
    ASSERT_EQ(path_lists.size(), 1u);
    EXPECT_EQ(path_lists[0], (std::list<std::string>{"/data/task/a", "/data/task/b"}));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(passwords, 1);
    // Fetching again shows what the refresh left behind: an empty result means the updater took
    // the messages, including those that gave no signal.
    EXPECT_TRUE(dispatch->fetch_group(GUI_MSGS).empty());
    EXPECT_TRUE(dispatch->fetch_group(ERROR_NOTIF_GROUP).empty());
    EXPECT_TRUE(dispatch->fetch_group(TASK_OP_GROUP).empty());
    EXPECT_TRUE(dispatch->fetch_messages(MSG_SYNC_PAUSED).empty());
    EXPECT_TRUE(dispatch->fetch_messages(MSG_DIS_NOTIFS).empty());
    // The password answer belongs to the engine thread waiting for it.
    EXPECT_EQ(dispatch->fetch_messages(MSG_RESET_PASSWD_RESP).size(), 1u);
}

// The older link windows' requests reach the hub with their paths and task; a request without
// its task is dropped.
TEST_F(GuiUpdaterTest, LinkRequestsBecomeSignals) {
    std::vector<std::pair<QStringList, int>> downloads;
    std::vector<std::pair<QString, int>> uploads;
    QObject::connect(&updater, &GuiUpdater::notifyDlinkAsked,
                     [&](QStringList paths, int task) { downloads.emplace_back(paths, task); });
    QObject::connect(&updater, &GuiUpdater::notifyUlinkAsked,
                     [&](QString path, int task) { uploads.emplace_back(path, task); });
    msgdispatch* dispatch = msgdispatch::instance();
    auto download = std::make_unique<msgdispatch::message>();
    // The value types matter as well as the keys: a download request carries a vector of paths, an
    // upload request a single string.
    download->set(DLINK_PATHS, std::vector<std::string>{"/data/a.txt", "/data/b.txt"});
    download->set(DLINK_TASKID, 3);
    dispatch->post(std::move(download), DLINK_GROUP);
    auto upload = std::make_unique<msgdispatch::message>();
    upload->set(ULINK_PATHS, std::string("/data/inbox"));
    upload->set(ULINK_TASKID, 2);
    dispatch->post(std::move(upload), ULINK_GROUP);
    auto without_task = std::make_unique<msgdispatch::message>();
    without_task->set(ULINK_PATHS, std::string("/data/other"));
    dispatch->post(std::move(without_task), ULINK_GROUP);

    updater.guiRefresh();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].first, (QStringList{"/data/a.txt", "/data/b.txt"}));
    EXPECT_EQ(downloads[0].second, 3);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].first, QStringLiteral("/data/inbox"));
    EXPECT_EQ(uploads[0].second, 2);
    EXPECT_TRUE(dispatch->fetch_group(DLINK_GROUP).empty());
    // Empty although one request gave no signal: the one without a task is taken and dropped, not
    // kept for a later refresh.
    EXPECT_TRUE(dispatch->fetch_group(ULINK_GROUP).empty());
}

TEST_F(GuiUpdaterTest, FinishedTransfersLeaveTheTable) {
    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    // Five transfers in five situations: the pending, running and paused ones must stay in the
    // table, and the ended and finished ones must go, which leaves three.
    const int waiting = speed->add_pending_transfer(1, "/data/waiting", transfer_download);
    const int running = speed->start_transfer(1, "/data/running", 10, transfer_download);
    const int ended = speed->start_transfer(1, "/data/ended", 10, transfer_upload);
    const int paused = speed->start_transfer(1, "/data/paused", 10, transfer_upload);
    const int done = speed->start_transfer(1, "/data/done", 10, transfer_download);
    speed->end_transfer(ended);
    speed->pause_transfer(paused);
    speed->finish_transfer(done);
    (void)waiting;
    (void)running;
    updater.guiRefresh();
    std::vector<int> left;
    for (const auto& entry : speed->get_transfers())
        for (const auto& record : entry.second) left.push_back(record.state);
    // The order inside the table is not under test. After sorting, the expected list has to be
    // written in rising order of the state values.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<int>{transfer_pending, transfer_running, transfer_paused}));
}

// The updater on its own thread, as the hub runs it; what it reports is counted on that thread.
struct RunningGuiUpdater : ::testing::Test {
    // The connections are made before start(), so the very first refresh is counted. The lambdas
    // run on the updater's thread while the test reads on its own, which is why the fields are
    // atomic.
    void SetUp() override {
        register_gui_updater_types();
        QObject::connect(&updater, &GuiUpdater::sendConnexionState, [this](auto s) {
            // The state is stored before the count goes up, so a reader that sees the new count
            // also sees the state that came with it or a later one.
            last_state = s;
            ++states;
        });
        QObject::connect(&updater, &GuiUpdater::sendErrorMessage, [this](std::string) { ++errors; });
        QObject::connect(&updater, &GuiUpdater::askAppToQuit, [this] { ++quits; });
        updater.start();
        ASSERT_TRUE(within(std::chrono::seconds(10), [this] { return states.load() > 0; }));
        // What the first refresh made (its signals, the thread's own start) is over.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    void TearDown() override {
        updater.quit();
        // quit() only asks the event loop to end. The wait lets the thread finish before the
        // fixture's members, which its lambdas write to, are destroyed.
        EXPECT_TRUE(updater.wait(10000));
        ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
        std::vector<int> left;
        for (const auto& entry : speed->get_transfers())
            for (const auto& record : entry.second) left.push_back(record.id);
        // The ids are collected first and removed in one call, so the table does not change while
        // it is being walked. Otherwise the transfers of one test would show up in the next.
        speed->remove_transfers(left);
    }
    // Milliseconds until the condition held, or -1 when it did not within the limit.
    static long long within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
        QElapsedTimer clock;
        clock.start();
        // The condition is tested before the clock, so one that already holds returns a time near
        // 0 without sleeping. The 5 ms pauses mean the result can come out a little late.
        while (!condition()) {
            if (clock.elapsed() > limit.count()) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return clock.elapsed();
    }
    GuiUpdater updater;
    std::atomic<int> states{0};
    std::atomic<kestro::connectionstate::connection_state> last_state{};
    std::atomic<int> errors{0};
    std::atomic<int> quits{0};
};

// With nothing to report the updater's thread sleeps: it does not look every 500 ms.
TEST_F(RunningGuiUpdater, SleepsWhileNothingChanges) {
    const long before = kestro_test::other_threads_switches();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The difference of two readings leaves out the switches made while the threads were starting.
    const long woke = kestro_test::other_threads_switches() - before;
    std::cout << "wake-ups of the other threads over 3 s: " << woke << "\n";
    // The limit applies only where the runtime has no waking thread of its own. Looking every 500
    // ms would give about 6 wake-ups in 3 s, so a limit of 1 tells sleeping from polling.
    if (!kestro_test::runtime_thread_wakes) {
        EXPECT_LE(woke, 1);
    }
}

// Each source the updater reads wakes it: what changed reaches the GUI within the refresh
// period, also after a long quiet spell and when changes follow each other closely.
TEST_F(RunningGuiUpdater, EachSourceWakesItWithinTheRefreshPeriod) {
    using kestro::connectionstate::connection_state;
    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    int finished_id = 0;
    // True once no record in the table has the id. It reads finished_id by reference, so both
    // transfer rows can use it after storing the id of the transfer they have just started.
    const auto finished_gone = [&] {
        for (const auto& entry : speed->get_transfers())
            for (const auto& record : entry.second)
                if (record.id == finished_id) return false;
        return true;
    };
    // One source of news: change is run on the test's thread, and shown tells when the effect has
    // come through the updater.
    struct source {
        const char* name;
        std::function<void()> change;
        std::function<bool()> shown;
    };
    int errors_before = 0;
    int quits_before = 0;
    // The order of the rows matters for the connection state: the first of its two rows leaves
    // disconnect_mode, so the second has a real change to disconnected to wait for, and the next
    // round starts with a change again.
    const source sources[] = {
        {"an error line for the GUI",
         [&] {
             // The count is read just before the post, so a rise above it belongs to this round
             // and not to errors counted earlier.
             errors_before = errors.load();
             msgdispatch::instance()->post(gui_line(guilogging::error, "erreur"), GUI_MSGS);
         },
         [&] { return errors.load() > errors_before; }},
        {"a quit request in the mailbox",
         [&] {
             // As with the errors, the starting count is read before the request is sent, so a
             // fast reaction cannot be missed.
             quits_before = quits.load();
             msgdispatch::instance()->send(mailbox(MSG_CLOSE_APP));
         },
         [&] { return quits.load() > quits_before; }},
        {"the connection state",
         [] { apimanager::instance()->set_disconnect_mode(); },
         [&] { return last_state.load() == kestro::connectionstate::disconnect_mode; }},
        {"the connection state again",
         [] { apimanager::instance()->reset(false); },
         [&] { return last_state.load() == kestro::connectionstate::disconnected; }},
        {"a finished transfer",
         [&] {
             finished_id = speed->start_transfer(1, "/data/finished", 10, transfer_download);
             speed->finish_transfer(finished_id);
         },
         finished_gone},
        {"an ended transfer",
         [&] {
             finished_id = speed->start_transfer(1, "/data/ended", 10, transfer_upload);
             speed->end_transfer(finished_id);
         },
         finished_gone},
    };
    // The rows run twice. In the first round a pause lets the updater fall asleep before each
    // change; in the second a change follows right after the previous effect, when the updater has
    // only just refreshed.
    for (const bool quiet_first : {true, false}) {
        for (const source& each : sources) {
            SCOPED_TRACE(std::string(each.name) + (quiet_first ? " after a quiet spell" : " right after another"));
            if (quiet_first) std::this_thread::sleep_for(std::chrono::milliseconds(800));
            each.change();
            const long long ms = within(std::chrono::seconds(5), each.shown);
            std::cout << each.name << (quiet_first ? " after a quiet spell: " : " right after another: ") << ms
                      << " ms\n";
            // A timeout comes back as -1, which the upper limit alone would accept.
            EXPECT_GE(ms, 0);
            // The period, with room for a loaded machine's scheduling.
            EXPECT_LE(ms, GuiUpdater::refresh_interval_ms + 1000);
        }
    }
}

}  // namespace

namespace {

TEST(MainWindowHub, OfflineByChoiceStartsNoEngineAndTheUpdaterStartsOnce) {
    TessalyMainWindow hub;
    // The state is handed to the hub directly, so being offline by choice is tested without any
    // connection; no start-up thread may come of it.
    hub.getConnexionState(kestro::connectionstate::disconnect_mode);
    EXPECT_EQ(hub.initThread(), nullptr);
    hub.startGuiUpdater();
    GuiUpdater* first = hub.guiUpdater();
    ASSERT_NE(first, nullptr);
    // The second call must keep the running updater: a new one would read the same queues, and
    // each message would reach only one of the two.
    hub.startGuiUpdater();
    EXPECT_EQ(hub.guiUpdater(), first);
    // The program never stops it; the test does, and frees it.
    first->quit();
    EXPECT_TRUE(first->wait(10000));
    // Destroying a QThread that is still running ends the program, so the delete has to come after
    // the wait.
    delete first;
}

}  // namespace
