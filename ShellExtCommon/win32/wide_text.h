#pragma once

#include <string>

namespace shellext {

// UTF-16 to UTF-8 with the system's conversion; empty when it fails.
std::string wideToUtf8(const std::wstring& text);
// UTF-8 to UTF-16 with the system's conversion; empty when it fails.
std::wstring utf8ToWide(const std::string& text);

}  // namespace shellext
