#pragma once

// The steps left of a sent upload once the platform answered (its file row, its shown state,
// its path let go), run on a helper thread beside the transfer thread while that one sends the
// next file. One upload's steps at a time: the transfer thread waits for the last ones to end
// before it hands over others or ends its batch, so they never pile up behind it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class upload_bookkeeping {
public:
    upload_bookkeeping() = default;
    // Lets the steps in hand end, then ends the helper thread.
    ~upload_bookkeeping();
    upload_bookkeeping(const upload_bookkeeping&) = delete;
    upload_bookkeeping& operator=(const upload_bookkeeping&) = delete;

    // Runs `steps` on the helper thread once those in hand have ended.
    void hand_over(std::function<void()> steps);
    // Returns once nothing is in hand.
    void wait();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> steps_;
    bool stopping_ = false;
    std::thread helper_;
};
