#pragma once

// Timing, and one measured piece of work run in a child process, so that its peak resident
// size is its own (the min and median of repeated runs are in bench_stats.h).

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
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

// User plus system CPU time in a /proc stat file (a process's or a thread's), in seconds (0 when
// it cannot be read).
inline double stat_cpu_seconds(const std::string& stat_path) {
    std::ifstream stat(stat_path);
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

// User plus system CPU time of a running process, in seconds (0 when it cannot be read).
inline double process_cpu_seconds(long pid) { return stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat"); }

// CPU seconds of each live thread of a process, by thread id, with the thread's name.
struct thread_cpu {
    std::string name;
    double seconds = 0;
};

// The scheduler's CPU time of one thread (/proc/<pid>/task/<tid>/schedstat, nanoseconds), in
// seconds.
inline double schedstat_seconds(const std::string& path) {
    std::ifstream schedstat(path);
    double nanoseconds = 0;
    return schedstat >> nanoseconds ? nanoseconds / 1e9 : 0;
}

// With `exact`, each thread's time as the scheduler counts it instead of in 10 ms ticks.
inline std::map<long, thread_cpu> threads_of(long pid, bool exact = false) {
    std::map<long, thread_cpu> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return threads;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        const std::string task = tasks + "/" + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        if (!std::getline(comm, name)) continue;
        threads[tid] = {name, exact ? schedstat_seconds(task + "/schedstat") : stat_cpu_seconds(task + "/stat")};
    }
    closedir(dir);
    return threads;
}

// CPU time of every live thread of a process as the scheduler counts it
// (/proc/<pid>/task/<tid>/schedstat, nanoseconds), in seconds: exact where the user and system
// times of /proc/<pid>/stat come in 10 ms ticks. Threads that ended are not counted.
inline double process_run_seconds(long pid) {
    double total = 0;
    for (const auto& [tid, thread] : threads_of(pid, true)) total += thread.seconds;
    return total;
}

// Resident size of a running process, in MiB (its peak so far with `key` "VmHWM:").
inline double process_rss_mib(long pid, const char* key = "VmRSS:") {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t length = std::char_traits<char>::length(key);
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(length)) / 1024.0;
    return 0;
}

// The process and every process below it: a program that runs a monitor beside its worker
// (`syncthing serve` does) is measured whole, not by the monitor alone.
inline std::vector<long> process_tree(long pid) {
    std::vector<std::pair<long, long>> parent_of;  // (pid, parent pid)
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long id = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0') continue;
            std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(line.substr(close + 2));
            std::string state;
            long parent = 0;
            if (fields >> state >> parent) parent_of.emplace_back(id, parent);
        }
        closedir(proc);
    }
    std::vector<long> tree{pid};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [id, parent] : parent_of)
            if (parent == tree[i]) tree.push_back(id);
    return tree;
}

// CPU seconds and resident MiB of a process with every process below it.
inline double tree_cpu_seconds(long pid) {
    double total = 0;
    for (const long id : process_tree(pid)) total += process_cpu_seconds(id);
    return total;
}

inline double tree_run_seconds(long pid) {
    double total = 0;
    for (const long id : process_tree(pid)) total += process_run_seconds(id);
    return total;
}

inline double tree_rss_mib(long pid) {
    double total = 0;
    for (const long id : process_tree(pid)) total += process_rss_mib(id);
    return total;
}

// Points every outside host the programs started from now on could reach (update checks,
// reports, discovery) at a loopback port where nothing listens, through the proxy variables
// that libcurl, Qt and Go honour; loopback itself is left direct. Nothing then waits on the
// network or gets an answer that makes more work on one side only.
inline void point_outside_hosts_at_closed_port() {
    // Kept bound and never listening for the life of the benchmark: connections to it are
    // refused, and no other program can take the port meanwhile.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 9;  // discard: closed on any machine without inetd
    if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    const std::string closed = "http://127.0.0.1:" + std::to_string(port);
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        setenv(name, closed.c_str(), 1);
    for (const char* name : {"no_proxy", "NO_PROXY"}) setenv(name, "127.0.0.1,localhost,::1", 1);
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
