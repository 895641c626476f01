#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace kestro_test {

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Replaces the file's content (creating it); fails the running test when it cannot.
void write_file(const std::string& path, const std::string& content);

// `size` bytes of a fixed pseudo-random sequence (the same for the same seed).
std::string pseudo_random_bytes(std::size_t size, unsigned seed);

// The permission bits of the entry; 0xFFFFFFFF when it cannot be read.
unsigned mode_of(const std::string& path);

// Every extended attribute of the entry, name to value.
std::map<std::string, std::string> xattrs_of(const std::string& path);

}  // namespace kestro_test
