#pragma once

// The time the transfer accounting reads and the waits it makes: the wall clock for the time
// stamps the transfer list shows, a steady clock for the throttle windows and reporting
// intervals. Tests hand the speed manager a clock of their own to simulate seconds at once.

#include <boost/date_time/posix_time/ptime.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

class transfer_clock {
public:
    virtual ~transfer_clock() = default;

    // The local date and time, to the microsecond.
    virtual boost::posix_time::ptime now() = 0;
    // Microseconds from an arbitrary start; never goes back.
    virtual std::int64_t steady_microseconds() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;

    // The machine's clocks.
    static std::shared_ptr<transfer_clock> system();
};
