/*
 * Converts text in two calls each way, one that measures and one that fills a buffer of that size;
 * a mismatch between them gives an empty string.
 */
#include "ShellExtCommon/win32/wide_text.h"

#include <windows.h>

namespace shellext {

std::string wideToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr) != size)
        return {};
    return out;
}

std::wstring utf8ToWide(const std::string& text) {
    // Length -1 reads up to the first null and counts it: "ab" measures 3 and is cut to 2 below.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size < 1) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size) != size) return {};
    out.resize(static_cast<std::size_t>(size) - 1);
    return out;
}

}  // namespace shellext
