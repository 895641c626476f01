// logger::log from 8 threads against a plain reference in the same run: the same 8 threads
// format the same lines and write them with fprintf under one mutex into a file. For each,
// lines per second on the callers' side (until the last call returns) and lines per second on
// disk (until logger::destroy_instance, or fclose for the reference, has returned: every byte
// is then in the files, which is checked), over several repeats: min and median, and the
// ratio logger / reference.
// Usage: logger_bench [lines per thread, default 100000] [repeats, default 5]
// Writes into a temporary folder that it removes afterwards.

#include "bench_stats.h"
#include "bench_support.h"
#include "core/logger.h"
#include "core/program_info.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int thread_count = 8;
const char* const time_format = "%d/%m/%Y %H:%M:%S";

// Bytes in the files of the folder (the log and its archives).
std::uintmax_t bytes_in(const fs::path& dir)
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

struct timing {
    double callers = 0;  // from the start until the last call returned
    double on_disk = 0;  // from the start until every byte is in the files
};

// Runs `write(thread, message)` for every line from 8 threads started together; returns the
// seconds until the last one returned.
double run_callers(int per_thread, const std::function<void(int, const std::string&)>& write)
{
    std::vector<std::vector<std::string>> messages(thread_count);
    for (int t = 0; t < thread_count; ++t)
        for (int i = 0; i < per_thread; ++i)
            messages[t].push_back(message_for(t, i));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < thread_count; ++t)
        workers.emplace_back([&, t] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            for (const std::string& message : messages[t])
                write(t, message);
        });
    while (ready < thread_count)
        std::this_thread::yield();
    const auto start = clock_type::now();
    go = true;
    for (auto& w : workers)
        w.join();
    return bench::seconds_since(start);
}

bool all_on_disk(const fs::path& dir, int per_thread)
{
    const std::uintmax_t found = bytes_in(dir);
    const std::uintmax_t expected = expected_bytes(per_thread);
    if (found != expected)
        std::fprintf(stderr, "error: %ju bytes in %s, %ju expected\n", found, dir.c_str(), expected);
    return found == expected;
}

// With `stop`, the end is logger::destroy_instance (like the reference's fclose: everything
// queued is written and the file closed); without, the writer is left to its own period and
// the end is when the files hold every byte.
timing run_logger(const fs::path& dir, int per_thread, bool stop)
{
    logger::destroy_instance();
    logger* log = logger::instance();
    log->set_log_file((dir / "log.txt").string());
    log->set_level(loglevel::debug);

    timing t;
    const auto start = clock_type::now();
    t.callers = run_callers(per_thread, [log](int, const std::string& message) {
        log->log(message, loglevel::info);
    });
    if (stop) {
        logger::destroy_instance();
    } else {
        const std::uintmax_t expected = expected_bytes(per_thread);
        while (bytes_in(dir) < expected)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    t.on_disk = bench::seconds_since(start);
    logger::destroy_instance();
    if (!all_on_disk(dir, per_thread))
        std::exit(1);
    return t;
}

// The same time text as the logger's, kept per thread for a second.
const std::string& reference_time_text()
{
    thread_local std::time_t second = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        std::tm local{};
        localtime_r(&now, &local);
        char buffer[32];
        text.assign(buffer, std::strftime(buffer, sizeof buffer, time_format, &local));
        second = now;
    }
    return text;
}

timing run_reference(const fs::path& dir, int per_thread)
{
    std::FILE* file = std::fopen((dir / "log.txt").c_str(), "a");
    if (!file) {
        std::perror("fopen");
        std::exit(1);
    }
    std::mutex mutex;
    timing t;
    const auto start = clock_type::now();
    t.callers = run_callers(per_thread, [&](int, const std::string& message) {
        const std::string& time_text = reference_time_text();
        std::lock_guard<std::mutex> lock(mutex);
        std::fprintf(file, "[%s] [%s] %s: %s\n", time_text.c_str(), "INFO", " ", message.c_str());
    });
    std::fclose(file);
    t.on_disk = bench::seconds_since(start);
    if (!all_on_disk(dir, per_thread))
        std::exit(1);
    return t;
}

// Lines below the threshold: what a call costs when nothing is written.
double run_filtered(int per_thread)
{
    logger::destroy_instance();
    logger* log = logger::instance();
    log->set_level(loglevel::warn);
    const double seconds = run_callers(per_thread, [log](int, const std::string& message) {
        log->log(message, loglevel::info);
    });
    logger::destroy_instance();
    return seconds;
}

struct summary {
    double min = 0;
    double median = 0;
};

summary summarise(std::vector<double> seconds)
{
    const auto [min, median] = min_median(std::move(seconds));
    return {min, median};
}

void report(const char* what, const summary& logger_s, const summary& reference_s, double lines)
{
    std::printf("%s\n", what);
    std::printf("  logger     min %.3f s (%.0f lines/s)  median %.3f s (%.0f lines/s)\n", logger_s.min,
                lines / logger_s.min, logger_s.median, lines / logger_s.median);
    std::printf("  reference  min %.3f s (%.0f lines/s)  median %.3f s (%.0f lines/s)\n",
                reference_s.min, lines / reference_s.min, reference_s.median, lines / reference_s.median);
    std::printf("  ratio logger/reference (lines/s): best %.2f, median %.2f\n",
                reference_s.min / logger_s.min, reference_s.median / logger_s.median);
}

}  // namespace

int main(int argc, char** argv)
{
    const int per_thread = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::random_device random;
    const fs::path base = fs::temp_directory_path() / ("kestro-logger-bench-" + std::to_string(random()));

    std::vector<double> logger_callers, logger_disk, logger_period, reference_callers, reference_disk,
        filtered;
    for (int r = 0; r < repeats; ++r) {
        // Interleaved, so that a change of load on the machine touches each alike.
        const fs::path ours = base / ("logger-" + std::to_string(r));
        const fs::path left = base / ("logger-period-" + std::to_string(r));
        const fs::path plain = base / ("reference-" + std::to_string(r));
        for (const fs::path& dir : {ours, left, plain})
            fs::create_directories(dir);
        const timing a = run_logger(ours, per_thread, true);
        const timing b = run_reference(plain, per_thread);
        const timing c = run_logger(left, per_thread, false);
        logger_callers.push_back(a.callers);
        logger_callers.push_back(c.callers);
        logger_disk.push_back(a.on_disk);
        logger_period.push_back(c.on_disk);
        reference_callers.push_back(b.callers);
        reference_disk.push_back(b.on_disk);
        filtered.push_back(run_filtered(per_thread));
        for (const fs::path& dir : {ours, left, plain})
            fs::remove_all(dir);
    }

    const double lines = static_cast<double>(per_thread) * thread_count;
    std::printf("%d threads x %d lines (%.1f MiB), %d repeats; every line checked on disk\n",
                thread_count, per_thread, static_cast<double>(expected_bytes(per_thread)) / (1 << 20),
                repeats);
    report("callers' side (start to last call returned)", summarise(logger_callers),
           summarise(reference_callers), lines);
    report("on disk (start to destroy_instance / fclose returned)", summarise(logger_disk),
           summarise(reference_disk), lines);
    report("on disk, the logger's writer left to its own period (start to every byte in the files)",
           summarise(logger_period), summarise(reference_disk), lines);

    const summary f = summarise(filtered);
    std::printf("lines below the threshold (WARN, INFO lines), callers' side: min %.3f s (%.0f lines/s)"
                "  median %.3f s (%.0f lines/s)\n",
                f.min, lines / f.min, f.median, lines / f.median);

    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
