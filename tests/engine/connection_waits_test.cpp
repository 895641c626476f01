// The engine without a session (the platform refused its token, or did not answer): what needs
// the platform waits while signing in again fails, with one attempt per reconnection pause (or
// as soon as a platform that did not answer answers again), and goes on once it succeeds.

#include "engine/transfer_test_support.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace enginetest {
namespace {

constexpr std::chrono::milliseconds reconnect_pause{200};
constexpr int held_ms = 2000;

class ConnectionWaits : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        saved_pause_ = EventManager::reconnectPause();
        EventManager::setReconnectPause(reconnect_pause);
    }
    void TearDown() override {
        EventManager::setReconnectPause(saved_pause_);
        TransferTest::TearDown();
    }

    EventManager* manager() { return EventManager::instance(); }

    // The session dropped, and signing in again finds the platform unavailable.
    void lose_the_session() {
        api_test::add_fault(*emulator, R"({"path":"/api/account","status":503})");
        apimanager::instance()->reset(false);
        api_test::clear_requests(*emulator);
    }
    // Pumps the owner thread that long.
    static void hold(int ms) {
        api_test::pump_while_not([] { return false; }, ms);
    }
    // The requests since lose_the_session, as "account" (the sign-in attempts) and the others.
    std::pair<std::size_t, std::vector<std::string>> requests_meanwhile() {
        std::size_t account = 0;
        std::vector<std::string> others;
        for (const auto& request : api_test::requests(*emulator)) {
            if (request.target.rfind("/api/account", 0) == 0)
                ++account;
            else
                others.push_back(request.method + " " + request.target);
        }
        return {account, others};
    }
    // At most one sign-in attempt per pause, with some room for the timers' slack.
    static std::size_t most_attempts(int ms) { return static_cast<std::size_t>(ms / reconnect_pause.count()) + 3; }

private:
    std::chrono::milliseconds saved_pause_{};
};

TEST_P(ConnectionWaits, TransfersWaitForTheConnectionAndGoOnOnceItIsBack) {
    manager()->createTransferPool(2);
    std::vector<std::unique_ptr<FileInfo>> files;
    for (int i = 0; i < 3; ++i) files.push_back(remote_file("w" + std::to_string(i) + ".txt", "wait " + std::to_string(i)));
    lose_the_session();
    for (const auto& file : files) manager()->queueDownload(download_event(*file), false);

    hold(held_ms);
    const auto [account, others] = requests_meanwhile();
    EXPECT_TRUE(others.empty()) << "requested while disconnected: " << others.front();
    EXPECT_GE(account, 2u);
    EXPECT_LE(account, most_attempts(held_ms));
    EXPECT_EQ(manager()->runningDownloadCount(), 0);
    EXPECT_EQ(manager()->downloadQueueCopy().size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root_path + "/w" + std::to_string(i) + ".txt")));

    api_test::clear_faults(*emulator);
    ASSERT_TRUE(api_test::pump_while_not([&] {
        return manager()->downloadQueueCopy().isEmpty() && manager()->runningDownloadCount() == 0;
    }, 20000));
    EXPECT_NE(apimanager::instance()->get_connection_state(), kestro::connectionstate::disconnected);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kestro_test::read_file(root_path + "/w" + std::to_string(i) + ".txt"), "wait " + std::to_string(i));
}

// An event of a folder no synchronised tree knows, fetched as the session was lost: whether it
// belongs to a task cannot be asked, so the thread that brought it waits for the session
// before queueing it.
TEST_P(ConnectionWaits, AnEventOfAnUnknownFolderWaitsForTheConnection) {
    const std::int64_t folder = make_folder(root, "elsewhere");
    ASSERT_NE(folder, 0);
    lose_the_session();

    RemoteEventEntity event;
    event.eventId = 901;
    event.setType(3);
    event.targetId = 4242;
    event.parentId = folder;
    std::atomic<bool> returned{false};
    std::atomic<bool> queued{false};
    // The manager lives on this thread, as on the program's own: the listener is another one.
    EventManager* const owned_here = manager();
    std::thread listener([&] {
        queued = owned_here->addRemoteEvent(event, true);
        returned = true;
    });
    hold(held_ms);
    EXPECT_FALSE(returned.load()) << "the event was taken without a session";
    const auto [account, others] = requests_meanwhile();
    EXPECT_LE(account, most_attempts(held_ms));
    EXPECT_TRUE(others.empty()) << "requested while disconnected: " << others.front();

    api_test::clear_faults(*emulator);
    const bool back = api_test::pump_while_not([&] { return returned.load(); }, 20000);
    listener.join();
    ASSERT_TRUE(back);
    EXPECT_TRUE(queued.load());
    EXPECT_NE(apimanager::instance()->get_connection_state(), kestro::connectionstate::disconnected);
    ASSERT_EQ(manager()->remoteEventQueueCopy().size(), 1);
    EXPECT_EQ(manager()->remoteEventQueueCopy().front()->eventId, 901);
}

// The same while the manager's own thread is held up and runs none of its slots (as when it
// waits for that very thread): the thread that brought the event signs in again by itself.
TEST_P(ConnectionWaits, AnEventWaitsForTheConnectionWhileTheOwnerThreadIsHeldUp) {
    const std::int64_t folder = make_folder(root, "elsewhere");
    ASSERT_NE(folder, 0);
    lose_the_session();

    RemoteEventEntity event;
    event.eventId = 902;
    event.setType(3);
    event.targetId = 4243;
    event.parentId = folder;
    std::promise<bool> queued;
    std::future<bool> answer = queued.get_future();
    EventManager* const owned_here = manager();
    std::thread listener([&] { queued.set_value(owned_here->addRemoteEvent(event, true)); });

    // Neither this wait nor the one after it runs the owner thread's events.
    const bool returned_early = answer.wait_for(std::chrono::milliseconds(held_ms)) == std::future_status::ready;
    const auto [account, others] = requests_meanwhile();
    api_test::clear_faults(*emulator);
    const bool returned = returned_early || answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) manager()->stopThreads();
    listener.join();

    EXPECT_FALSE(returned_early) << "the event was taken without a session";
    EXPECT_GE(account, 2u);
    EXPECT_LE(account, most_attempts(held_ms));
    EXPECT_TRUE(others.empty()) << "requested while disconnected: " << others.front();
    ASSERT_TRUE(returned) << "the event still waits with the session back";
    EXPECT_TRUE(answer.get());
    EXPECT_NE(apimanager::instance()->get_connection_state(), kestro::connectionstate::disconnected);
    ASSERT_EQ(manager()->remoteEventQueueCopy().size(), 1);
    EXPECT_EQ(manager()->remoteEventQueueCopy().front()->eventId, 902);
}

// A platform that stopped answering, while the owner thread is held up: the thread that waits
// looks at the platform every few seconds and signs in as soon as it answers again, not a whole
// reconnection pause later.
TEST_P(ConnectionWaits, AWaitForAPlatformThatDoesNotAnswerEndsSoonAfterItAnswers) {
    const std::int64_t folder = make_folder(root, "elsewhere");
    ASSERT_NE(folder, 0);
    EventManager::setReconnectPause(std::chrono::seconds(60));
    api_test::add_fault(*emulator, R"({"path":".*","close":true})");
    apimanager::instance()->reset(false);

    RemoteEventEntity event;
    event.eventId = 903;
    event.setType(3);
    event.targetId = 4244;
    event.parentId = folder;
    std::promise<bool> queued;
    std::future<bool> answer = queued.get_future();
    EventManager* const owned_here = manager();
    std::thread listener([&] { queued.set_value(owned_here->addRemoteEvent(event, true)); });

    const bool returned_early = answer.wait_for(std::chrono::milliseconds(held_ms)) == std::future_status::ready;
    api_test::clear_faults(*emulator);
    const auto back = std::chrono::steady_clock::now();
    const bool returned = returned_early || answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - back;
    if (!returned) manager()->stopThreads();
    listener.join();

    EXPECT_FALSE(returned_early) << "the event was taken without a session";
    ASSERT_TRUE(returned) << "the event still waits with the platform back";
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_TRUE(answer.get());
    EXPECT_NE(apimanager::instance()->get_connection_state(), kestro::connectionstate::disconnected);
}

// A session lost to a passing failure, and the first attempts to sign in again failing too (a
// connection dropped twice): the next attempts follow after short pauses that double up to the
// reconnection pause, so the work goes on within seconds instead of a whole pause later. Here
// the reconnection pause is the shipped minute, the first pause a fifth of a second.
TEST_P(ConnectionWaits, AfterAPassingFailureTheSessionIsBackWithinSeconds) {
    EventManager::setReconnectPause(std::chrono::seconds(60));
    const std::chrono::milliseconds saved_poll = EventManager::pollPause();
    EventManager::setPollPause(std::chrono::milliseconds(200));
    manager()->createTransferPool(2);
    const auto file = remote_file("back.txt", "back soon");
    api_test::add_fault(*emulator, R"({"path":"/api/account","status":503,"times":2})");
    apimanager::instance()->reset(false);
    manager()->queueDownload(download_event(*file), false);

    const auto lost_at = std::chrono::steady_clock::now();
    const bool done = api_test::pump_while_not(
        [&] { return kestro_test::read_file(root_path + "/back.txt") == "back soon"; }, 20000);
    EventManager::setPollPause(saved_poll);
    EXPECT_TRUE(done);
    EXPECT_LT(std::chrono::steady_clock::now() - lost_at, std::chrono::seconds(10));
    EXPECT_NE(apimanager::instance()->get_connection_state(), kestro::connectionstate::disconnected);
}

INSTANTIATE_TEST_SUITE_P(Plain, ConnectionWaits, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
