#pragma once

// Whole-file reads and writes.

#include <string>

std::string read_resource_file(const std::string& latin1_path);
std::string read_file_to_string(const std::string& utf8_path);
bool write_string_to_file(const std::string& utf8_path, const std::string& bytes);

// The first line of the file, or of standard input for "-", without its line end: how the
// command-line tools take a secret, which a command line would show to every local user.
// False when no line could be read.
bool read_first_line(const std::string& source, std::string& line);

// output[i] = key[i % key_length] ^ input[i]; key_length >= 1.
void xor_buffer(const void* input, int count, const void* key, int key_length, void* output);
