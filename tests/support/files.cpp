/*
 * Lets tests write, age and inspect files, reading permission bits, extended attributes and
 * access-control lists straight from the system. The functions keep no state between calls;
 * umask_scope is the exception, as it swaps the umask of the whole process, so every thread sees
 * the change. write_file, age and a broken walk in open_to_others fail the running test, while the
 * readers hand back a fallback such as an empty string or 0.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/xattr.h>

namespace kestro_test {

std::string read_file(const std::string& path) {
    // Opening at the end makes tellg() the file's size, so the string is allocated once before the
    // rewind and the read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string content(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so an error that appears only then, such as a full disk, is
    // caught by the check below.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string pseudo_random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(engine() & 0xFF);
    return data;
}

void age(const std::string& path, int seconds) {
    timeval times[2]{};
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

unsigned mode_of(const std::string& path) {
    struct stat st {};
    // No real mode can equal this value, because real ones are masked to 07777.
    if (::stat(path.c_str(), &st) != 0) return 0xFFFFFFFFu;
    return st.st_mode & 07777;
}

std::map<std::string, std::string> xattrs_of(const std::string& path) {
    std::map<std::string, std::string> out;
    char names[4096];
    const ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
    // The names lie end to end, each closed by a NUL: for "user.a" and "user.b", at goes 0, 7, 14.
    // A failed listing gives -1 and skips the loop.
    for (ssize_t at = 0; at < size;) {
        const std::string name(names + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        char value[4096];
        const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
        out[name] = got < 0 ? std::string() : std::string(value, static_cast<size_t>(got));
    }
    return out;
}

umask_scope::umask_scope(unsigned mask) : saved_(::umask(static_cast<mode_t>(mask))) {}

umask_scope::~umask_scope() { ::umask(static_cast<mode_t>(saved_)); }

std::vector<std::string> open_to_others(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> open;
    const auto check = [&](const fs::path& entry) {
        struct stat st {};
        // Links are left out because Linux reports mode 0777 for them. 0600 & 077 is 0 and passes;
        // 0644 & 077 is 044 and is listed.
        if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) return;
        std::ostringstream line;
        line << entry.lexically_relative(folder).generic_string() << " " << std::oct << (st.st_mode & 07777);
        open.push_back(line.str());
    };
    std::error_code error;
    if (!fs::exists(folder, error)) return open;
    check(folder);
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        check(it->path());
    if (error) ADD_FAILURE() << "cannot walk " << folder << ": " << error.message();
    return open;
}

bool keeps_default_acl(const std::string& folder) {
    // A zero-sized buffer asks only for the value's length; a missing attribute gives -1, hence
    // false.
    return ::getxattr(folder.c_str(), "system.posix_acl_default", nullptr, 0) > 0;
}

bool drop_default_acls(const std::string& folder) {
    namespace fs = std::filesystem;
    const auto drop = [](const std::string& path) {
        // ENODATA (no list set) and ENOTSUP (no such lists on this file system) count as success.
        return ::removexattr(path.c_str(), "system.posix_acl_default") == 0 || errno == ENODATA ||
               errno == ENOTSUP;
    };
    bool all = drop(folder);
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // drop() stands before "&& all" so that one failure does not stop the later folders from
        // being handled.
        if (it->is_directory(error) && !it->is_symlink(error)) all = drop(it->path().string()) && all;
    }
    return all && !error;
}

std::uint32_t sqlite_change_counter(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char bytes[4] = {};
    if (!in.seekg(24) || !in.read(reinterpret_cast<char*>(bytes), 4)) return 0;
    // The counter is stored big-endian: bytes 0, 0, 1, 2 give 258.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

}  // namespace kestro_test
