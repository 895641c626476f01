#pragma once

// MD5 digests in lower-case hex. Log tag "[Mis]".

#include <cstddef>
#include <string>

std::string md5_hex(const void* bytes, std::size_t length);
// Empty when the file is missing, cannot be opened or a read fails.
std::string md5_of_file(std::string utf8_path);
