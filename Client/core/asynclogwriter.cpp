#include "core/asynclogwriter.h"

#include "core/win32file.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// win32file codes: write access, read sharing, open always.
constexpr int access_write = 1;
constexpr int share_read = 0;
constexpr int disposition_open_always = 1;
constexpr int seek_from_end = 2;

// Lines are handed to the file in chunks of about this size.
constexpr std::size_t write_chunk = 256 * 1024;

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
    if (name_taken(to))
        return false;
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

}  // namespace

asynclogwriter::asynclogwriter() : console_(std::cout) {}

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
    if (mode_ == mode_off)
        return;
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(line);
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
        }
        flush();
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(period_ms);
        std::unique_lock<std::mutex> lock(thread_mutex_);
        if (stopping) {
            std::lock_guard<std::mutex> file_lock(file_mutex_);
            close_file_locked();
            mode_ = mode_off;
            path_.clear();
            return;
        }
        // Woken early only by stop(), which wants one last flush.
        wake_.wait_until(lock, next, [this] { return stop_; });
    }
}

void asynclogwriter::flush()
{
    std::list<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        lines.swap(queue_);
    }
    if (lines.empty())
        return;

    switch (mode_) {
    case mode_console: {
        std::lock_guard<std::mutex> lock(console_mutex_);
        // Console output is UTF-8 here: the OEM code page conversion is the identity.
        for (const auto& line : lines)
            console_ << line << std::endl;
        break;
    }
    case mode_file: {
        std::lock_guard<std::mutex> lock(file_mutex_);
        // Unlike on Windows, the open log can be deleted or moved away; its lines would then
        // go nowhere, so a new one is started at its path.
        if (file_ && !name_taken(path_))
            close_file_locked();
        if (!file_ && !path_.empty())
            open_path_locked(path_);  // also when a rotation could not reopen it last time
        if (!file_)
            break;
        std::string chunk;
        chunk.reserve(write_chunk + 1024);
        auto write_chunk_out = [this, &chunk] {
            // A failed write is not reported; the next chunk is still tried.
            std::uint32_t count = static_cast<std::uint32_t>(chunk.size());
            file_->write(chunk.data(), &count, nullptr);
            chunk.clear();
        };
        for (const auto& line : lines) {
            chunk += line;
            chunk += '\n';
            if (chunk.size() >= write_chunk)
                write_chunk_out();
        }
        if (!chunk.empty())
            write_chunk_out();
        rotate();
        break;
    }
    default:
        break;  // off: dropped
    }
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
