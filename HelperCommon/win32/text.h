#pragma once

#include <string>

namespace helpers {

// 8-bit text of the system's ANSI code page to UTF-16.
std::wstring ansi_to_wide(const std::string& text);

}  // namespace helpers
