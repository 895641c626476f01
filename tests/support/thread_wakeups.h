#pragma once

// How often the process's other threads were switched in, read from /proc: a thread that sleeps
// until it has work adds nothing while nothing happens, one that polls adds a switch per poll.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/sanitizer_build.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace kestro_test {

// ThreadSanitizer's runtime keeps a thread of its own that wakes several times a second.
constexpr bool runtime_thread_wakes = thread_sanitizer_build;

// Context switches (voluntary and not) of every thread of the process but the caller's.
inline long other_threads_switches() {
    const std::string self = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    long total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (entry.path().filename() == self) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
                const std::string prefix(key);
                if (line.compare(0, prefix.size(), prefix) == 0) total += std::stol(line.substr(prefix.size()));
            }
        }
    }
    return total;
}

// How often the calling thread gave the processor up: one that blocks in its event loop over a
// window adds one per wake-up of that loop.
inline long this_thread_sleeps() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

}  // namespace kestro_test
