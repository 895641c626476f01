#include "core/asynclogwriter.h"

#include "core/win32file.h"
#include "platform/fs_ops.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// win32file codes: write access, read sharing, open always.
constexpr int access_write = 1;
constexpr int share_read = 0;
constexpr int disposition_open_always = 1;
constexpr int seek_from_end = 2;

// What each queue buffer can hold from the start: twice the batch that wakes the thread, so
// that a burst seldom makes it grow while the lock is held. Only the pages a batch touches are
// ever mapped in.
constexpr std::size_t initial_capacity = 2 * asynclogwriter::batch_wake_size;
// A buffer that grew past this (the file could not keep pace) is given back once a flush used
// little of it.
constexpr std::size_t kept_capacity = 4 * initial_capacity;
// A thread's line buffer bigger than this is given back after its line was queued.
constexpr std::size_t line_capacity_kept = 64 << 10;
// The largest single write handed to the file.
constexpr std::size_t write_piece = 64 << 20;

std::string bare_name(const fs::path& p) { return p.filename().string(); }

bool name_taken(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Like a Windows rename, never onto an existing name: an archive that could not be shifted
// away must not be replaced by the next one.
bool rename_to_free_name(const fs::path& from, const fs::path& to)
{
    return plat::move_entry_no_replace(from.string(), to.string()) == 0;
}

}  // namespace

void asynclogwriter::queue_lock::lock() noexcept
{
    constexpr int spins_before_yield = 64;
    int spins = 0;
    while (locked_.exchange(true, std::memory_order_acquire)) {
        while (locked_.load(std::memory_order_relaxed)) {
            if (++spins >= spins_before_yield) {
                std::this_thread::yield();
                spins = 0;
            }
        }
    }
}

asynclogwriter::asynclogwriter() : console_(std::cout)
{
    queue_.reserve(initial_capacity);
    batch_.reserve(initial_capacity);
}

asynclogwriter::~asynclogwriter()
{
    stop();
    std::lock_guard<std::mutex> lock(file_mutex_);
    close_file_locked();
}

std::string asynclogwriter::archive_name(int n)
{
    return "log_archive_" + std::to_string(n) + ".txt";
}

void asynclogwriter::push(const std::string& line)
{
    const std::string_view whole(line);
    push(&whole, 1);
}

void asynclogwriter::push(const std::string_view* pieces, std::size_t count)
{
    if (mode_ == mode_off)
        return;
    // The line is put together on the caller's thread, in a buffer that thread keeps, so that
    // the lock covers one copy.
    thread_local std::string line;
    line.clear();
    for (std::size_t i = 0; i < count; ++i)
        line.append(pieces[i].data(), pieces[i].size());
    line += '\n';
    bool batch_full;
    bool first_line;
    {
        std::lock_guard<queue_lock> lock(queue_mutex_);
        const std::size_t before = queue_.size();
        queue_.append(line);
        // Only the line that crosses the mark wakes the thread.
        batch_full = before < batch_wake_size && queue_.size() >= batch_wake_size;
        first_line = before == 0;
    }
    if (batch_full || first_line) {
        {
            std::lock_guard<std::mutex> lock(thread_mutex_);
            if (batch_full) batch_ready_ = true;
            line_queued_ = true;
        }
        wake_.notify_all();
    }
    // One huge line must not pin its size in every thread that ever wrote one.
    if (line.capacity() > line_capacity_kept)
        std::string().swap(line);
}

void asynclogwriter::use_console()
{
    {
        std::lock_guard<std::mutex> lock(file_mutex_);
        close_file_locked();
        path_.clear();
    }
    mode_ = mode_console;
}

bool asynclogwriter::open_file(const std::string& path)
{
    std::lock_guard<std::mutex> lock(file_mutex_);
    // A log that a rotation could not reopen still counts as the open file.
    if (file_ || !path_.empty()) {
        close_file_locked();
        mode_ = mode_off;
        path_.clear();
    }
    if (!open_path_locked(path))
        return false;
    path_ = path;
    mode_ = mode_file;
    return true;
}

std::string asynclogwriter::path()
{
    std::lock_guard<std::mutex> lock(file_mutex_);
    return path_;
}

void asynclogwriter::close_file_locked()
{
    if (!file_)
        return;
    file_->close();
    file_.reset();
}

bool asynclogwriter::open_path_locked(const std::string& path)
{
    auto file = std::make_unique<win32file>();
    if (!file->open(path, access_write, share_read, disposition_open_always))
        return false;
    file->seek(0, seek_from_end);
    file_ = std::move(file);
    return true;
}

void asynclogwriter::start()
{
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (thread_)
        return;
    stop_ = false;
    thread_ = std::make_unique<boost::thread>([this] { run(); });
}

void asynclogwriter::stop()
{
    std::unique_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        stop_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread) {
        thread->join();
        return;
    }
    // No thread: end the same way the thread would.
    flush();
    std::lock_guard<std::mutex> lock(file_mutex_);
    close_file_locked();
    mode_ = mode_off;
    path_.clear();
}

void asynclogwriter::run()
{
    for (;;) {
        // Read before flushing: a flush that starts after stop() was asked takes every line
        // pushed before it, even when stop() came while the previous flush was running.
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(thread_mutex_);
            stopping = stop_;
            // A line queued from here on (into an emptied queue) sets it again.
            line_queued_ = false;
        }
        flush();
        std::unique_lock<std::mutex> lock(thread_mutex_);
        if (stopping) {
            std::lock_guard<std::mutex> file_lock(file_mutex_);
            close_file_locked();
            mode_ = mode_off;
            path_.clear();
            return;
        }
        // Nothing queued: sleep until the first line comes, then give the lines behind it one
        // period to join it, as when the thread was awake.
        wake_.wait(lock, [this] { return stop_ || line_queued_; });
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(period_ms);
        // Woken early by stop(), which wants one last flush, or by a full batch.
        wake_.wait_until(lock, next, [this] { return stop_ || batch_ready_; });
        batch_ready_ = false;
    }
}

void asynclogwriter::flush()
{
    std::lock_guard<std::mutex> flush_lock(flush_mutex_);
    {
        std::lock_guard<queue_lock> lock(queue_mutex_);
        queue_.swap(batch_);
    }
    if (batch_.empty())
        return;

    switch (mode_) {
    case mode_console:
        write_batch_to_console();
        break;
    case mode_file:
        write_batch_to_file();
        break;
    default:
        break;  // off: dropped
    }

    const std::size_t used = batch_.size();
    batch_.clear();
    if (batch_.capacity() > kept_capacity && used < batch_.capacity() / 8) {
        std::string smaller;
        smaller.reserve(initial_capacity);
        batch_.swap(smaller);
    }
}

void asynclogwriter::write_batch_to_console()
{
    std::lock_guard<std::mutex> lock(console_mutex_);
    // Console output is UTF-8 here: the OEM code page conversion is the identity.
    std::string_view rest(batch_);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        console_.write(rest.data(), static_cast<std::streamsize>(end));
        console_ << std::endl;
        rest.remove_prefix(end + 1);
    }
}

void asynclogwriter::write_batch_to_file()
{
    std::lock_guard<std::mutex> lock(file_mutex_);
    // Unlike on Windows, the open log can be deleted or moved away; its lines would then go
    // nowhere, so a new one is started at its path.
    if (file_ && !name_taken(path_))
        close_file_locked();
    if (!file_ && !path_.empty())
        open_path_locked(path_);  // also when a rotation could not reopen it last time
    if (!file_)
        return;
    for (std::size_t at = 0; at < batch_.size(); at += write_piece) {
        // A failed write is not reported; the next piece is still tried.
        std::uint32_t count = static_cast<std::uint32_t>(std::min(write_piece, batch_.size() - at));
        file_->write(batch_.data() + at, &count, nullptr);
    }
    rotate();
}

void asynclogwriter::rotate()
{
    if (mode_ != mode_file || !file_ || path_.empty())
        return;
    const fs::path log_path(path_);
    std::error_code ec;
    const auto size = fs::file_size(log_path, ec);
    if (ec || size <= rotation_size)
        return;

    const fs::path dir = log_path.parent_path();
    auto archive = [&dir](int n) { return dir / archive_name(n); };

    close_file_locked();

    if (name_taken(archive(archive_count))) {
        if (!fs::remove(archive(archive_count), ec))
            console_ << ("ERROR could not delete '" + archive_name(archive_count) + "'\n") << std::flush;
    }
    for (int n = archive_count - 1; n >= 1; --n) {
        if (!name_taken(archive(n)))
            continue;
        if (!rename_to_free_name(archive(n), archive(n + 1)))
            console_ << ("ERROR could not rename '" + archive_name(n) + "' to '" + archive_name(n + 1) + "'\n")
                     << std::flush;
    }
    if (!rename_to_free_name(log_path, archive(1)))
        console_ << ("ERROR could not rename '" + bare_name(log_path) + "' to '" + archive_name(1) + "'\n")
                 << std::flush;

    // Appends when the rename failed, so the old lines are never overwritten.
    open_path_locked(path_);
}
