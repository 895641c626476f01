/*
 * A scheduled task, built from an interval in microseconds and a run count.
 */
#pragma once

// The scheduler's update check.

#include "app/cronthread.h"

#include <cstdint>

class updatetask : public crontask {
public:
    updatetask(std::uint64_t interval_microseconds, std::int32_t remaining_runs);
    void run() override;
};
