// The transfer broadcast on a real event loop: batched signals in order on the main thread,
// 1 % progress steps, ends, replay.
#include "transfers/transferbroadcast.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class Broadcast : public ::testing::Test {
protected:
    Broadcast() {
        QObject::connect(&broadcast_, &TransferBroadcast::transferStarted,
                         [this](const QString& path, bool download) {
                             record("started " + path + (download ? " down" : " up"));
                         });
        QObject::connect(&broadcast_, &TransferBroadcast::transferSizeDefined,
                         [this](const QString& path, qulonglong size) {
                             record("size " + path + " " + QString::number(size));
                         });
        QObject::connect(&broadcast_, &TransferBroadcast::transferUpdated,
                         [this](const QString& path, qulonglong sent) {
                             record("updated " + path + " " + QString::number(sent));
                         });
        QObject::connect(&broadcast_, &TransferBroadcast::transferEnded,
                         [this](const QString& path) { record("ended " + path); });
        QObject::connect(&broadcast_, &TransferBroadcast::transferFailed,
                         [this](const QString& path) { record("failed " + path); });
        QObject::connect(&broadcast_, &TransferBroadcast::transferCancelled,
                         [this](const QString& path) { record("cancelled " + path); });
    }

    void record(const QString& signal) {
        signals_.push_back(signal.toStdString());
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++off_main_thread_;
    }

    // Runs the event loop long enough for a scheduled update (10 ms) to run: the update's timer
    // is started before this wait's own timer and expires first.
    void settle() {
        QEventLoop loop;
        QTimer::singleShot(60, &loop, &QEventLoop::quit);
        loop.exec();
    }

    std::vector<std::string> take() { return std::exchange(signals_, {}); }

    TransferBroadcast broadcast_;
    std::vector<std::string> signals_;
    int off_main_thread_ = 0;
};

TEST_F(Broadcast, ChangesFromAnotherThreadArriveInOrderOnTheMainThread) {
    // Before its size is known every byte is progress; the signals keep their fixed order.
    std::thread worker([this] {
        broadcast_.transfer_download("/s/a");
        broadcast_.add_bytes("/s/a", 5);
        broadcast_.set_size("/s/a", 1000);
    });
    worker.join();
    while (signals_.size() < 3) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(take(), (std::vector<std::string>{"started /s/a down", "size /s/a 1000", "updated /s/a 5"}));
    EXPECT_EQ(off_main_thread_, 0);
}

TEST_F(Broadcast, ProgressIsSignalledInStepsOfOnePercent) {
    broadcast_.transfer_upload("/s/b");
    broadcast_.set_size("/s/b", 1000);
    settle();
    take();
    for (int step = 1; step <= 9; ++step) {
        broadcast_.add_bytes("/s/b", 5);
        settle();
    }
    EXPECT_EQ(take(), (std::vector<std::string>{"updated /s/b 15", "updated /s/b 30", "updated /s/b 45"}));
}

TEST_F(Broadcast, EndsAndAnnouncementsThatEndBeforeTheUpdate) {
    broadcast_.transfer_upload("/s/quick");
    broadcast_.end_transfer("/s/quick");
    broadcast_.transfer_download("/s/full");
    broadcast_.set_size("/s/full", 10);
    settle();
    EXPECT_EQ(take(), (std::vector<std::string>{"started /s/full down", "size /s/full 10"}));

    broadcast_.add_bytes("/s/full", 10);  // reaching the size ends it
    settle();
    EXPECT_EQ(take(), std::vector<std::string>{"ended /s/full"});

    broadcast_.set_size("/s/nobody", 5);
    broadcast_.end_transfer("/s/nobody");
    broadcast_.add_bytes("/s/nobody", 5);
    settle();
    broadcast_.replay();
    EXPECT_TRUE(take().empty());
}

// Each end says how the transfer ended: done, failed, or cancelled before its end; an end that
// comes in the batch of its announcement is not signalled at all.
TEST_F(Broadcast, EachEndIsSignalledAsItHappened) {
    for (const char* path : {"/s/sent", "/s/refused", "/s/dropped", "/s/unseen"}) broadcast_.transfer_upload(path);
    broadcast_.cancel_transfer("/s/unseen");
    settle();
    take();
    broadcast_.end_transfer("/s/sent");
    broadcast_.end_transfer("/s/refused", false);
    broadcast_.cancel_transfer("/s/dropped");
    settle();
    EXPECT_EQ(take(), (std::vector<std::string>{"ended /s/sent", "failed /s/refused", "cancelled /s/dropped"}));
    broadcast_.replay();
    EXPECT_TRUE(take().empty());
}

TEST_F(Broadcast, ReplaySignalsWhatIsKnownWithoutConsumingChanges) {
    broadcast_.transfer_upload("/s/c");
    broadcast_.transfer_download("/s/d");
    broadcast_.set_size("/s/d", 300);
    broadcast_.add_bytes("/s/d", 200);
    broadcast_.replay();
    EXPECT_EQ(take(), (std::vector<std::string>{"started /s/c up", "started /s/d down", "size /s/d 300",
                                                "updated /s/d 200"}));
    settle();
    EXPECT_EQ(take(), (std::vector<std::string>{"started /s/c up", "started /s/d down", "size /s/d 300",
                                                "updated /s/d 200"}));
}

TEST_F(Broadcast, APathAnnouncedTwiceEndsOneEntryAtATime) {
    broadcast_.transfer_download("/s/twice");
    broadcast_.transfer_download("/s/twice");
    settle();
    take();
    broadcast_.set_size("/s/twice", 100);
    broadcast_.end_transfer("/s/twice");
    broadcast_.set_size("/s/twice", 200);
    broadcast_.end_transfer("/s/twice");
    settle();
    EXPECT_EQ(take(), (std::vector<std::string>{"ended /s/twice", "ended /s/twice"}));
}

TEST_F(Broadcast, EveryTransferStartedByManyThreadsIsSignalledToItsEnd) {
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([this, t] {
            for (int i = 0; i < 300; ++i) {
                const QString path = QString("/m/%1/%2").arg(t).arg(i);
                broadcast_.transfer_upload(path);
                broadcast_.set_size(path, 100);
                for (int k = 0; k < 10; ++k) broadcast_.add_bytes(path, 9);
                broadcast_.end_transfer(path);
            }
        });
    std::atomic<bool> running{true};
    std::thread joiner([&] {
        for (auto& worker : workers) worker.join();
        running = false;
    });
    while (running) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    joiner.join();
    settle();
    std::set<std::string> started, ended;
    for (const std::string& s : take()) {
        if (s.rfind("started ", 0) == 0) started.insert(s.substr(8, s.size() - 8 - 3));
        if (s.rfind("ended ", 0) == 0) ended.insert(s.substr(6));
    }
    EXPECT_EQ(started, ended);
    broadcast_.replay();  // nothing is left behind
    EXPECT_TRUE(take().empty());
}

}  // namespace

// Every change of a transfer walked the list of all those announced: with a large queue waiting,
// each progress step of a running transfer cost a pass over the queue.
TEST_F(Broadcast, AChangeDoesNotWalkThroughTheTransfersWaiting) {
    constexpr int waiting = 60000;
    for (int i = 0; i < waiting; ++i)
        broadcast_.transfer_upload(QStringLiteral("/w/%1").arg(i, 6, 10, QLatin1Char('0')));
    // Same length as the waiting paths: telling them apart takes a comparison of their text.
    const QString running = QStringLiteral("/r/000000");
    broadcast_.transfer_upload(running);
    broadcast_.set_size(running, 1000000);
    settle();
    const std::vector<std::string> announced = take();
    EXPECT_EQ(std::count_if(announced.begin(), announced.end(),
                            [](const std::string& s) { return s.rfind("started", 0) == 0; }),
              waiting + 1);
    const auto start = std::chrono::steady_clock::now();
    for (int step = 0; step < 20000; ++step) broadcast_.add_bytes(running, 50);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(elapsed.count(), 1000);
    settle();
    EXPECT_EQ(take(), std::vector<std::string>{"ended /r/000000"});
}

// Each update walked every announced transfer, waiting ones included, under the lock the
// transfer threads take for each change.
TEST_F(Broadcast, AnUpdateVisitsOnlyTheTransfersThatChanged) {
    for (int i = 0; i < 100000; ++i) broadcast_.transfer_upload(QStringLiteral("/w/%1").arg(i));
    const QString running = QStringLiteral("/running");
    broadcast_.transfer_upload(running);
    broadcast_.set_size(running, 1000000);
    settle();
    take();
    const auto start = std::chrono::steady_clock::now();
    for (int step = 1; step <= 2000; ++step) {
        broadcast_.add_bytes(running, 495);
        QMetaObject::invokeMethod(&broadcast_, "update", Qt::DirectConnection);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(elapsed.count(), 500);
    settle();
    // One signal for each step of at least 1 %, as always.
    std::vector<std::string> expected;
    for (qulonglong sent = 495, reported = 0; sent <= 2000 * 495; sent += 495)
        if ((sent - reported) * 100 / 1000001 != 0) {
            expected.push_back("updated /running " + std::to_string(sent));
            reported = sent;
        }
    EXPECT_EQ(take(), expected);
}
