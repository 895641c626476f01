#include "core/baseaggregator.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Qt's default timers may fire up to 5% early; CI machines may fire them very late. Lower
// bounds allow the first; nothing bounds the second (a signal that never comes leaves the test
// waiting, and CTest's own time-out reports it).
constexpr qint64 earliest(int interval_ms) {
    return interval_ms - interval_ms / 20 - 5;
}

// Runs the event loop until done() holds, waking every 10 ms to check.
template <typename Done>
void run_loop_until(Done done) {
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    tick.start(10);
    loop.exec();
}

// Runs the event loop for at least ms milliseconds.
void run_loop_for(int ms) {
    QElapsedTimer waited;
    waited.start();
    run_loop_until([&] { return waited.elapsed() >= ms; });
}

struct emission {
    int id;
    qint64 at_ms;
};

// Records timeOut signals with the time they arrived.
class recorder {
public:
    explicit recorder(BaseAggregator& aggregator) {
        clock.start();
        QObject::connect(&aggregator, &BaseAggregator::timeOut, [this](int id) {
            seen.push_back({id, clock.elapsed()});
        });
    }

    qint64 now() const { return clock.elapsed(); }

    // Runs the event loop until `count` signals arrived, then for `quiet_ms` more so that a
    // wrong extra signal has time to show.
    void wait_for(size_t count, int quiet_ms) {
        run_loop_until([&] { return seen.size() >= count; });
        run_loop_for(quiet_ms);
    }

    std::vector<emission> seen;

private:
    QElapsedTimer clock;
};

TEST(BaseAggregator, BurstOfRestartsGivesOneSignalAfterTheLastQuietPeriod) {
    BaseAggregator aggregator(100);
    recorder rec(aggregator);

    // Three restarts 50 ms apart. The event loop does not run in between, so however slow the
    // machine, a timer can only fire once the burst is over.
    aggregator.restartTimer(7);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    aggregator.restartTimer(7);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    aggregator.restartTimer(7);
    const qint64 last_restart = rec.now();

    rec.wait_for(1, 300);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].id, 7);
    EXPECT_GE(rec.seen[0].at_ms - last_restart, earliest(100));
}

TEST(BaseAggregator, RestartsWhileTheLoopRunsKeepPostponingTheSignal) {
    constexpr int interval = 400;
    BaseAggregator aggregator(interval);
    recorder rec(aggregator);

    // Restarts every 50 ms for 500 ms, the event loop running between them: the period keeps
    // being pushed back, longer than one interval in all.
    qint64 last_restart = 0;
    for (int i = 0; i < 10; ++i) {
        aggregator.restartTimer(3);
        last_restart = rec.now();
        run_loop_for(50);
        if (rec.now() - last_restart > earliest(interval))
            GTEST_SKIP() << "the machine stalled longer than the interval between two restarts";
    }
    rec.wait_for(1, 300);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].id, 3);
    EXPECT_GE(rec.seen[0].at_ms - last_restart, earliest(interval));
}

TEST(BaseAggregator, InterleavedIdentifiersEachGetTheirOwnSignal) {
    constexpr int interval = 300;
    BaseAggregator aggregator(interval);
    recorder rec(aggregator);

    aggregator.restartTimer(1);
    aggregator.restartTimer(2);
    aggregator.restartTimer(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    aggregator.restartTimer(2);  // identifier 2's quiet period starts 100 ms later
    const qint64 last_restart_of_2 = rec.now();

    rec.wait_for(2, 300);
    ASSERT_EQ(rec.seen.size(), 2u);
    EXPECT_EQ(rec.seen[0].id, 1);
    EXPECT_EQ(rec.seen[1].id, 2);
    EXPECT_GE(rec.seen[1].at_ms - last_restart_of_2, earliest(interval));
}

TEST(BaseAggregator, RestartAfterTheSignalStartsANewPeriodWithTheSameTimer) {
    BaseAggregator aggregator(100);
    recorder rec(aggregator);

    aggregator.restartTimer(5);
    rec.wait_for(1, 150);
    ASSERT_EQ(rec.seen.size(), 1u);

    aggregator.restartTimer(5);
    const qint64 second_restart = rec.now();
    rec.wait_for(2, 150);
    ASSERT_EQ(rec.seen.size(), 2u);
    EXPECT_EQ(rec.seen[1].id, 5);
    EXPECT_GE(rec.seen[1].at_ms - second_restart, earliest(100));

    // Finished timers are kept and reused, one per identifier.
    aggregator.restartTimer(6);
    EXPECT_EQ(aggregator.findChildren<QTimer*>().size(), 2);
    rec.wait_for(3, 0);
}

TEST(BaseAggregator, SlotCalledWithoutATimerEmitsNothing) {
    BaseAggregator aggregator(50);
    recorder rec(aggregator);
    aggregator.restartTimer(1);

    ASSERT_TRUE(QMetaObject::invokeMethod(&aggregator, "timerEnded", Qt::DirectConnection));
    EXPECT_TRUE(rec.seen.empty());
    rec.wait_for(1, 100);
    EXPECT_EQ(rec.seen.size(), 1u);
}

TEST(BaseAggregator, NoSignalOnceDestroyed) {
    int signals_seen = 0;
    {
        auto* aggregator = new BaseAggregator(50);
        QObject::connect(aggregator, &BaseAggregator::timeOut, [&](int) { ++signals_seen; });
        aggregator->restartTimer(1);
        delete aggregator;
    }
    run_loop_for(200);
    EXPECT_EQ(signals_seen, 0);
}

TEST(BaseAggregator, SignalReachesAReceiverOnAnotherThread) {
#if defined(__SANITIZE_THREAD__)
    // Qt and GLib are not built with the thread sanitizer: it cannot see how they hand a
    // queued signal to another thread, and reports their hand-off as races.
    GTEST_SKIP() << "cross-thread delivery inside Qt is invisible to the thread sanitizer";
#endif
    BaseAggregator aggregator(50);
    QThread receiver_thread;
    QObject receiver;
    receiver.moveToThread(&receiver_thread);
    receiver_thread.start();

    std::atomic<int> got{-1};
    std::atomic<bool> on_receiver_thread{false};
    QObject::connect(&aggregator, &BaseAggregator::timeOut, &receiver, [&](int id) {
        on_receiver_thread = QThread::currentThread() == &receiver_thread;
        got = id;
    });
    aggregator.restartTimer(9);

    run_loop_until([&] { return got != -1; });
    receiver_thread.quit();
    receiver_thread.wait();
    EXPECT_EQ(got, 9);
    EXPECT_TRUE(on_receiver_thread);
}

}  // namespace
