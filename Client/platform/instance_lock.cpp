#include "platform/instance_lock.h"

#include "platform/private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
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
    for (char& c : file)
        if (c == '\\' || c == '/') c = '_';
    return folder + "/" + file + ".lock";
}

instance_lock_result instance_lock::acquire(const std::string& name, std::string& reason) {
    release();
    const std::string path = lock_file_path(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return instance_lock_result::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
