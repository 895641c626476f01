#pragma once

// One side's idle wait in the event manager: a batch with nothing to do becomes a wait, which an
// event queued for that side ends at once; the batch thread is started only with work. While
// something the side must look at again comes without being queued (a held event whose task is
// not ready yet, a transfer waiting for a thread), the wait lasts at most the given pause;
// otherwise it lasts until an event comes, so that an idle engine does not wake at all.
// `wait` also serves the side's other waits (pause, connection).

#include "engine/batch_thread.h"
#include "engine/step_timer.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

struct pipeline_idle {
    explicit pipeline_idle(QObject* owner_object) : owner(owner_object), wait(owner_object) {}

    // `recheck`: the longest wait, when the side must look again without being woken.
    void run_or_wait(batch_thread* thread, bool has_work, std::optional<std::chrono::milliseconds> recheck,
                     std::function<void()> step) {
        if (has_work) {
            thread->run_batch();
            return;
        }
        idle = true;
        if (recheck) {
            wait.start(*recheck, std::move(step));
        } else {
            wait.stop();
            parked = std::move(step);
        }
    }

    // From any thread: the idle wait ends, in the owner's thread.
    void wake() {
        if (wake_posted.exchange(true)) return;
        QMetaObject::invokeMethod(
            owner,
            [this] {
                wake_posted = false;
                if (on_wake) on_wake();
                end_idle_wait();
            },
            Qt::QueuedConnection);
    }

    // Owner's thread: the waiting step runs now, when the side waits idle.
    void end_idle_wait() {
        if (!idle) return;
        if (wait.cut_short()) return;
        std::function<void()> step = std::move(parked);
        parked = nullptr;
        if (step) step();
    }

    // The side's step runs (or the side stops): whatever it waited for is over.
    void stop() {
        idle = false;
        wait.stop();
        parked = nullptr;
    }

    QObject* owner;
    step_timer wait;
    // Runs in the owner's thread on each wake, idle or not.
    std::function<void()> on_wake;
    // The step an unbounded idle wait runs when an event comes.
    std::function<void()> parked;
    bool idle = false;
    std::atomic<bool> wake_posted{false};
};
