#pragma once

// Timing, and one measured piece of work run in a child process, so that its peak resident
// size is its own (the min and median of repeated runs are in bench_stats.h).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// `size` pseudo-random bytes from the seed, written 1 MiB at a time; false when it cannot be.
inline bool write_random_file(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 engine(seed);
    std::vector<std::uint64_t> chunk(MiB / sizeof(std::uint64_t));
    for (std::uint64_t written = 0; written < size; written += MiB) {
        for (auto& word : chunk) word = engine();
        out.write(reinterpret_cast<const char*>(chunk.data()),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(MiB, size - written)));
    }
    return static_cast<bool>(out);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User plus system CPU time of a running process, in seconds (0 when it cannot be read).
inline double process_cpu_seconds(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
        if (i == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident size of a running process, in MiB.
inline double process_rss_mib(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string load_averages() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct child_sample {
    double seconds = 0;
    long peak_kib = 0;
    long count = 0;  // what the work counted; -1 when it failed
};

// Runs work() (returning its count, -1 on failure) in a child process; the time, the child's
// peak resident size and the count come back through a pipe.
template <typename Work>
child_sample in_child(Work work) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        const auto start = std::chrono::steady_clock::now();
        child_sample s;
        s.count = work();
        s.seconds = seconds_since(start);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        s.peak_kib = usage.ru_maxrss;
        if (write(pipe_ends[1], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) _exit(1);
        _exit(0);
    }
    close(pipe_ends[1]);
    child_sample s;
    if (read(pipe_ends[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) std::abort();
    close(pipe_ends[0]);
    waitpid(child, nullptr, 0);
    return s;
}

}  // namespace bench
