// The instant readers of the platform clock: the milliseconds since 1970 that the shell states'
// flush asks for at every queued change are the local date-time's instant, follow the tests'
// fake "now", and cost no time zone look-up.

#include "platform/clock.h"
#include "platform/test_knobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// The zone as a desktop session has it: from /etc/localtime, TZ unset.
class zone_from_the_system {
public:
    zone_from_the_system() {
        if (const char* zone = std::getenv("TZ")) saved_ = std::string(zone);
        ::unsetenv("TZ");
        ::tzset();
    }
    ~zone_from_the_system() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

template <typename Read>
double seconds_for(int calls, Read read) {
    std::int64_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) sum += read();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    EXPECT_NE(sum, 0);
    return spent.count();
}

TEST(Clock, TheInstantIsTheLocalDateTimesAndFollowsTheFakeNow) {
    const std::int64_t before = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t read = plat::current_msecs_since_epoch();
    const std::int64_t after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_LE(before, read);
    EXPECT_LE(read, after);
    EXPECT_LE(plat::current_local_date_time().toMSecsSinceEpoch() - read, after - before + 1000);

    const QDateTime fake(QDate(2026, 3, 29), QTime(2, 30), Qt::UTC);
    plat::set_fake_now(fake);
    EXPECT_EQ(plat::current_msecs_since_epoch(), fake.toMSecsSinceEpoch());
    EXPECT_EQ(plat::current_msecs_since_epoch(), plat::current_local_date_time().toMSecsSinceEpoch());
    plat::set_fake_now(QDateTime());
    EXPECT_GE(plat::current_msecs_since_epoch(), after);
    plat::reset_test_knobs();
}

// The local reading looks the zone up again at each call; the instant does not, so it costs a
// small part of it (measured: well under a tenth).
TEST(Clock, TheInstantCostsNoZoneLookUp) {
    const zone_from_the_system zone;
    constexpr int calls = 20000;
    double local = 1e9, instant = 1e9;
    for (int round = 0; round < 3; ++round) {
        local = std::min(local, seconds_for(calls, [] { return plat::current_local_date_time().toMSecsSinceEpoch(); }));
        instant = std::min(instant, seconds_for(calls, [] { return plat::current_msecs_since_epoch(); }));
    }
    EXPECT_LT(instant, local / 3) << "instant " << instant << " s, local " << local << " s for " << calls << " calls";
}

}  // namespace
