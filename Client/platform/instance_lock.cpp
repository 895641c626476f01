/*
 * Takes an exclusive flock on a file derived from a name, and finds the holder of such a lock by
 * reading the kernel's lock table. Taking and asking both get the file from lock_file_path, so two
 * processes mean the same lock only when that gives them the same folder. The object's own state
 * is one descriptor, -1 when nothing is held; the lock lasts until release or destruction.
 */
#include "platform/instance_lock.h"

#include "platform/private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace plat {

instance_lock::~instance_lock() { release(); }

std::string instance_lock::lock_file_path(const std::string& name) {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        folder = runtime;
    } else {
        std::string refusal;
        folder = private_working_area(refusal);
    }
    std::string file = name;
    // A separator left in the name would point into another folder: "Global\app" gives the file
    // "Global_app.lock".
    for (char& c : file)
        if (c == '\\' || c == '/') c = '_';
    return folder + "/" + file + ".lock";
}

bool instance_lock::held_by_a_process(const std::string& name) { return holder_process(name) != 0; }

long instance_lock::holder_process(const std::string& name) {
    struct stat info {};
    if (::stat(lock_file_path(name).c_str(), &info) != 0) return 0;
    // "1: FLOCK  ADVISORY  WRITE 3791 fe:00:10953664 0 EOF": an instance's exclusive lock, on
    // this file's device (hexadecimal major:minor) and inode.
    std::ostringstream device;
    // Device 254:0 with inode 10953664 gives "fe:00:10953664". A width holds for one output only,
    // so it is set again for the minor number.
    device << std::hex;
    device.width(2);
    device.fill('0');
    device << major(info.st_dev) << ':';
    device.width(2);
    device << minor(info.st_dev) << ':' << std::dec << info.st_ino;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        if (!(fields >> number >> kind)) continue;
        if (kind == "->") fields >> kind;  // a waiter of the lock above
        if (fields >> mode >> access >> pid >> where && kind == "FLOCK" && access == "WRITE" && where == device.str())
        {
            // A holder in another pid namespace shows as 0.
            const long holder = std::strtol(pid.c_str(), nullptr, 10);
            return holder > 0 ? holder : -1;
        }
    }
    return 0;
}

instance_lock_result instance_lock::acquire(const std::string& name, std::string& reason) {
    // flock treats two opens of one file as rivals even within a process, so a lock still held
    // here would make the new attempt answer held_elsewhere.
    release();
    const std::string path = lock_file_path(name);
    // O_CLOEXEC keeps started programs from inheriting the descriptor, which would hold the lock
    // after this process ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return instance_lock_result::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close may change errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return instance_lock_result::held_elsewhere;
        reason = path + ": " + std::strerror(error);
        return instance_lock_result::unavailable;
    }
    fd_ = fd;
    return instance_lock_result::acquired;
}

void instance_lock::release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace plat
