#pragma once

// The crash hand-over between the client and its crash monitor, shaped after a named mutex,
// a small named shared memory, a watched monitor process and the unhandled-exception filter.
//
// Differences from Windows:
// - The "mutex" is an exclusive flock on the file "KV_ROZUR_CRASH_MUTEX" of the private
//   working area. The monitor blocks on the same lock and wakes when the client unlocks it (a
//   crash) or ends. A flock belongs to the open file, not to a thread, so a crash on any
//   thread can hand over.
// - The "shared memory" is the 16-byte file "KV_ROZUR_CRASH_SHARED_MEMORY" beside it (a tmpfs
//   when XDG_RUNTIME_DIR is set), mapped before any crash so that a signal handler only copies
//   into it.
// - The record's address field holds the address, in the client's memory, of the signal's
//   siginfo_t (never 0 for a crash) instead of an EXCEPTION_POINTERS record.
// - The filters are handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate
//   stack; after the handler the signal's default action runs, so the process ends as it would
//   have without it.
// - A dump written by the client itself is a text file (signal, addresses, thread, process and
//   call stack), not a minidump.
// - Exit codes of a watched process: a normal exit gives its code; a death by signal gives the
//   Windows code of the nearest meaning (SIGTERM 1, SIGABRT 3, SIGKILL 0xC000013A, SIGSEGV
//   0xC0000005), any other signal 128 + its number.
//
// Functions marked "signal-safe" may be called from a crash handler.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

struct crash_record {
    std::uint32_t thread_id = 0;
    std::uint32_t process_id = 0;
    std::uint64_t address = 0;  // 0: no crash
};
constexpr std::size_t crash_record_size = 16;

std::string crash_lock_path();
std::string crash_memory_path();

enum class shared_memory_result { opened, created, failed };

// The client's side: the lock it holds and the mapped record.
class crash_channel {
public:
    crash_channel() = default;
    ~crash_channel();
    crash_channel(const crash_channel&) = delete;
    crash_channel& operator=(const crash_channel&) = delete;

    // Creates the lock file and takes the lock; false when another process holds it or the
    // file cannot be made.
    bool create_lock();
    bool has_lock() const { return lock_fd_ >= 0; }
    // Opens the record file when it exists, else creates it; maps its 16 bytes.
    shared_memory_result open_shared_memory();
    bool mapped() const { return view_ != nullptr; }

    // Signal-safe. False when nothing is mapped.
    bool write_record(const crash_record& record) const;
    // Signal-safe: wakes the monitor.
    void release_lock() const;

private:
    int lock_fd_ = -1;
    void* view_ = nullptr;
};

// The monitor's side: blocks until the client releases the lock or ends, then reads the
// record (false when it cannot be read).
bool wait_for_crash_hand_over();
bool read_crash_record(crash_record& out);

// A program started by absolute path with an argument vector, never through a shell. It is
// not killed when this object goes.
class child_process {
public:
    static std::unique_ptr<child_process> start(const std::string& program,
                                                const std::vector<std::string>& arguments);
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    int process_id() const { return pid_; }
    // A handle that signals the end of the process, -1 when the system gives none (the
    // process can then not be watched).
    int end_handle() const { return end_handle_; }
    // Blocks until the process ends and collects it; false when its end cannot be read.
    bool wait_exit_code(std::uint32_t& code);
    // Asks it to end (SIGTERM).
    void terminate() const;

private:
    child_process(int pid, int end_handle) : pid_(pid), end_handle_(end_handle) {}
    int pid_;
    int end_handle_;
};

// Signal-safe: waits up to `milliseconds` for the end of the process behind `end_handle`;
// true when it ended.
bool wait_for_process_end(int end_handle, int milliseconds);
// Signal-safe.
void sleep_milliseconds(int milliseconds);
std::uint32_t current_thread_id();
std::uint32_t current_process_id();

// Called with the signal number and the address of its siginfo_t.
using crash_handler = void (*)(int signal_number, void* signal_info);
// Installs the handler for the crash signals (replacing an earlier one); after it returns the
// signal's default action ends the process. Also takes the local time's offset for
// dump_path_for_now.
void install_crash_handler(crash_handler handler);

// Signal-safe: `pattern` with "<TIME>" replaced by the local time as "%d-%m-%y_%H-%M-%S";
// false when it does not fit in `size` bytes.
bool dump_path_for_now(const char* pattern, char* out, std::size_t size);
// Signal-safe: creates the file (never over an existing one) and writes the text dump; false
// when the file cannot be created.
bool write_crash_text(const char* path, int signal_number, const void* signal_info);

}  // namespace plat
