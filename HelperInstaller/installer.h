#pragma once

// KVHelperInstaller's operations: the inventory of the extension files, their registration,
// the trash folder and the shell's restarts, and the install, update, uninstall and deferred
// update built on them. Each returns the exit code of its verb and logs its decisions.

#include "installer_system.h"

#include <string>
#include <vector>

namespace helper_installer {

enum HelperInstallerExitCode : int {
    RC_ERROR_OCCURRED = 1,
    RC_NO_INSTALL_OR_UPDATE_NEEDED = 2,
    RC_UPDATE_NEEDED = 3,
    RC_INSTALL_NEEDED = 4,
    RC_INSTALL_OR_UPDATE_DONE = 5,
    RC_UNINSTALL_FAIL = 6,
    RC_UNINSTALL_DONE = 7,
    RC_REGISTER_DONE = 8,
    RC_UNREGISTER_DONE = 9,
    RC_FINALIZE_INSTALL_SUCCESS = 10,
    RC_FINALIZE_INSTALL_FAIL = 11,
    RC_DLL_UPDATE_NEEDED = 12,
    RC_DLL_UPDATE_NOT_NEEDED = 13,
};

// The folders the installer works on, each ending with a backslash.
struct installer_folders {
    std::string application_directory;
    std::string helper_install_directory;  // staging
    std::string binaries_directory;
    std::string trash_directory;
};

// The class identifier of the installer's own navigation-pane entry.
extern const char* const navigation_pane_class_id;
// A class of none of the extensions, whose registration is only logged.
extern const char* const probe_class_id;

class installer {
public:
    // `shell_process`: the executable name of the shell that is stopped and restarted.
    explicit installer(installer_system& system, std::string shell_process = "explorer.exe");

    // Inventory and versions.
    std::vector<std::string> list_folder_tree(const std::string& folder);
    std::vector<std::string> find_extension_dlls(const std::string& folder);
    bool get_file_version(const std::string& path, FileVersion& version);
    bool extensions_registered();

    // Registration, trash folder and shell control.
    // True when the registration tool ran and reported success.
    bool register_dll(const std::string& path, bool register_it);
    void clean_trash_folder(const std::string& trash_directory, bool delete_at_restart);
    void stop_explorer();
    void restart_explorer();
    void start_explorer_if_absent();
    // The anchor script is run from `script_folder`.
    void add_anchor(const std::string& folder, const std::string& script_folder);
    void remove_anchor(const std::string& script_folder);
    void rename_undesirable_overlays();

    // Install, update, uninstall.
    int install_extensions(bool check_mode, const std::string& staging, const std::string& binaries,
                           const std::string& trash, bool restart_shell);
    int update_extensions(const std::vector<std::string>& names, const std::string& staging,
                          const std::string& binaries);
    int uninstall_extensions(bool administrator, const std::string& staging, const std::string& binaries,
                             const std::string& trash);
    // True when the sequence completed.
    bool register_sequence(const std::string& staging, const std::string& binaries, const std::string& trash);

    // Deferred update.
    void find_update_files(const std::string& binaries, std::vector<std::string>& installed,
                           std::vector<std::string>& updates);
    int finalize_extension_update(bool check_mode, const installer_folders& folders);

    // Set for the verb `update`: applying then replaces files in place.
    bool update_mode = false;

private:
    bool shell_running();
    void wait_for_shell();
    bool checked_overlay_registered();
    // Registers every installed file; false when one of them failed.
    bool register_installed(const std::string& binaries);

    installer_system& system_;
    std::string shell_process_;
};

// The four folders derived from the program's own path; empty when that path is empty.
installer_folders derive_folders(const std::string& module_path);

// The whole run of one command line (the arguments after the program's path).
int run(const std::vector<std::string>& arguments, const std::string& module_path, installer& operations,
        installer_system& system);

}  // namespace helper_installer
