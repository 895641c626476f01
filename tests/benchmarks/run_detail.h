#pragma once

// What one device did during a run, for comparing a slow run with a fast one: CPU per thread
// (by thread name), CPU over time, and the lines of its log by kind.

#include "bench_support.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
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
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return sample;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14 || i == 15) ticks += std::stod(field);
            if (i == 15) break;
        }
        sample.threads[tid] = {name, ticks / static_cast<double>(sysconf(_SC_CLK_TCK))};
    }
    closedir(dir);
    return sample;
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

}  // namespace bench
