#pragma once

// Digests, byte-string helpers, launching, random data, program and time texts, whole-file
// reads and writes. No state, no lock: callable from any thread. Log tag "[Mis]".

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// --- Digests (MD5, lower-case hex) ---

std::string md5_hex(const void* bytes, std::size_t length);
// Empty when the file is missing, cannot be opened or a read fails.
std::string md5_of_file(std::string utf8_path);

// --- Byte-string helpers (byte-wise, case-sensitive) ---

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

// --- Launching ---

void show_in_explorer(const std::string& utf8_path);
bool shell_execute(const std::string& file, const std::string& parameters, bool wait,
                   int* exit_code, bool elevated);
void open_local_file(const std::string& utf8_path);
// A "mailto:" link; address, subject and body are percent-encoded, so that their text can
// neither add fields nor cut the message.
void open_mail_client(const std::string& address, const std::string& subject,
                      const std::string& body);

// --- Random data (system cryptographic source) ---

void random_bytes(void* buffer, unsigned length);
// `alphabet` null: the built-in one of 95 characters.
std::string random_string(unsigned min_length, unsigned max_length,
                          const std::string* alphabet = nullptr);
bool random_sample(unsigned first, unsigned last, unsigned count, std::vector<unsigned>& out);

// --- Program and system ---

std::string application_dir();
std::string application_file_path();
std::string computer_name();
// Current local time through a date-time facet format, e.g. "%d/%m/%Y %H:%M:%S".
std::string format_current_time(std::string format);
double percentage(std::uint64_t total, std::uint64_t part);

// --- Files ---

std::string read_resource_file(const std::string& latin1_path);
std::string read_file_to_string(const std::string& utf8_path);
bool write_string_to_file(const std::string& utf8_path, const std::string& bytes);

// output[i] = key[i % key_length] ^ input[i]; key_length >= 1.
void xor_buffer(const void* input, int count, const void* key, int key_length, void* output);
