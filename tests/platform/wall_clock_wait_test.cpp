// The wall-clock wait: what ends it, and when.

#include "platform/wall_clock_wait.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace {

using outcome = plat::wall_clock_wait::outcome;
using std::chrono::milliseconds;

long long ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(WallClockWait, EachCauseEndsTheWait) {
    struct row {
        const char* name;
        std::optional<milliseconds> left;
        void (*cause)(plat::wall_clock_wait&);  // 300 ms into the wait; null: nothing
        outcome ended;
        long long earliest_ms;
        long long latest_ms;  // far from the limit: a busy machine can be a second late
    };
    const row rows[] = {
        {"the time went by", milliseconds(400), nullptr, outcome::reached, 390, 3000},
        {"woken", milliseconds(60000), [](plat::wall_clock_wait& wait) { wait.wake(); }, outcome::woken, 290,
         5000},
        {"woken, without a limit", std::nullopt, [](plat::wall_clock_wait& wait) { wait.wake(); },
         outcome::woken, 290, 5000},
        {"the clock set", milliseconds(60000),
         [](plat::wall_clock_wait&) { plat::set_fake_now(QDateTime::currentDateTime().addSecs(3600)); },
         outcome::clock_changed, 290, 5000},
        {"the clock set back, without a limit", std::nullopt,
         [](plat::wall_clock_wait&) { plat::set_fake_now({}); }, outcome::clock_changed, 290, 5000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        plat::wall_clock_wait wait;
        // The first wait opens the timer and reads the zone: not what is measured.
        EXPECT_EQ(wait.wait_for(milliseconds(0)), outcome::reached);
        const auto start = std::chrono::steady_clock::now();
        auto waited = std::async(std::launch::async, [&] { return wait.wait_for(r.left); });
        std::thread cause;
        if (r.cause)
            cause = std::thread([&] {
                std::this_thread::sleep_for(milliseconds(300));
                r.cause(wait);
            });
        const outcome ended = waited.get();
        const long long ms = ms_since(start);
        if (cause.joinable()) cause.join();
        EXPECT_EQ(ended, r.ended);
        EXPECT_GE(ms, r.earliest_ms);
        EXPECT_LE(ms, r.latest_ms);
    }
}

// A wake-up that comes before the wait is not lost.
TEST(WallClockWait, AWakeBeforeTheWaitEndsItAtOnce) {
    plat::wall_clock_wait wait;
    wait.wake();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait.wait_for(std::nullopt), outcome::woken);
    EXPECT_LE(ms_since(start), 1000);
}

// A zone whose summer time begins in a moment (a rule given through TZ): the local clock jumps
// an hour without the system clock being set, and the wait ends at the jump, not an hour later.
TEST(WallClockWait, ASummerTimeChangeEndsTheWait) {
    const char* const saved = std::getenv("TZ");
    const std::string kept = saved ? saved : "";
    // Far enough ahead that a loaded machine still reaches the wait before the change: the
    // wait looks for the next change when it begins, and a change already past ends nothing.
    // The rule counts days 1 to 365 without 29 February and times in the zone's standard time.
    // Qt takes a rule's time of day past 14 hours for 2:00: from 14:00 UTC on, the zone's
    // standard time lies as many hours east of UTC as put the change at 2 in the morning there.
    const std::time_t soon = std::time(nullptr) + 5;
    std::tm utc{};
    gmtime_r(&soon, &utc);
    const int east_hours = utc.tm_hour >= 14 ? 26 - utc.tm_hour : 0;
    const std::time_t soon_there = soon + east_hours * 3600;
    std::tm there{};
    gmtime_r(&soon_there, &there);
    const int year = there.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int julian = there.tm_yday + 1 - (leap && there.tm_yday >= 59 ? 1 : 0);
    if (julian >= 360) GTEST_SKIP() << "the rule below needs a few days before the year's end";
    char rule[96];
    std::snprintf(rule, sizeof rule, "AAA-%dBBB-%d,J%d/%02d:%02d:%02d,J%d/00:00:00", east_hours, east_hours + 1, julian,
                  there.tm_hour, there.tm_min, there.tm_sec, julian + 5);
    setenv("TZ", rule, 1);
    tzset();
    const QDateTime before = QDateTime::currentDateTime();

    plat::wall_clock_wait wait;
    const auto start = std::chrono::steady_clock::now();
    const outcome ended = wait.wait_for(milliseconds(30000));
    const long long ms = ms_since(start);
    // The wall times as read, compared as they are written.
    const auto as_written = [](const QDateTime& local) {
        return QDateTime(local.date(), local.time(), Qt::UTC);
    };
    const qint64 local_jump = as_written(before).msecsTo(as_written(QDateTime::currentDateTime())) - ms;

    if (saved)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(ended, outcome::reached);
    EXPECT_LE(ms, 10000);
    EXPECT_GT(local_jump, 3000 * 1000) << "the local clock moved on an hour at the change";
}

}  // namespace
