#pragma once

// Whole-file reads and writes.

#include <string>

std::string read_resource_file(const std::string& latin1_path);
std::string read_file_to_string(const std::string& utf8_path);
bool write_string_to_file(const std::string& utf8_path, const std::string& bytes);

// output[i] = key[i % key_length] ^ input[i]; key_length >= 1.
void xor_buffer(const void* input, int count, const void* key, int key_length, void* output);
