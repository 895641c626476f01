// The pacing the listener uses in production when the event stream keeps failing or answering
// at once: a pause of seconds that doubles up to the reconnection pause, so such a platform
// gets a few requests in the first minute and one a minute after that. This process sets no
// test knob: the numbers read here are the shipped ones.
#include "engine/eventmanager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(EventPollPacing, a_failing_event_stream_is_asked_a_few_times_a_minute_at_most) {
    EXPECT_EQ(EventManager::pollPause(), seconds(2));
    EXPECT_EQ(EventManager::reconnectPause(), seconds(60));

    std::vector<milliseconds> pauses;
    milliseconds pause(0);
    for (int i = 0; i < 8; ++i) pauses.push_back(pause = EventManager::pollBackOff(pause));
    const std::vector<milliseconds> expected{seconds(2),  seconds(4),  seconds(8),  seconds(16),
                                             seconds(32), seconds(60), seconds(60), seconds(60)};
    EXPECT_EQ(pauses, expected);

    // Requests start at 0 and after each pause: how many fall in each minute of a long outage.
    int first_minute = 1;
    int tenth_minute = 0;
    milliseconds at(0);
    pause = milliseconds(0);
    while (at < std::chrono::minutes(10)) {
        at += pause = EventManager::pollBackOff(pause);
        if (at < std::chrono::minutes(1)) ++first_minute;
        if (at >= std::chrono::minutes(9) && at < std::chrono::minutes(10)) ++tenth_minute;
    }
    EXPECT_LE(first_minute, 6);
    EXPECT_EQ(tenth_minute, 1);
}
