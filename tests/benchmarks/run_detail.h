#pragma once

// What one device did during a run, for comparing a slow run with a fast one: CPU per thread
// (by thread name), CPU over time, and the lines of its log by kind.

#include "bench_support.h"

#include "core/digests.h"

#include <dirent.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// CPU seconds of each live thread of a process, by thread id, with the thread's name.
struct thread_sample {
    std::map<long, std::pair<std::string, double>> threads;
    double process = 0;
};

inline thread_sample sample_threads(long pid) {
    thread_sample sample;
    sample.process = process_cpu_seconds(pid);
    for (const auto& [tid, thread] : threads_of(pid)) sample.threads[tid] = {thread.name, thread.seconds};
    return sample;
}

// Where each thread of a process is at one moment: its name, its state letter (R running, S
// sleeping, D waiting on the disk) and the kernel function it sleeps in.
inline std::vector<std::string> thread_places(long pid) {
    std::vector<std::string> places;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return places;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string task = tasks + "/" + entry->d_name;
        std::ifstream stat(task + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
        std::ifstream wchan(task + "/wchan");
        std::string where;
        std::getline(wchan, where);
        places.push_back(line.substr(open + 1, close - open - 1) + " " + line[close + 2] + " " +
                         (where.empty() || where == "0" ? "-" : where));
    }
    closedir(dir);
    return places;
}

// CPU seconds spent between two samples, summed by thread name; threads that ended meanwhile
// are under "(ended threads)".
inline std::map<std::string, double> cpu_by_thread_name(const thread_sample& before, const thread_sample& after) {
    std::map<std::string, double> by_name;
    double live = 0;
    for (const auto& [tid, named] : after.threads) {
        const auto old = before.threads.find(tid);
        const double spent = named.second - (old == before.threads.end() ? 0 : old->second.second);
        by_name[named.first] += spent;
        live += spent;
    }
    const double ended = after.process - before.process - live;
    if (ended > 0.005) by_name["(ended threads)"] += ended;
    return by_name;
}

inline void print_cpu_by_thread(const char* device, const std::map<std::string, double>& by_name, int files) {
    std::vector<std::pair<double, std::string>> sorted;
    double total = 0;
    for (const auto& [name, seconds] : by_name) {
        sorted.emplace_back(seconds, name);
        total += seconds;
    }
    std::sort(sorted.rbegin(), sorted.rend());
    std::printf("    %s threads (%.2f ms per file):", device, 1000.0 * total / files);
    for (const auto& [seconds, name] : sorted)
        if (seconds >= 0.01) std::printf("  %s %.2f", name.c_str(), 1000.0 * seconds / files);
    std::printf("\n");
}

// The part of a log file written after `from` bytes (all of it when the file is now shorter:
// it was rotated), with the byte count it had.
inline std::string log_since(const std::string& path, std::streamoff from) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return {};
    in.seekg(size >= from ? from : 0);
    std::string text(static_cast<std::size_t>(size >= from ? size - from : size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

inline std::streamoff file_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// Log lines counted by kind: the time stamp left out, numbers, quoted texts and paths made one
// placeholder each, cut at 90 characters.
inline std::map<std::string, int> log_kinds(const std::string& text) {
    static const std::regex stamp(R"(^\[?[0-9:.\- T/]+\]?\s*)");
    static const std::regex quoted(R"(("[^"]*"|'[^']*'))");
    static const std::regex path(R"((/[^ ,;:)\]]*))");
    static const std::regex number(R"([0-9a-fA-F]*[0-9][0-9a-fA-F]*)");
    std::map<std::string, int> kinds;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = std::regex_replace(line, stamp, "");
        line = std::regex_replace(line, quoted, "\"_\"");
        line = std::regex_replace(line, path, "/_");
        line = std::regex_replace(line, number, "#");
        if (line.size() > 90) line.resize(90);
        ++kinds[line];
    }
    return kinds;
}

inline void print_log_kinds(const char* device, const std::map<std::string, int>& kinds, int files, int most) {
    std::vector<std::pair<int, std::string>> sorted;
    int total = 0;
    for (const auto& [kind, count] : kinds) {
        sorted.emplace_back(count, kind);
        total += count;
    }
    std::sort(sorted.rbegin(), sorted.rend());
    std::printf("    %s log: %d lines (%.2f per file)\n", device, total, static_cast<double>(total) / files);
    for (int i = 0; i < most && i < static_cast<int>(sorted.size()); ++i)
        std::printf("      %7d  %s\n", sorted[static_cast<std::size_t>(i)].first,
                    sorted[static_cast<std::size_t>(i)].second.c_str());
}

// The CPU milliseconds this thread takes for a fixed piece of work (MD5 of 2 MiB, then a walk
// through 16 MiB that misses the caches): the same work every time, so a run whose figures are
// higher while these are too ran on a slower machine, not on more work.
inline double reference_work_ms() {
    static std::vector<std::uint32_t> buffer = [] {
        std::vector<std::uint32_t> values(4 * 1024 * 1024);
        std::mt19937 engine(7);
        for (auto& value : values) value = engine() % values.size();
        return values;
    }();
    timespec before{}, after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    volatile std::size_t sink = md5_hex(buffer.data(), 2 * 1024 * 1024).size();
    std::uint32_t at = 0;
    for (int i = 0; i < 200000; ++i) at = buffer[at];
    sink = sink + at;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    return 1000.0 * static_cast<double>(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e6;
}

// The time the cores this process may run on spent busy, idle and stolen by the host (a virtual
// machine's cores share the host's), in seconds, from /proc/stat.
struct core_times {
    double busy = 0, idle = 0, steal = 0;
};

inline core_times sample_own_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
    core_times times;
    std::ifstream stat("/proc/stat");
    std::string line;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (std::getline(stat, line)) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') continue;
        std::istringstream fields(line.substr(3));
        int core = 0;
        double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        fields >> core >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
        if (core < 0 || core >= CPU_SETSIZE || !CPU_ISSET(core, &allowed)) continue;
        times.busy += (user + nice + system + irq + softirq) / tick;
        times.idle += (idle + iowait) / tick;
        times.steal += steal / tick;
    }
    return times;
}

inline void print_core_times(const core_times& before, const core_times& after) {
    const double busy = after.busy - before.busy, idle = after.idle - before.idle, steal = after.steal - before.steal;
    const double all = std::max(busy + idle + steal, 1e-9);
    std::printf("    own cores: busy %.1f %%, idle %.1f %%, stolen by the host %.1f %%\n", 100.0 * busy / all,
                100.0 * idle / all, 100.0 * steal / all);
}

}  // namespace bench
