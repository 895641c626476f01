#pragma once

// Random data from the system's cryptographic source.

#include <string>
#include <vector>

void random_bytes(void* buffer, unsigned length);
// `alphabet` null: the built-in one of 95 characters.
std::string random_string(unsigned min_length, unsigned max_length,
                          const std::string* alphabet = nullptr);
bool random_sample(unsigned first, unsigned last, unsigned count, std::vector<unsigned>& out);
