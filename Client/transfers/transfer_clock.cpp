/*
 * Backs the transfer_clock interface with Boost's local time and the standard library's steady
 * clock and sleep, handed out through system() as one shared object.
 */
#include "transfers/transfer_clock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <thread>

namespace {

class system_clock final : public transfer_clock {
public:
    boost::posix_time::ptime now() override { return boost::posix_time::microsec_clock::local_time(); }
    std::int64_t steady_microseconds() override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<transfer_clock> transfer_clock::system() {
    // Built at the first call; C++ makes this initialisation happen once even when threads race
    // for it.
    static const std::shared_ptr<transfer_clock> clock = std::make_shared<system_clock>();
    return clock;
}
