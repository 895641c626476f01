#pragma once

// Text, number and encoding helpers. Engine text is UTF-8 in byte strings; "UTF-16 text" is
// std::u16string. No state, no lock: callable from any thread.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include <boost/filesystem/path.hpp>

#include "core/versionnumber.h"

// --- Text and bytes ---

// Two lower-case hex digits per byte.
std::string bytes_to_hex(const void* bytes, int length);
// Odd lengths get a leading '0'; non-hex characters count as 0; white space is skipped.
// `out` must hold half the (even) length.
void hex_to_bytes(const std::string& hex, void* out);

std::string base64_encode(const void* bytes, int length);
// Stops at the first '=' or character outside the alphabet.
std::string base64_decode(const std::string& text);

// Percent-encodes every byte but the RFC 3986 unreserved characters, upper-case hex digits.
std::string url_encode(const std::string& utf8);

// Only 'A'-'Z' change.
std::string to_lower(const std::string& text);
std::string bool_to_string(bool value);

// --- Numbers as text (classic locale) ---

std::string int_to_string(int value);
std::string uint64_to_string(std::uint64_t value);
std::string double_to_string(double value, int decimals);
// The parsers read the longest valid prefix after white space; they throw std::exception
// when nothing can be read.
double string_to_double(const std::string& text);
std::uint32_t string_to_uint(const std::string& text);
std::uint64_t string_to_uint64(const std::string& text);

// --- Sizes, speeds and estimates for the GUI ---

std::string size_to_text(std::uint64_t bytes);
std::string speed_to_text(double bytes_per_second);
std::string duration_to_text(double seconds);

// --- Encodings and paths ---

// Both read up to the first NUL; input that cannot be converted gives an empty text.
std::string utf16_to_utf8(const std::u16string& utf16);
std::u16string utf8_to_utf16(const std::string& utf8);
std::u16string utf8_to_wstring(std::string utf8);
std::string wstring_to_utf8(const std::u16string& utf16);
std::string wstring_to_utf8(const boost::filesystem::path& path);
// Console text; the console takes UTF-8 here, so this is the identity up to the first NUL.
std::string utf8_to_oem(const std::string& utf8);
// Unicode normalisation form C.
std::string normalize_nfc(const std::string& utf8);

namespace genericfilesystem {
// "/" is the only separator here: the generic form folds runs of "/" into one (a trailing
// separator stays); a backslash is an ordinary character of a name.
std::string generic_path(const boost::filesystem::path& path);
// The native form is the path itself.
std::string native_path(const boost::filesystem::path& path);
}  // namespace genericfilesystem

// --- Big-endian integers ---

std::uint16_t read_u16_be(const void* bytes);
std::uint32_t read_u32_be(const void* bytes);
void write_u16_be(std::uint16_t value, void* bytes);
void write_u32_be(std::uint32_t value, void* bytes);
void write_u64_be(std::uint64_t value, void* bytes);

// --- Buffers ---

// One owned data block of the block transfers (allocated with new[]).
struct buffer_element {
    char* data = nullptr;
    std::size_t size = 0;
};
using buffer_list = std::list<buffer_element*>;

// Frees every element's block and the element, then the list (allocated with new).
void delete_buffer_list(buffer_list* list);
