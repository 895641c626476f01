// The bounded wait of a pool thread for a signal another thread emits: it ends on the signal,
// at its limit or when stopped, and an emission still running when a wait gave up touches
// nothing of the waiter that is gone.

#include "gui/setup/signal_wait.h"

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The signal used here: a name change, emitted on the thread that sets the name.
void emit_on(QObject& sender, int n) { sender.setObjectName(QString::number(n)); }

TEST(SignalWait, EndsOnTheSignalAtItsLimitOrWhenStopped) {
    QObject sender;
    std::atomic<bool> stop{false};
    {
        // Emitted from another thread while the wait runs.
        signal_wait wait(&sender, &QObject::objectNameChanged);
        std::thread emitter([&] {
            std::this_thread::sleep_for(50ms);
            emit_on(sender, 1);
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait.wait(10s, stop));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        emitter.join();
    }
    {
        // Emitted before the wait starts: still counts.
        signal_wait wait(&sender, &QObject::objectNameChanged);
        emit_on(sender, 2);
        EXPECT_TRUE(wait.wait(100ms, stop));
    }
    {
        signal_wait wait(&sender, &QObject::objectNameChanged);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(wait.wait(200ms, stop));
        EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    }
    {
        signal_wait wait(&sender, &QObject::objectNameChanged);
        stop = true;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(wait.wait(10s, stop));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    }
}

TEST(SignalWait, AWaitThatGaveUpIsNotReleasedByAnotherWaitsSignal) {
    QObject sender;
    const std::atomic<bool> stop{false};
    { signal_wait gone(&sender, &QObject::objectNameChanged); }
    signal_wait wait(&sender, &QObject::objectNameChanged);
    EXPECT_FALSE(wait.wait(100ms, stop));
    emit_on(sender, 1);
    EXPECT_TRUE(wait.wait(1s, stop));
    // One emission releases once.
    EXPECT_FALSE(wait.wait(100ms, stop));
}

// A thread that never stops emitting, and waits on another thread that time out one after the
// other: many emissions run while a wait gives up, disconnects and leaves its frame. Under the
// address sanitizer a slot that reached into a finished waiter's frame is reported here.
TEST(SignalWait, EmissionsRacingWaitsThatTimeOutTouchNoFinishedWaiter) {
    QObject sender;
    std::atomic<bool> running{true};
    std::atomic<int> emitted{0};
    std::thread emitter([&] {
        while (running) emit_on(sender, ++emitted);
    });
    const std::atomic<bool> stop{false};
    int waits = 0;
    int answered = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        signal_wait wait(&sender, &QObject::objectNameChanged);
        // Every other wait gives up at once, with the emitter likely inside its slot.
        if (wait.wait(waits % 2 == 0 ? 0ms : 1ms, stop)) ++answered;
        ++waits;
    }
    running = false;
    emitter.join();
    EXPECT_GT(emitted.load(), 0);
    EXPECT_GT(waits, 100);
    // The waits with a limit were answered by the running emitter.
    EXPECT_GT(answered, 0);
}

}  // namespace
