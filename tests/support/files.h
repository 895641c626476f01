#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestro_test {

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Replaces the file's content (creating it); fails the running test when it cannot.
void write_file(const std::string& path, const std::string& content);

// `size` bytes of a fixed pseudo-random sequence (the same for the same seed).
std::string pseudo_random_bytes(std::size_t size, unsigned seed);

// Puts the file's last write `seconds` back (an hour by default): written before this process
// started, long enough ago to be remembered.
void age(const std::string& path, int seconds = 3600);

// The permission bits of the entry; 0xFFFFFFFF when it cannot be read.
unsigned mode_of(const std::string& path);

// Every extended attribute of the entry, name to value.
std::map<std::string, std::string> xattrs_of(const std::string& path);

// The process's umask while it lives; the former one afterwards.
class umask_scope {
public:
    explicit umask_scope(unsigned mask);
    ~umask_scope();
    umask_scope(const umask_scope&) = delete;
    umask_scope& operator=(const umask_scope&) = delete;

private:
    unsigned saved_;
};

// The entries at or below the folder (symbolic links neither followed nor listed) that group or
// others may read, write or enter, with their mode in octal, e.g. "Config/config.db 644".
std::vector<std::string> open_to_others(const std::string& folder);

// Whether the folder holds a default access-control list (which a file system may not keep).
bool keeps_default_acl(const std::string& folder);

// Takes the default access-control list off the folder and every folder below it, as a file
// system without them would have left them; false when one could not be taken off.
bool drop_default_acls(const std::string& folder);

// The file change counter of an SQLite database file (its header's bytes 24-27): it grows by one
// with each committed transaction that wrote the file. 0 when it cannot be read.
std::uint32_t sqlite_change_counter(const std::string& path);

}  // namespace kestro_test
