/*
 * Reads the variable in two calls: the first gives the size with the terminating null, the second
 * the length without it. A value that grows or vanishes in between gives ".".
 */
#include "core/app_data_dir.h"

#include "win32/text.h"

#include <windows.h>

namespace helpers {

std::filesystem::path app_data_dir() {
    const DWORD needed = GetEnvironmentVariableA("LOCALAPPDATA", nullptr, 0);
    if (needed == 0) return L".";
    std::string value(needed, '\0');
    const DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", value.data(), needed);
    if (length == 0 || length >= needed) return L".";
    value.resize(length);
    return ansi_to_wide(value);
}

}  // namespace helpers
