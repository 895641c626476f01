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
    // One call answers for an entry that is there; it is asked for every folder above each
    // synced file, several times per file.
    char value[8] = {};
    const ssize_t got = ::getxattr(path.c_str(), hidden_attribute, value, sizeof value);
    if (got >= 0) {
        hidden = got > 0 && value[0] == '1';
        return true;
    }
    // No mark, no attributes on this file system, or a longer value: the entry is there, unmarked.
    if (errno == ENODATA || errno == ENOTSUP || errno == ERANGE) return true;
    // Anything else is for a status look to tell (missing, or attributes the user may not read).
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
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
