#include "platform/private_folder.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

std::mutex fallback_mutex;
std::string fallback;

std::string system_temp() {
    std::string temp = QDir::tempPath().toStdString();
    while (temp.size() > 1 && temp.back() == '/') temp.pop_back();
    return temp;
}

}  // namespace

bool ensure_private_folder(const std::string& path, std::string& reason) {
    reason.clear();
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = std::string("cannot create the folder: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        reason = std::string("cannot read the folder: ") + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        reason = "it is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = "it is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        reason = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        reason = std::string("cannot make the folder private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string private_working_area(std::string& refusal) {
    refusal.clear();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string place;
    if (runtime && *runtime) {
        place = runtime;
        while (place.size() > 1 && place.back() == '/') place.pop_back();
        place += "/Kestrova Derav";
    } else {
        place = system_temp() + "/Kestrova Derav-" + std::to_string(::geteuid());
    }
    if (ensure_private_folder(place, refusal)) return place;
    refusal = place + ": " + refusal;

    std::lock_guard<std::mutex> lock(fallback_mutex);
    struct stat st {};
    if (fallback.empty() || ::lstat(fallback.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::string pattern = system_temp() + "/Kestrova Derav-" + std::to_string(::geteuid()) + "-XXXXXX";
        if (::mkdtemp(pattern.data())) fallback = pattern;  // mkdtemp makes it 0700
    }
    return fallback;
}

}  // namespace plat
