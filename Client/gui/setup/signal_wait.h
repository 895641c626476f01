#pragma once

// Lets a pool thread wait, within a bound, for a signal another thread emits. The slot holds
// the semaphore it releases, not the waiting frame: an emission already under way when the wait
// gives up and disconnects may still run the slot after the waiter is gone.

#include <QObject>
#include <QSemaphore>

#include <atomic>
#include <chrono>
#include <memory>

class signal_wait {
public:
    template <typename Sender, typename Signal>
    signal_wait(const Sender* sender, Signal signal) {
        const std::shared_ptr<QSemaphore> released = released_;
        // Direct: the slot runs on the emitting thread, whatever thread the sender lives on.
        connection_ = QObject::connect(sender, signal, [released] { released->release(); });
    }
    ~signal_wait() { QObject::disconnect(connection_); }
    signal_wait(const signal_wait&) = delete;
    signal_wait& operator=(const signal_wait&) = delete;

    // True once the signal came; false when the limit passed or `stop` was set first.
    bool wait(std::chrono::milliseconds limit, const std::atomic<bool>& stop);

private:
    std::shared_ptr<QSemaphore> released_ = std::make_shared<QSemaphore>();
    QMetaObject::Connection connection_;
};
