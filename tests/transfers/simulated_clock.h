#pragma once

// A clock whose time moves only when someone sleeps on it (or the test advances it): seconds
// of throttling pass at once. A sleep still yields the processor a little, so a thread that
// waits on a pause lets the others run.

#include "transfers/transfer_clock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <thread>

namespace transfers_test {

class simulated_clock : public transfer_clock {
public:
    boost::posix_time::ptime now() override {
        return boost::posix_time::ptime(boost::gregorian::date(2024, 3, 1)) +
               boost::posix_time::microseconds(microseconds_.load());
    }
    std::int64_t steady_microseconds() override { return microseconds_.load(); }
    void sleep_for(std::chrono::milliseconds duration) override {
        microseconds_ += duration.count() * 1000;
        ++sleeps_;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    void advance(std::chrono::milliseconds duration) { microseconds_ += duration.count() * 1000; }
    double seconds() const { return microseconds_.load() / 1e6; }
    int sleeps() const { return sleeps_.load(); }

private:
    std::atomic<std::int64_t> microseconds_{0};
    std::atomic<int> sleeps_{0};
};

}  // namespace transfers_test
