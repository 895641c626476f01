// After a page of the event stream that did not fill up, the listener asks again after a short
// gather pause, not after the engine's idle pause: a platform change made while the device
// waited that long reached it that much later, file after file of another device's burst.
// Timed at the emulator, by its own clock, between the page that brought events and the next
// request, while another device sends files one after the other.

#include "startup_support.h"

#include <string>

namespace enginetest {
namespace {

using EventStreamGather = StartupTest;

TEST_P(EventStreamGather, AfterAPageOfEventsTheNextRequestFollowsShortly) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    // Long enough to stand out from the gather pause, whatever the load.
    EventManager::setIdlePause(std::chrono::seconds(3));
    api_test::clear_requests(*emulator);

    constexpr int files = 4;
    for (int i = 0; i < files; ++i) {
        const std::string name = "made-there-" + std::to_string(i) + ".txt";
        ASSERT_NE(remote_file(name, "content " + std::to_string(i), top), 0);
        ASSERT_TRUE(api_test::pump_while_not(
            [&] { return QFileInfo::exists(QString::fromStdString(task_root + "/" + name)); }, 60000))
            << name;
    }
    EventManager::setIdlePause(std::chrono::milliseconds(20));
    ASSERT_TRUE(settle());

    const std::string stream = "/api/sync/event/";
    std::vector<api_test::timed_request> asked;
    for (const api_test::timed_request& request : api_test::timed_requests(*emulator))
        if (request.method == "GET" && request.target.rfind(stream, 0) == 0 &&
            request.target.find("/non-blocking") == std::string::npos)
            asked.push_back(request);
    int pages = 0;
    for (std::size_t i = 0; i + 1 < asked.size(); ++i) {
        if (asked[i].status != 200) continue;
        ++pages;
        const double gap = asked[i + 1].began - asked[i].ended;
        EXPECT_LT(gap, 1.0) << "the request after the page of " << asked[i].target << " came " << gap << " s later";
    }
    EXPECT_GE(pages, 1);
}

INSTANTIATE_TEST_SUITE_P(Emulator, EventStreamGather, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
