#pragma once

// What a transfer reports its moved bytes to: the transfer timers implement it, and the block
// transfers pass them to the HTTP client. add_progress may throw tessalyexception (code 14
// when the transfers are paused or this one was stopped); the HTTP client then stops the
// transfer and rethrows the exception once libcurl has returned.

#include <cstdint>

class transfer_progress {
public:
    virtual ~transfer_progress() = default;
    // `bytes` moved since the last report; `wait`: hold the thread while transfers are paused.
    virtual void add_progress(std::uint64_t bytes, bool wait) = 0;
};
