/*
 * Holds the two lists of extension file names and the stateless helpers that compare versions,
 * split and join paths, and make random names for the installer's operations.
 */
#include "extension_files.h"

#include <algorithm>
#include <random>
#include <tuple>

namespace helper_installer {

const std::array<const char*, 3> extension_dll_names = {"KVOverlays.dll", "KVContextMenu.dll", "KVCopyHook.dll"};
const std::array<const char*, 6> ExtensionFileSet = {"KVContextMenu.dll", "KVContextMenu64.dll", "KVOverlays.dll",
                                                     "KVOverlays64.dll",  "KVCopyHook.dll",      "KVCopyHook64.dll"};

bool is_newer_version(const FileVersion& candidate, const FileVersion& installed) {
    return std::tie(candidate.major, candidate.minor, candidate.build, candidate.revision) >
           std::tie(installed.major, installed.minor, installed.build, installed.revision);
}

std::string file_name_of(const std::string& path) {
    // A path that ends with a separator gives an empty name.
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool is_extension_dll_name(const std::string& name) {
    // The match is exact and case-sensitive; "KVOverlays64.dll" is not in this list.
    return std::find(extension_dll_names.begin(), extension_dll_names.end(), name) != extension_dll_names.end();
}

std::string join(const std::string& folder, const std::string& name) {
    // An empty folder gets no separator, so the name stays relative.
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + "\\" + name;
}

std::string random_name() {
    static const std::string characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
    std::random_device source;
    // Both bounds are inclusive, hence the size minus one.
    std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1);
    std::string name;
    for (int i = 0; i < 10; ++i) name += characters[pick(source)];
    return name;
}

}  // namespace helper_installer
