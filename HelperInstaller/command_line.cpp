// The command line: one verb, checked folders derived from the program's own path, and the
// operation the verb stands for.
#include "installer.h"

#include "core/log.h"

#include <algorithm>
#include <array>

namespace helper_installer {

using helpers::LogEntry;

namespace {

// Cuts at the last separator of either kind and leaves it out; a path without one has no parent
// and gives an empty string.
std::string parent_of(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

// The verbs run accepts. A new one also needs its own branch there, ahead of the end of the
// function, which handles whatever verb is left.
const std::array<const char*, 9> verbs = {"check_install", "install",  "update",           "uninstall",   "uninstall_admin",
                                          "register",      "unregister", "finalize_install", "check_update"};

}  // namespace

installer_folders derive_folders(const std::string& module_path) {
    installer_folders folders;
    // Two steps up, from the program's file to its folder and on to the application:
    // "C:\App\Bin\x.exe" gives "C:\App", and the folders become "C:\App\Bin\" and so on. With
    // "Bin\x.exe" nothing is left after the second step, and all folders stay empty.
    const std::string application = parent_of(parent_of(module_path));
    if (application.empty()) return folders;
    folders.application_directory = application + "\\";
    folders.helper_install_directory = folders.application_directory + "HelperInstall\\";
    folders.binaries_directory = folders.application_directory + "Bin\\";
    folders.trash_directory = folders.application_directory + "TrashBin\\";
    return folders;
}

// Carries out one verb and returns its exit code. The verb is checked first, then the folders, so
// no operation starts with an unknown verb or without the application and binaries folders. The
// arguments begin with the verb, not with the program's name.
int run(const std::vector<std::string>& arguments, const std::string& module_path, installer& operations,
        installer_system& system) {
    if (arguments.empty()) {
        LogEntry(helpers::level_error) << "Exit code : RC_ERROR_OCCURRED";
        return RC_ERROR_OCCURRED;
    }
    {
        LogEntry line(helpers::level_info);
        line << "{ ";
        for (std::size_t i = 0; i < arguments.size(); ++i) line << arguments[i] << (i + 1 < arguments.size() ? ", " : " }");
    }
    const std::string& verb = arguments[0];
    if (std::find(verbs.begin(), verbs.end(), verb) == verbs.end()) return RC_ERROR_OCCURRED;

    const installer_folders folders = derive_folders(module_path);
    const char* missing = nullptr;
    // Only the application and binaries folders must exist already; for the staging and trash
    // folders a derived name is enough.
    if (folders.application_directory.empty() || !system.folder_exists(folders.application_directory))
        missing = "dossier d'application manquant";
    else if (folders.helper_install_directory.empty())
        missing = "dossier d'installation manquant";
    else if (folders.binaries_directory.empty() || !system.folder_exists(folders.binaries_directory))
        missing = "dossier des binaires manquant";
    else if (folders.trash_directory.empty())
        missing = "dossier corbeille manquant";
    if (missing) {
        LogEntry(helpers::level_error) << missing;
        return RC_ERROR_OCCURRED;
    }

    const std::string& staging = folders.helper_install_directory;
    const std::string& binaries = folders.binaries_directory;
    const std::string& trash = folders.trash_directory;
    // The navigation-pane script lies beside the program.
    const std::string& script_folder = binaries;

    if (verb == "check_install" || verb == "install" || verb == "update") {
        // Set before the call below and on each pass through this branch, so the flag is false
        // again for "install" and "check_install".
        operations.update_mode = verb == "update";
        // The second argument is optional; without it no anchor is added, and the other two verbs
        // ignore it.
        if (verb == "install" && arguments.size() > 1) operations.add_anchor(arguments[1], script_folder);
        return operations.install_extensions(verb == "check_install", staging, binaries, trash, true);
    }
    if (verb == "uninstall" || verb == "uninstall_admin") {
        LogEntry(helpers::level_info) << verb;
        // Both uninstall verbs remove the anchor first and differ only in the flag passed on.
        operations.remove_anchor(script_folder);
        return operations.uninstall_extensions(verb == "uninstall_admin", staging, binaries, trash);
    }
    if (verb == "register") {
        LogEntry(helpers::level_info) << "register";
        if (arguments.size() > 1) operations.add_anchor(arguments[1], script_folder);
        return operations.register_sequence(staging, binaries, trash) ? RC_REGISTER_DONE : RC_ERROR_OCCURRED;
    }
    if (verb == "unregister") {
        LogEntry(helpers::level_info) << "unregister";
        operations.remove_anchor(script_folder);
        // One call for each library found in the binaries folder; Explorer is restarted once,
        // after the last.
        for (const std::string& file : operations.find_extension_dlls(binaries)) operations.register_dll(file, false);
        operations.restart_explorer();
        return RC_UNREGISTER_DONE;
    }
    if (verb == "finalize_install") {
        LogEntry(helpers::level_info) << "finalize_install";
        return operations.finalize_extension_update(false, folders);
    }
    // Only "check_update" gets this far, as the list above has turned unknown verbs away. It
    // shares its operation with "finalize_install", told apart by the first argument.
    LogEntry(helpers::level_info) << "check_update";
    return operations.finalize_extension_update(true, folders);
}

}  // namespace helper_installer
