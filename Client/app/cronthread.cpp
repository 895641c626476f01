#include "app/cronthread.h"

#include "platform/clock.h"

#include <boost/thread/thread.hpp>

#include <algorithm>

#include <QDate>
#include <QTime>

namespace pt = boost::posix_time;

namespace {

cronthread::holder* process_holder = nullptr;

}  // namespace

crontask::crontask(std::unique_ptr<pt::time_duration> every, std::int32_t runs)
    : remaining_runs(runs), interval(std::move(every)) {}

bool crontask_runs_before(const std::unique_ptr<crontask>& a, const std::unique_ptr<crontask>& b) {
    // Special values ("not a date-time") compare neither way; they go after every real time so
    // that a task that is never due cannot hold up the others.
    if (a->next_run.is_special()) return false;
    if (b->next_run.is_special()) return true;
    return a->next_run < b->next_run;
}

pt::ptime scheduler_now() {
    const QDateTime now = plat::current_local_date_time();
    const QDate day = now.date();
    const QTime time = now.time();
    return pt::ptime(boost::gregorian::date(static_cast<unsigned short>(day.year()),
                                            static_cast<unsigned short>(day.month()),
                                            static_cast<unsigned short>(day.day())),
                     pt::hours(time.hour()) + pt::minutes(time.minute()) + pt::seconds(time.second()) +
                         pt::milliseconds(time.msec()));
}

cronthread::holder* cronthread::instance() {
    if (!process_holder) process_holder = new holder;
    return process_holder;
}

bool cronthread::start(holder* cell) {
    if (cell->scheduler) return false;
    // A thread that cannot be made leaves the holder empty; the error goes to the caller.
    auto scheduler = std::make_unique<cronthread>();
    cronthread* const running = scheduler.get();
    boost::thread([running] { running->run(); }).detach();
    cell->scheduler = scheduler.release();
    return true;
}

void cronthread::add_task(holder* cell, std::unique_ptr<crontask> task) {
    if (cell->scheduler) cell->scheduler->add(std::move(task));
}

void cronthread::destroy_instance() {
    delete process_holder;
    process_holder = nullptr;
}

void cronthread::add(std::unique_ptr<crontask> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!task) return;
        if (task->interval) task->next_run = scheduler_now() + *task->interval;
        tasks_.push_back(std::move(task));
        tasks_.sort(crontask_runs_before);
    }
    sleep_.wake();
}

std::optional<std::chrono::milliseconds> cronthread::time_to_next_run_locked() const {
    if (tasks_.empty() || tasks_.front()->next_run.is_special()) return std::nullopt;
    const pt::time_duration left = tasks_.front()->next_run - scheduler_now();
    if (left.is_negative()) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(left.total_milliseconds() + 1);
}

void cronthread::run_due_tasks() {
    std::lock_guard<std::mutex> lock(mutex_);
    bool ran = false;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        crontask& task = **it;
        // A next run that is still "not a date-time" is never due (it sorts last).
        if (task.next_run.is_special() || scheduler_now() < task.next_run) break;
        try {
            task.run();
        } catch (...) {
        }
        if (task.remaining_runs != 0 && --task.remaining_runs == 0) {
            it = tasks_.erase(it);
            ran = true;
            continue;
        }
        if (task.interval) task.next_run = scheduler_now() + *task.interval;
        ran = true;
        ++it;
    }
    if (ran) tasks_.sort(crontask_runs_before);
}

std::size_t cronthread::task_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}

void cronthread::run() {
    for (;;) {
        run_due_tasks();
        std::optional<std::chrono::milliseconds> wait;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wait = time_to_next_run_locked();
        }
        // A task added meanwhile has already woken the sleep, which then ends at once.
        sleep_.wait_for(wait);
    }
}
