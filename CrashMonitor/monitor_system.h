#pragma once

// What the crash monitor needs of the system: processes, the client's crash mutex and shared
// memory, and the dump writer. One implementation per system; tests use their own.

#include "core/crash_record.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crash_monitor {

struct process_entry {
    std::uint32_t id = 0;
    std::wstring executable;  // file name, without folder
};

class watched_process {
public:
    virtual ~watched_process() = default;
    // 259 while it runs; false when the code cannot be read.
    virtual bool exit_code(std::uint32_t& code) = 0;
    // True where an ended process's code is never readable by a process that is not its parent:
    // then an unread code is the usual end, not a fault.
    virtual bool code_lost_once_ended() const { return false; }
};

enum class wait_outcome { released, abandoned, failed };

class monitor_system {
public:
    virtual ~monitor_system() = default;
    // The running processes in the system's order; false when they cannot be listed.
    virtual bool snapshot_processes(std::vector<process_entry>& processes) = 0;
    // Full access; null when the process cannot be opened.
    virtual std::unique_ptr<watched_process> open_process(std::uint32_t id) = 0;
    virtual bool open_crash_mutex() = 0;
    virtual bool open_shared_memory() = 0;
    // Blocks until the client releases or abandons the mutex; `raw` gets the system's result.
    virtual wait_outcome wait_for_crash_mutex(long long& raw) = 0;
    // The first 16 bytes of the shared memory; false when they cannot be mapped.
    virtual bool read_crash_record(helpers::crash_record_bytes& bytes) = 0;
    // Writes the dump of the crashed process (logging through the dump steps).
    virtual void write_dump(const helpers::CrashRecord& record, watched_process& process,
                            const std::string& pattern) = 0;
};

}  // namespace crash_monitor
