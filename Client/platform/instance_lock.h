#pragma once

// The per-user single-instance marker (Windows: a named mutex "Global\..." + user name).
// Differs from Windows: an exclusive, non-blocking flock on the file "<name>.lock" in the
// per-user runtime folder ($XDG_RUNTIME_DIR, else the private working area). The lock lives
// with its open descriptor, so a crashed instance never leaves a stale lock. The name may hold
// "\" (it is replaced by "_" in the file name).

#include <string>

namespace plat {

enum class instance_lock_result {
    acquired,          // this process is the first instance
    held_elsewhere,    // another process holds the lock
    unavailable        // the lock file cannot be created or locked (reason given)
};

class instance_lock {
public:
    instance_lock() = default;
    ~instance_lock();
    instance_lock(const instance_lock&) = delete;
    instance_lock& operator=(const instance_lock&) = delete;

    instance_lock_result acquire(const std::string& name, std::string& reason);
    void release();
    bool held() const { return fd_ >= 0; }
    // The file the lock is taken on.
    static std::string lock_file_path(const std::string& name);
    // Whether some process holds the lock of `name`, asked of the kernel's lock table without
    // taking a lock: a probe that locked the file would make a starting instance take it for
    // another one.
    static bool held_by_a_process(const std::string& name);
    // The process that holds the lock of `name` (asked the same way): 0 when none does, -1 when
    // the holder cannot be named here.
    static long holder_process(const std::string& name);

private:
    int fd_ = -1;
};

}  // namespace plat
