#pragma once

// One side's idle wait in the event manager: a batch with nothing to do becomes a wait of the
// idle pause, which an event queued for that side ends at once; the batch thread is started
// only with work. `wait` also serves the side's other waits (pause, connection).

#include "engine/batch_thread.h"
#include "engine/step_timer.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>

struct pipeline_idle {
    explicit pipeline_idle(QObject* owner_object) : owner(owner_object), wait(owner_object) {}

    void run_or_wait(batch_thread* thread, bool has_work, std::chrono::milliseconds pause,
                     std::function<void()> step) {
        if (has_work) {
            thread->run_batch();
            return;
        }
        idle = true;
        wait.start(pause, std::move(step));
    }

    // From any thread: the idle wait ends, in the owner's thread.
    void wake() {
        if (wake_posted.exchange(true)) return;
        QMetaObject::invokeMethod(
            owner,
            [this] {
                wake_posted = false;
                if (idle) wait.cut_short();
            },
            Qt::QueuedConnection);
    }

    // The side's step runs (or the side stops): whatever it waited for is over.
    void stop() {
        idle = false;
        wait.stop();
    }

    QObject* owner;
    step_timer wait;
    bool idle = false;
    std::atomic<bool> wake_posted{false};
};
