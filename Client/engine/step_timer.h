#pragma once

// A wait of the thread that owns `owner`, as a single-shot timer: what follows the wait runs
// from that thread's event loop when the time is up (or at once, when the wait is cut short),
// so the thread keeps serving its other slots and timers meanwhile. One wait at a time: a new
// start replaces the waiting step.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <utility>

class step_timer {
public:
    explicit step_timer(QObject* owner) : timer_(new QTimer(owner)) {
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, timer_, [this] { run(); });
    }
    step_timer(const step_timer&) = delete;
    step_timer& operator=(const step_timer&) = delete;

    void start(std::chrono::milliseconds after, std::function<void()> next) {
        next_ = std::move(next);
        timer_->start(static_cast<int>(after.count()));
    }
    bool waiting() const { return timer_->isActive(); }
    // Drops the waiting step.
    void stop() {
        timer_->stop();
        next_ = nullptr;
    }
    // Runs the waiting step now; false when none waits.
    bool cut_short() {
        if (!timer_->isActive()) return false;
        timer_->stop();
        run();
        return true;
    }

private:
    void run() {
        std::function<void()> next = std::move(next_);
        next_ = nullptr;
        if (next) next();
    }

    QTimer* timer_;
    std::function<void()> next_;
};
