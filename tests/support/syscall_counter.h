#pragma once

// Counts the system calls one thread of the process makes, as the kernel sees them (its
// raw_syscalls:sys_enter tracepoint through perf_event_open), restricted to a set of calls. It
// needs the tracing file system and the right to trace; available() says whether it runs.

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestro_test {

// The calls that name a path to the system: opens, status looks, link reads, attribute reads.
inline std::vector<long> path_naming_calls() {
    return {
#ifdef SYS_open
        SYS_open,
#endif
#ifdef SYS_stat
        SYS_stat,
#endif
#ifdef SYS_lstat
        SYS_lstat,
#endif
#ifdef SYS_access
        SYS_access,
#endif
#ifdef SYS_readlink
        SYS_readlink,
#endif
#ifdef SYS_newfstatat
        SYS_newfstatat,
#endif
        SYS_openat,  SYS_statx,     SYS_readlinkat, SYS_faccessat, SYS_getxattr,
        SYS_lgetxattr, SYS_statfs,
    };
}

// The thread ids of the process's threads of that name (the kernel keeps 15 characters).
inline std::vector<pid_t> threads_named(const std::string& name) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name.substr(0, 15)) found.push_back(static_cast<pid_t>(std::stol(entry.path().filename())));
    }
    return found;
}

class syscall_counter {
public:
    syscall_counter(pid_t thread, const std::vector<long>& calls) {
        const long id = tracepoint_id();
        if (id < 0) return;
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof attr;
        attr.config = static_cast<std::uint64_t>(id);
        attr.disabled = 1;
        fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, thread, -1, -1, 0));
        if (fd_ < 0) return;
        std::string filter;
        for (long call : calls) filter += (filter.empty() ? "" : " || ") + std::string("id == ") + std::to_string(call);
        if (::ioctl(fd_, PERF_EVENT_IOC_SET_FILTER, filter.c_str()) != 0 ||
            ::ioctl(fd_, PERF_EVENT_IOC_RESET, 0) != 0 || ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~syscall_counter() {
        if (fd_ >= 0) ::close(fd_);
    }
    syscall_counter(const syscall_counter&) = delete;
    syscall_counter& operator=(const syscall_counter&) = delete;

    bool available() const { return fd_ >= 0; }
    // The calls counted since the counter was made; -1 when it does not run.
    long long count() const {
        std::uint64_t value = 0;
        if (fd_ < 0 || ::read(fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return -1;
        return static_cast<long long>(value);
    }

private:
    static long tracepoint_id() {
        for (const char* base : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
            std::ifstream file(std::string(base) + "/events/raw_syscalls/sys_enter/id");
            long id = -1;
            if (file >> id) return id;
        }
        return -1;
    }

    int fd_ = -1;
};

}  // namespace kestro_test
