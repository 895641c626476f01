// The scheduler with the platform's fake clock: when tasks run, how often, and what happens
// to tasks that throw or have no interval.

#include "app/cronthread.h"
#include "support/thread_wakeups.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QThread>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace {

namespace pt = boost::posix_time;

class counting_task : public crontask {
public:
    counting_task(std::shared_ptr<std::atomic<int>> runs, std::int32_t remaining, bool with_interval = true,
                  bool throws = false)
        : crontask(with_interval ? std::make_unique<pt::time_duration>(pt::hours(3)) : nullptr, remaining),
          runs_(std::move(runs)),
          throws_(throws) {}
    void run() override {
        ++*runs_;
        if (throws_) throw std::runtime_error("task failed");
    }

private:
    std::shared_ptr<std::atomic<int>> runs_;
    bool throws_;
};

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { set_time(0); }
    // Minutes after a fixed start.
    void set_time(int minutes) {
        plat::set_fake_now(QDateTime(QDate(2026, 3, 1), QTime(8, 0)).addSecs(minutes * 60));
    }
    std::shared_ptr<std::atomic<int>> counter() { return std::make_shared<std::atomic<int>>(0); }
};

TEST_F(SchedulerTest, RemainingRunsDecideHowOftenATaskRuns) {
    struct row {
        std::int32_t remaining;
        int runs_after_four_intervals;
        std::size_t tasks_left;
    };
    for (const row r : {row{1, 1, 0}, row{2, 2, 0}, row{0, 4, 1}}) {
        SCOPED_TRACE(r.remaining);
        set_time(0);
        cronthread scheduler;
        const auto runs = counter();
        scheduler.add(std::make_unique<counting_task>(runs, r.remaining));
        set_time(179);
        scheduler.run_due_tasks();
        EXPECT_EQ(*runs, 0);  // the first run comes one interval after the task was added
        for (int interval = 1; interval <= 4; ++interval) {
            set_time(180 * interval);
            scheduler.run_due_tasks();
            scheduler.run_due_tasks();  // due once per interval, not per check
        }
        EXPECT_EQ(*runs, r.runs_after_four_intervals);
        EXPECT_EQ(scheduler.task_count(), r.tasks_left);
    }
}

TEST_F(SchedulerTest, AThrowingTaskCountsAsRunAndIsRescheduled) {
    cronthread scheduler;
    const auto runs = counter();
    scheduler.add(std::make_unique<counting_task>(runs, 2, true, true));
    set_time(180);
    scheduler.run_due_tasks();
    EXPECT_EQ(scheduler.task_count(), 1u);
    set_time(360);
    scheduler.run_due_tasks();
    EXPECT_EQ(*runs, 2);
    EXPECT_EQ(scheduler.task_count(), 0u);
}

TEST_F(SchedulerTest, ATaskWithoutIntervalNeverRunsNorHoldsUpOthers) {
    cronthread scheduler;
    const auto never = counter();
    const auto timed = counter();
    scheduler.add(std::make_unique<counting_task>(never, 0, false));
    scheduler.add(std::make_unique<counting_task>(timed, 0));
    scheduler.add(nullptr);
    set_time(60 * 24 * 365);
    scheduler.run_due_tasks();
    EXPECT_EQ(*never, 0);
    EXPECT_EQ(*timed, 1);
    EXPECT_EQ(scheduler.task_count(), 2u);
}

TEST_F(SchedulerTest, DueTimesFollowTheWallClock) {
    cronthread scheduler;
    const auto runs = counter();
    scheduler.add(std::make_unique<counting_task>(runs, 0));
    set_time(-600);  // the clock moved back: the task waits longer
    scheduler.run_due_tasks();
    set_time(179);
    scheduler.run_due_tasks();
    EXPECT_EQ(*runs, 0);
    set_time(10000);  // moved forward: due at the next check
    scheduler.run_due_tasks();
    EXPECT_EQ(*runs, 1);
}

TEST_F(SchedulerTest, TheHolderStartsOneSchedulerWhoseThreadRunsDueTasks) {
    cronthread::holder holder;
    const auto dropped = counter();
    cronthread::add_task(&holder, std::make_unique<counting_task>(dropped, 1));
    ASSERT_TRUE(cronthread::start(&holder));
    cronthread* const scheduler = holder.scheduler;
    EXPECT_FALSE(cronthread::start(&holder));
    EXPECT_EQ(holder.scheduler, scheduler);
    EXPECT_EQ(scheduler->task_count(), 0u);

    const auto runs = counter();
    cronthread::add_task(&holder, std::make_unique<counting_task>(runs, 1));
    EXPECT_EQ(scheduler->task_count(), 1u);
    set_time(181);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (scheduler->task_count() != 0 && std::chrono::steady_clock::now() < give_up) QThread::msleep(20);
    EXPECT_EQ(*runs, 1);
    EXPECT_EQ(*dropped, 0);
    EXPECT_EQ(scheduler->task_count(), 0u);
}

// An idle scheduler sleeps until its first task is due: it does not look at the clock every
// second, yet a clock moved past a task's time makes it run at once.
TEST_F(SchedulerTest, AnIdleSchedulerSleepsUntilATaskIsDueAndStillSeesAMovedClock) {
    cronthread::holder holder;
    ASSERT_TRUE(cronthread::start(&holder));
    cronthread* const scheduler = holder.scheduler;
    const auto runs = counter();
    cronthread::add_task(&holder, std::make_unique<counting_task>(runs, 1));
    QThread::msleep(300);
    // The one an earlier test started still runs, with nothing to do; looking once a second
    // would be about six wake-ups.
    const long before = kestro_test::other_threads_switches();
    QThread::msleep(3000);
    const long woke = kestro_test::other_threads_switches() - before;
    std::cout << "wake-ups of the schedulers over 3 s: " << woke << "\n";
    EXPECT_LE(woke, 1);
    EXPECT_EQ(*runs, 0);

    const auto moved = std::chrono::steady_clock::now();
    set_time(181);  // the wall clock moved past the task's time while the thread slept
    const auto give_up = moved + std::chrono::seconds(60);
    while (scheduler->task_count() != 0 && std::chrono::steady_clock::now() < give_up) QThread::msleep(5);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - moved);
    std::cout << "ran " << waited.count() << " ms after the clock moved\n";
    EXPECT_EQ(*runs, 1);
    EXPECT_LE(waited.count(), 1000);
}

// Without any clock change, a task runs when its time comes.
TEST(SchedulerThread, ATaskRunsWhenItsTimeComes) {
    cronthread::holder holder;
    ASSERT_TRUE(cronthread::start(&holder));
    const auto runs = std::make_shared<std::atomic<int>>(0);
    class short_task : public crontask {
    public:
        explicit short_task(std::shared_ptr<std::atomic<int>> count)
            : crontask(std::make_unique<pt::time_duration>(pt::milliseconds(400)), 1), count_(std::move(count)) {}
        void run() override { ++*count_; }

    private:
        std::shared_ptr<std::atomic<int>> count_;
    };
    const auto added = std::chrono::steady_clock::now();
    cronthread::add_task(&holder, std::make_unique<short_task>(runs));
    while (*runs == 0 && std::chrono::steady_clock::now() - added < std::chrono::seconds(30)) QThread::msleep(5);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - added);
    std::cout << "ran " << waited.count() << " ms after it was added with 400 ms\n";
    EXPECT_EQ(*runs, 1);
    EXPECT_GE(waited.count(), 390);
    EXPECT_LE(waited.count(), 1400);
}

}  // namespace
