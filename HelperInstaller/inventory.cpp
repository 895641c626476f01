// The extension files found in a folder, their versions, and whether their classes are
// registered.
#include "installer.h"

#include "core/extension_classes.h"
#include "core/log.h"

#include <utility>

namespace helper_installer {

using helpers::LogEntry;

// Only a reference to `system` is kept, so it must outlive the installer.
installer::installer(installer_system& system, std::string shell_process)
    : system_(system), shell_process_(std::move(shell_process)) {}

// A failed walk and an empty folder both give an empty list.
std::vector<std::string> installer::list_folder_tree(const std::string& folder) {
    std::vector<std::string> paths;
    if (const auto entries = system_.walk(folder))
        for (const tree_entry& entry : *entries) paths.push_back(entry.path);
    return paths;
}

// Searches subfolders too, so one name can appear more than once with different paths. The
// regular-file test keeps out a folder that carries a DLL's name. A failed walk looks the same as
// finding nothing.
std::vector<std::string> installer::find_extension_dlls(const std::string& folder) {
    std::vector<std::string> found;
    if (const auto entries = system_.walk(folder))
        for (const tree_entry& entry : *entries)
            if (entry.regular_file && is_extension_dll_name(file_name_of(entry.path))) found.push_back(entry.path);
    return found;
}

// False covers every outcome but a successful read. A file without a version resource fails
// silently, while the other failures are logged here, so callers need not log the cause.
bool installer::get_file_version(const std::string& path, FileVersion& version) {
    switch (system_.file_version(path, version)) {
    case version_read::read:
        return true;
    case version_read::no_resource:
        return false;
    case version_read::read_failed:
        LogEntry(helpers::level_error) << "Impossible de lire le numéro de version de \"" << path << "\"";
        return false;
    case version_read::query_failed:
        LogEntry(helpers::level_error) << "Erreur lors de la lecture du numéro de version de \"" << path << "\"";
        return false;
    case version_read::bad_signature:
        // Leaves the switch for the log line below, which adds the note on the signature.
        break;
    }
    LogEntry(helpers::level_error) << "Erreur lors de la lecture du numéro de version de \"" << path
                                   << "\" (signature invalide)";
    return false;
}

// One class key in one registry view is enough for true: with only the copy hook present in the
// 32-bit view, the result is still true.
bool installer::extensions_registered() {
    const struct {
        const char* class_id;
        const char* label_64;
        const char* label_32;
    } classes[] = {
        {helpers::context_menu_class_id, "contextMenu.dll 64 bits ", "contextMenu.dll 32 bits "},
        {helpers::checked_overlay_class_id, "overlay.dll 64 bits ", "overlay.dll 32 bits "},
        {helpers::copy_hook_class_id, "copyhook.dll 64 bits ", "copyhook.dll 32 bits "},
    };
    bool registered = false;
    for (const auto& c : classes) {
        // Both views are read before anything is combined, so the log shows the state of all six
        // keys even after the first one is found.
        const bool in_64 = system_.class_key_opens(c.class_id, registry_view::view_64);
        const bool in_32 = system_.class_key_opens(c.class_id, registry_view::view_32);
        LogEntry(helpers::level_info) << c.label_64 << (in_64 ? "OK" : "ko");
        LogEntry(helpers::level_info) << c.label_32 << (in_32 ? "OK" : "ko");
        registered = registered || in_64 || in_32;
    }
    return registered;
}

// Looks at a single class and logs nothing. It can be false while extensions_registered() is true,
// for example when only the context menu class is registered.
bool installer::checked_overlay_registered() {
    return system_.class_key_opens(helpers::checked_overlay_class_id, registry_view::view_64) ||
           system_.class_key_opens(helpers::checked_overlay_class_id, registry_view::view_32);
}

}  // namespace helper_installer
