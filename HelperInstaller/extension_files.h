#pragma once

// The files of the three Explorer extensions, their versions, and the small path helpers the
// installer's operations share. Paths are UTF-8; both slashes and backslashes separate.

#include <array>
#include <cstdint>
#include <string>

namespace helper_installer {

// The files that are installed, registered, unregistered and removed, in this order.
extern const std::array<const char*, 3> extension_dll_names;
// The files a deferred update may bring, in this order.
extern const std::array<const char*, 6> ExtensionFileSet;

struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;
};

// Whether `candidate` is newer than `installed`: the first part that differs is greater.
bool is_newer_version(const FileVersion& candidate, const FileVersion& installed);

// The last component of the path.
std::string file_name_of(const std::string& path);

bool is_extension_dll_name(const std::string& name);

// `folder` and `name` with one separator between them (a backslash when the folder ends
// without one).
std::string join(const std::string& folder, const std::string& name);

// Ten letters or digits drawn from the system's non-deterministic random source.
std::string random_name();

}  // namespace helper_installer
