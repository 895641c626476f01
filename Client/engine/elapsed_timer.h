#pragma once

// The durations the start-up logs show: wall, user, system and total processor seconds of the
// step, in Boost's CPU timer report with six decimals.

#include <boost/timer/timer.hpp>

#include <memory>
#include <string>

class elapsed_timer {
public:
    // Stops a running timer and starts a new one.
    void restart() { timer_ = std::make_unique<boost::timer::cpu_timer>(); }
    // The report of the running timer, which stops; empty when none runs.
    std::string text() {
        if (!timer_) return {};
        timer_->stop();
        std::string report = timer_->format(6);
        timer_.reset();
        if (!report.empty() && report.back() == '\n') report.pop_back();
        return report;
    }

private:
    std::unique_ptr<boost::timer::cpu_timer> timer_;
};
