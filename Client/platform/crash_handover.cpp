/*
 * Hands a crash from the client to a waiting monitor process through a file lock and a small
 * mapped file, and also starts and watches processes and writes a text dump. The client takes the
 * lock, maps the record and installs its handler before anything goes wrong, because those steps
 * do not belong in a signal handler. In a crash the record must be written before the lock is
 * released: the monitor's wait returns at the release and it reads the record next. Numbers, dates
 * and text are formatted by hand here so that the handler needs no allocation or locale.
 */
#include "platform/crash_handover.h"

#include "platform/private_folder.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

extern char** environ;

namespace plat {
namespace {

const int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::string working_file(const char* name) {
    std::string refusal;
    return private_working_area(refusal) + "/" + name;
}

// Offset of the local time from UTC, taken outside any signal (localtime_r is not signal-safe).
std::atomic<long> g_utc_offset_seconds{0};
// Atomic so that a signal handler can read it without g_install_mutex, which the interrupted
// thread might be holding.
std::atomic<crash_handler> g_handler{nullptr};
std::mutex g_install_mutex;

void on_crash_signal(int signal_number, siginfo_t* info, void*) {
    if (const crash_handler handler = g_handler.load()) handler(signal_number, info);
    // The default action ends the process once the handler returns; a signal raised by the
    // code (abort) is raised again so that it is not lost.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    // A positive si_code is a fault found by the kernel: returning runs the faulting instruction
    // again, now under the default action. A sent signal (code 0 or below) would not come back by
    // itself. The raised one stays blocked until this handler returns, as SA_NODEFER is not set.
    if (info->si_code <= 0) raise(signal_number);
}

// Digits of `value` into `out` (at least `width` of them, zero-padded); returns the end.
char* put_number(char* out, char* end, unsigned long long value, int base, int width) {
    // Digits are produced lowest first and copied out in reverse: 7 with width 2 is stored as '7',
    // '0' and written as "07". 32 places hold every 64-bit value in base 10 (20 digits) or 16 (16
    // digits).
    char digits[32];
    int count = 0;
    do {
        const unsigned digit = static_cast<unsigned>(value % static_cast<unsigned>(base));
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= static_cast<unsigned>(base);
    } while (value != 0 && count < 32);
    while (count < width && count < 32) digits[count++] = '0';
    while (count > 0 && out < end) *out++ = digits[--count];
    return out;
}

// Writes no terminating zero; a caller that needs one keeps a byte free beyond `end`.
char* put_text(char* out, char* end, const char* text) {
    while (*text && out < end) *out++ = *text++;
    return out;
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civil_from_days(long long days, int& year, unsigned& month, unsigned& day) {
    // Counts from 1 March of year 0 instead, so that a leap day falls at the end of its year. Day
    // 0 (1970-01-01) becomes 719468.
    days += 719468;
    // An era is 400 years, 146097 days. Division rounds towards zero, so negative counts are
    // shifted first to round down. 719468 gives era 4 and day 135080 within it.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365: (135080 - 92 + 3 - 0) / 365 = 369, which
    // leaves day_of_year 306.
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March = 0, and each run of five from there has 153 days. Day 306 gives
    // month 10, which is January, and day 1. January and February belong to the next calendar
    // year: 369 + 1600 + 1 = 1970.
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = static_cast<int>(static_cast<long long>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0));
}

std::uint32_t windows_code_of_signal(int signal_number) {
    switch (signal_number) {
    case SIGTERM: return 1;
    case SIGABRT: return 3;
    case SIGKILL: return 0xC000013Au;
    case SIGSEGV: return 0xC0000005u;
    default: return 128u + static_cast<std::uint32_t>(signal_number);
    }
}

}  // namespace

// Client and monitor each work out these paths for themselves, so they meet only when both get the
// same private working area.
std::string crash_lock_path() { return working_file("KV_ROZUR_CRASH_MUTEX"); }
std::string crash_memory_path() { return working_file("KV_ROZUR_CRASH_SHARED_MEMORY"); }

// --- crash_channel ---

crash_channel::~crash_channel() {
    if (view_) munmap(view_, crash_record_size);
    if (lock_fd_ >= 0) close(lock_fd_);
}

bool crash_channel::create_lock() {
    if (lock_fd_ >= 0) return true;
    const int fd = open(crash_lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // LOCK_NB makes a second holder fail at once instead of waiting. The descriptor is stored only
    // once locked, and it stays open because closing it would give up the lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    lock_fd_ = fd;
    return true;
}

shared_memory_result crash_channel::open_shared_memory() {
    if (view_) return shared_memory_result::opened;
    const std::string path = crash_memory_path();
    // The result tells whether the file was there before. O_EXCL on the second try keeps `created`
    // true to its word: if another process makes the file in between, the call fails.
    shared_memory_result result = shared_memory_result::opened;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        result = shared_memory_result::created;
    }
    if (fd < 0) return shared_memory_result::failed;
    // A fresh record says "no crash"; an older one may still hold the last crash.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, crash_record_size) != 0) {
        close(fd);
        return shared_memory_result::failed;
    }
    // The file already has its full length of zero bytes here; touching a mapped page that lies
    // wholly past the end of a file raises SIGBUS. The mapping outlives the descriptor closed
    // below.
    void* view = mmap(nullptr, crash_record_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) return shared_memory_result::failed;
    view_ = view;
    return result;
}

bool crash_channel::write_record(const crash_record& record) const {
    if (!view_) return false;
    // Little-endian, no padding, whatever the host's layout.
    unsigned char bytes[crash_record_size];
    // The lowest byte goes first: thread id 0x1234 is stored as 34 12 00 00. read_crash_record
    // rebuilds the fields with the same shifts, so the two must change together.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(record.thread_id >> (8 * i));
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<unsigned char>(record.process_id >> (8 * i));
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<unsigned char>(record.address >> (8 * i));
    std::memcpy(view_, bytes, sizeof bytes);
    msync(view_, crash_record_size, MS_SYNC);
    return true;
}

void crash_channel::release_lock() const {
    if (lock_fd_ >= 0) flock(lock_fd_, LOCK_UN);
}

// The client must hold the lock before this is called; on a free lock it returns true at once, as
// if a hand-over had happened.
bool wait_for_crash_hand_over() {
    const int fd = open(crash_lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    int status;
    do {
        status = flock(fd, LOCK_EX);
    } while (status != 0 && errno == EINTR);
    // Closing gives the lock straight back, so that the next client can take it.
    close(fd);
    return status == 0;
}

bool read_crash_record(crash_record& out) {
    const int fd = open(crash_memory_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    unsigned char bytes[crash_record_size];
    const ssize_t got = pread(fd, bytes, sizeof bytes, 0);
    close(fd);
    // A file shorter than the record counts as unreadable and leaves `out` untouched. True says
    // only that a record was read; its address tells whether there was a crash.
    if (got != static_cast<ssize_t>(sizeof bytes)) return false;
    out = crash_record{};
    for (int i = 0; i < 4; ++i) out.thread_id |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    for (int i = 0; i < 4; ++i) out.process_id |= static_cast<std::uint32_t>(bytes[4 + i]) << (8 * i);
    for (int i = 0; i < 8; ++i) out.address |= static_cast<std::uint64_t>(bytes[8 + i]) << (8 * i);
    return true;
}

// --- child_process ---

std::unique_ptr<child_process> child_process::start(const std::string& program,
                                                    const std::vector<std::string>& arguments) {
    if (program.empty() || program.front() != '/') return nullptr;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers are taken only after `words` is complete, since growing the vector could move
    // the strings and leave them dangling.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return nullptr;
    // Without a handle the child still runs and can be collected by wait_exit_code; only
    // wait_for_process_end cannot watch it.
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return std::unique_ptr<child_process>(new child_process(pid, handle < 0 ? -1 : handle));
}

child_process::~child_process() {
    if (end_handle_ >= 0) close(end_handle_);
}

// Succeeds once: WEXITED collects the child, and its pid may then be given to another process, so
// terminate must not be called afterwards.
bool child_process::wait_exit_code(std::uint32_t& code) {
    siginfo_t info{};
    int status;
    do {
        status = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
    } while (status != 0 && errno == EINTR);
    if (status != 0) return false;
    // si_status is the exit code after a normal exit, but the signal's number after a death by
    // signal.
    if (info.si_code == CLD_EXITED)
        code = static_cast<std::uint32_t>(info.si_status);
    else
        code = windows_code_of_signal(info.si_status);
    return true;
}

void child_process::terminate() const { kill(pid_, SIGTERM); }

bool wait_for_process_end(int end_handle, int milliseconds) {
    // poll skips negative descriptors and would sleep for the whole time-out.
    if (end_handle < 0) return false;
    pollfd watch{end_handle, POLLIN, 0};
    // The handle becomes readable when the process ends, which does not collect it. False also
    // covers an interrupted or failed poll, so it does not prove that the process still runs. A
    // negative time waits without limit.
    return poll(&watch, 1, milliseconds) > 0;
}

void sleep_milliseconds(int milliseconds) {
    // 1500 becomes 1 s and 500000000 ns. An interrupted nanosleep stores the rest in `left`, so
    // the loop goes on from there instead of starting over.
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }
std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

void install_crash_handler(crash_handler handler) {
    std::lock_guard<std::mutex> lock(g_install_mutex);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Taken once per installation: a later change to or from summer time shows in dump names only
    // after another call.
    if (localtime_r(&now, &local)) g_utc_offset_seconds = local.tm_gmtoff;
    // The first call of backtrace loads its unwinder; do it now rather than in a crash.
    void* frames[2];
    backtrace(frames, 2);

    static bool stack_ready = false;
    if (!stack_ready) {
        // The handler needs a stack of its own to run at all when the fault is an exhausted stack.
        // It is static because the kernel keeps using it after this function returns. sigaltstack
        // applies to the calling thread.
        static std::vector<char> stack(static_cast<std::size_t>(SIGSTKSZ) * 4 + 65536);
        stack_t alternate{};
        alternate.ss_sp = stack.data();
        alternate.ss_size = stack.size();
        stack_ready = sigaltstack(&alternate, nullptr) == 0;
    }
    // Stored before the signals are hooked, so that the first one caught already finds it.
    g_handler = handler;
    struct sigaction action {};
    action.sa_sigaction = on_crash_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal_number : crash_signals) sigaction(signal_number, &action, nullptr);
}

bool dump_path_for_now(const char* pattern, char* out, std::size_t size) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + g_utc_offset_seconds.load();
    long long days = local / 86400;
    long long seconds = local % 86400;
    // Before 1970 the remainder is negative: -1 becomes day -1, second 86399.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    int year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);

    // The finished stamp has 17 characters, such as "05-03-24_14-07-09"; one byte is kept back for
    // the terminating zero.
    char stamp[32];
    char* s = stamp;
    char* const s_end = stamp + sizeof stamp - 1;
    s = put_number(s, s_end, day, 10, 2);
    s = put_text(s, s_end, "-");
    s = put_number(s, s_end, month, 10, 2);
    s = put_text(s, s_end, "-");
    s = put_number(s, s_end, static_cast<unsigned long long>(year % 100), 10, 2);
    s = put_text(s, s_end, "_");
    s = put_number(s, s_end, static_cast<unsigned long long>(seconds / 3600), 10, 2);
    s = put_text(s, s_end, "-");
    s = put_number(s, s_end, static_cast<unsigned long long>(seconds / 60 % 60), 10, 2);
    s = put_text(s, s_end, "-");
    s = put_number(s, s_end, static_cast<unsigned long long>(seconds % 60), 10, 2);
    *s = '\0';

    // Only the first "<TIME>" is replaced. Without one, marker is null, p never equals it and the
    // pattern is copied as it stands.
    const char* marker = std::strstr(pattern, "<TIME>");
    if (size == 0) return false;
    char* o = out;
    char* const o_end = out + size - 1;
    const char* p = pattern;
    while (*p && o < o_end) {
        if (p == marker) {
            o = put_text(o, o_end, stamp);
            p += 6;
        } else {
            *o++ = *p++;
        }
    }
    *o = '\0';
    return *p == '\0';
}

bool write_crash_text(const char* path, int signal_number, const void* signal_info) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const auto* info = static_cast<const siginfo_t*>(signal_info);
    char line[256];
    // The whole buffer may be used, as the text is written by length and needs no terminating
    // zero.
    char* const end = line + sizeof line;
    char* o = line;
    o = put_text(o, end, "signal=");
    o = put_number(o, end, static_cast<unsigned long long>(signal_number), 10, 1);
    o = put_text(o, end, "\naddress=0x");
    o = put_number(o, end, info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0, 16, 1);
    o = put_text(o, end, "\nthread=");
    o = put_number(o, end, current_thread_id(), 10, 1);
    o = put_text(o, end, "\nprocess=");
    o = put_number(o, end, current_process_id(), 10, 1);
    o = put_text(o, end, "\nstack:\n");
    ssize_t ignored = write(fd, line, static_cast<std::size_t>(o - line));
    void* frames[64];
    // At most the 64 innermost calls. backtrace_symbols_fd writes straight to the descriptor,
    // whereas backtrace_symbols would call malloc, which may be what crashed.
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
    (void)ignored;
    return true;
}

}  // namespace plat
