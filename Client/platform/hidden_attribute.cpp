#include "platform/hidden_attribute.h"

#include <cerrno>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace plat {
namespace {
const char* const hidden_attribute = "user.kestro.hidden";
}

bool read_hidden_attribute(const std::string& path, bool& hidden) {
    hidden = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    hidden = hidden_mark(path);
    return true;
}

bool hidden_mark(const std::string& path) {
    char value[8] = {};
    const ssize_t got = ::getxattr(path.c_str(), hidden_attribute, value, sizeof value);
    return got > 0 && value[0] == '1';
}

bool set_hidden_attribute(const std::string& path, bool hidden) {
    if (hidden) return ::setxattr(path.c_str(), hidden_attribute, "1", 1, 0) == 0;
    return ::removexattr(path.c_str(), hidden_attribute) == 0 || errno == ENODATA;
}

}  // namespace plat
