// Throughput of logger::log from 8 threads: lines per second on the callers' side, per-call
// latency, and how long the writer thread then needs to get every line into the file.
// Usage: logger_bench [lines per thread, default 100000]
// Writes into a temporary folder that it removes afterwards.

#include "core/asynclogwriter.h"
#include "core/logger.h"
#include "core/program_info.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int thread_count = 8;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Bytes in the log file and its archives.
std::uintmax_t logged_bytes(const fs::path& dir)
{
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const auto size = entry.file_size(ec);
        if (!ec)
            total += size;
    }
    return total;
}

struct run_result {
    double caller_seconds = 0;
    double p50_ns = 0;
    double p99_ns = 0;
    double max_ns = 0;
    double drain_seconds = 0;  // from the last caller's return until every byte is in the files
    double stop_seconds = 0;   // destroy_instance after that
};

std::string message_for(int thread, int i)
{
    return "[BNC] thread " + std::to_string(thread) + " ligne " + std::to_string(i)
           + " : transfert du fichier /home/utilisateur/Documents/rapport.odt";
}

// A line is "[" + 19 time characters + "] [INFO]  : " + message + "\n".
std::uintmax_t expected_bytes(int per_thread)
{
    std::uintmax_t total = 0;
    for (int t = 0; t < thread_count; ++t)
        for (int i = 0; i < per_thread; ++i)
            total += 1 + 19 + 12 + message_for(t, i).size() + 1;
    return total;
}

run_result run(const fs::path& dir, int per_thread, bool written)
{
    logger::destroy_instance();
    logger* log = logger::instance();
    log->set_log_file((dir / "log.txt").string());
    log->set_level(written ? loglevel::debug : loglevel::warn);

    std::vector<std::vector<std::uint32_t>> latencies(thread_count);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < thread_count; ++t) {
        workers.emplace_back([&, t] {
            std::vector<std::string> messages;
            messages.reserve(per_thread);
            for (int i = 0; i < per_thread; ++i)
                messages.push_back(message_for(t, i));
            auto& lat = latencies[t];
            lat.reserve(per_thread);
            ++ready;
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < per_thread; ++i) {
                const auto before = clock_type::now();
                log->log(messages[i], loglevel::info);
                lat.push_back(static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - before).count()));
            }
        });
    }
    while (ready < thread_count)
        std::this_thread::yield();

    run_result result;
    const auto start = clock_type::now();
    go = true;
    for (auto& w : workers)
        w.join();
    result.caller_seconds = seconds_since(start);

    const auto callers_done = clock_type::now();
    if (written) {
        const auto expected = expected_bytes(per_thread);
        while (logged_bytes(dir) < expected && seconds_since(callers_done) < 120)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        result.drain_seconds = seconds_since(callers_done);
        if (logged_bytes(dir) != expected)
            std::fprintf(stderr, "warning: %ju bytes logged, %ju expected\n",
                         static_cast<std::uintmax_t>(logged_bytes(dir)), static_cast<std::uintmax_t>(expected));
    }
    const auto stop_start = clock_type::now();
    logger::destroy_instance();
    result.stop_seconds = seconds_since(stop_start);

    std::vector<std::uint32_t> all;
    for (const auto& lat : latencies)
        all.insert(all.end(), lat.begin(), lat.end());
    std::sort(all.begin(), all.end());
    result.p50_ns = all[all.size() / 2];
    result.p99_ns = all[all.size() * 99 / 100];
    result.max_ns = all.back();
    return result;
}

void report(const char* title, int per_thread, const run_result& r, bool written)
{
    const double lines = static_cast<double>(per_thread) * thread_count;
    std::printf("%s\n", title);
    std::printf("  callers: %d threads x %d lines in %.3f s = %.0f lines/s (per call p50 %.0f ns, p99 %.0f ns, max %.0f us)\n",
                thread_count, per_thread, r.caller_seconds, lines / r.caller_seconds, r.p50_ns, r.p99_ns,
                r.max_ns / 1000.0);
    if (written)
        std::printf("  writer: all lines in the files %.3f s after the last call returned; "
                    "%.0f lines/s from the first call to the last byte\n",
                    r.drain_seconds, lines / (r.caller_seconds + r.drain_seconds));
    std::printf("  destroy_instance: %.3f s\n", r.stop_seconds);
}

// The part of each call spent in the current-time formatter, from the same 8 threads.
double formatter_calls_per_second(int per_thread)
{
    std::vector<std::thread> workers;
    const auto start = clock_type::now();
    for (int t = 0; t < thread_count; ++t)
        workers.emplace_back([per_thread] {
            std::size_t sink = 0;
            for (int i = 0; i < per_thread; ++i)
                sink += format_current_time("%d/%m/%Y %H:%M:%S").size();
            if (sink == 0)
                std::abort();
        });
    for (auto& w : workers)
        w.join();
    return static_cast<double>(per_thread) * thread_count / seconds_since(start);
}

}  // namespace

int main(int argc, char** argv)
{
    const int per_thread = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    std::random_device random;
    const fs::path base = fs::temp_directory_path() / ("kestro-logger-bench-" + std::to_string(random()));
    fs::create_directories(base / "written");
    fs::create_directories(base / "filtered");

    const auto written = run(base / "written", per_thread, true);
    const auto filtered = run(base / "filtered", per_thread, false);
    const double formatter_rate = formatter_calls_per_second(per_thread);

    const double total_mb = static_cast<double>(expected_bytes(per_thread)) / (1024.0 * 1024.0);
    std::printf("logger::log, %.1f MiB of lines (rotation above %ju bytes)\n", total_mb,
                static_cast<std::uintmax_t>(asynclogwriter::rotation_size));
    report("lines written (threshold DEBUG, INFO lines)", per_thread, written, true);
    report("lines filtered (threshold WARN, INFO lines)", per_thread, filtered, false);

    std::printf("current-time formatter alone: %.0f calls/s from %d threads\n", formatter_rate, thread_count);

    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
