#pragma once

#include <string>

namespace helpers {

// 8-bit text of the system's ANSI code page to UTF-16.
std::wstring ansi_to_wide(const std::string& text);

}  // namespace helpers

namespace helpers {

// UTF-8 to UTF-16 and back; text that cannot be converted gives an empty string.
std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::wstring& text);

}  // namespace helpers
