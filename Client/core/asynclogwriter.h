#pragma once

// Writer behind the application logger: callers queue finished lines, a thread
// writes them every 200 ms (sooner when 4 MiB are waiting) to the console or to
// the log file and rotates the file into "log_archive_1.txt" ..
// "log_archive_4.txt" once it passes 50 MiB.

#include <boost/thread/thread.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

class win32file;

class asynclogwriter {
public:
    enum mode_t { mode_off = 0, mode_console = 1, mode_file = 2 };

    // A file strictly bigger than this is rotated at the end of a flush.
    static constexpr std::uint64_t rotation_size = 52428800;
    static constexpr int archive_count = 4;
    static constexpr int period_ms = 200;
    // Under a burst the thread does not wait for the period once this much is queued: the
    // file keeps pace and the queue's memory stays bounded.
    static constexpr std::size_t batch_wake_size = 4 << 20;

    asynclogwriter();
    ~asynclogwriter();
    asynclogwriter(const asynclogwriter&) = delete;
    asynclogwriter& operator=(const asynclogwriter&) = delete;

    // Queues a copy of the line (UTF-8, no end of line); dropped in mode 0.
    void push(const std::string& line);
    // Queues one line made of these pieces, in order. The line is put together on the
    // caller's thread; under the queue's lock it is one copy into a buffer kept at its size
    // between flushes, so a push allocates nothing once the buffers are warm.
    void push(const std::string_view* pieces, std::size_t count);

    void use_console();
    // Appends to that file (UTF-8 path), created when missing. On failure the
    // mode stays as it was when no file was open, and becomes 0 when one was
    // (or one was set that a rotation could not reopen).
    bool open_file(const std::string& path);

    // Starts the writer thread; throws boost::thread_resource_error.
    void start();
    // Asks the writer thread to end and waits for it; it flushes first, then
    // closes the file (mode 0).
    void stop();

    // Writes out everything queued so far (what the thread does each period).
    void flush();
    // Rotates the open log file when it is too big; caller holds file_mutex.
    void rotate();

    int mode() const { return mode_; }
    std::string path();

    // The name of archive n (1-4) next to the log file.
    static std::string archive_name(int n);

private:
    void run();
    void close_file_locked();
    bool open_path_locked(const std::string& path);
    void write_batch_to_console();
    void write_batch_to_file();

    std::atomic<int> mode_{mode_console};

    std::mutex thread_mutex_;
    std::condition_variable wake_;
    std::unique_ptr<boost::thread> thread_;
    bool stop_ = false;
    bool batch_ready_ = false;
    // A line went into an empty queue since the thread last looked.
    bool line_queued_ = false;

    // The queued lines, each followed by "\n". The lock is held for one copy of a line: waiting
    // threads spin briefly, then yield, instead of sleeping in the kernel (many threads queueing
    // lines at once spent most of their time being put to sleep and woken).
    class queue_lock {
    public:
        void lock() noexcept;
        void unlock() noexcept { locked_.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> locked_{false};
    };
    queue_lock queue_mutex_;
    std::string queue_;

    // The batch being written: swapped with queue_ at each flush, then emptied (its capacity
    // kept) for the next swap. One flush at a time.
    std::mutex flush_mutex_;
    std::string batch_;

    std::mutex file_mutex_;
    std::unique_ptr<win32file> file_;
    std::string path_;

    std::mutex console_mutex_;
    std::ostream& console_;
};
