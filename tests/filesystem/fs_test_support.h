#pragma once

// Small helpers of the file-system tests: files, modes, extended attributes and the log.

#include "core/logger.h"
#include "core/translations.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <map>
#include <string>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace fs_test {

using kestro_test::read_file;

// Most tests only need the file to be there.
inline void write_file(const std::string& path, const std::string& content = "data") {
    kestro_test::write_file(path, content);
}

inline unsigned mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0xFFFFFFFFu;
    return st.st_mode & 07777;
}

// Every extended attribute of the entry, name to value.
inline std::map<std::string, std::string> xattrs_of(const std::string& path) {
    std::map<std::string, std::string> out;
    char names[4096];
    const ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < size;) {
        const std::string name(names + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        char value[4096];
        const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
        out[name] = got < 0 ? std::string() : std::string(value, static_cast<size_t>(got));
    }
    return out;
}

// Sends the application log to a private file; text() flushes it and returns what was written.
class log_capture {
public:
    log_capture() : file(kestro_test::make_temp_dir("log") + "/log.txt") {
        translations::instance()->load();
        logger::instance()->set_log_file(file);
    }
    std::string text() {
        logger::destroy_instance();
        const std::string content = read_file(file);
        logger::instance()->set_log_file(file + ".after");
        return content;
    }

private:
    std::string file;
};

}  // namespace fs_test
