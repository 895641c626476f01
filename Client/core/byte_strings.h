#pragma once

// Byte-string helpers: byte-wise and case-sensitive, no state, callable from any thread.

#include <cstddef>
#include <string>
#include <vector>

bool starts_with(const std::string& text, const std::string& prefix);
bool ends_with(const std::string& text, const std::string& suffix);
bool contains(const std::string& text, const std::string& part);
void ensure_suffix(std::string& text, const std::string& suffix);
void erase_prefix(std::string& text, const std::string& prefix);
void erase_suffix(std::string& text, const std::string& suffix);
void replace_first(std::string& text, const std::string& search, const std::string& replacement);
void replace_all(std::string& text, const std::string& search, const std::string& replacement);
void split(const std::string& text, char delimiter, std::vector<std::string>& pieces);
// The next line from `position`: up to a line feed, carriage returns dropped.
std::string read_line(const void* bytes, std::size_t length, std::size_t& position);
// One UTF-16 unit per byte, bytes above 0x7F sign-extended.
std::u16string widen_latin1(std::string text);
int utf16_length(const std::string& utf8);
std::string utf8_mid(const std::string& utf8, int start, int count);

// output[i] = key[i % key_length] ^ input[i]; key_length >= 1.
void xor_buffer(const void* input, int count, const void* key, int key_length, void* output);
