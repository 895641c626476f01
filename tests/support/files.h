#pragma once

#include <string>

namespace kestro_test {

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Replaces the file's content (creating it); fails the running test when it cannot.
void write_file(const std::string& path, const std::string& content);

}  // namespace kestro_test
