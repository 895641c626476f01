#pragma once

// The client's side of the shell helpers: the helper installer and the overlay checker, which
// programs are started with which verb, elevated or not, and how their exit codes are read.
//
// On Linux the helpers are the file-manager integration (the Nautilus extension); its installer
// and checker are the programs "KVHelperInstaller" and "KVOverlayChecker" of the program's
// folder, started by absolute path. The installer works in the user's own folders, so none of
// its verbs is elevated. The supported-system answer comes from the platform's system version
// code. A missing program answers false without running anything.

#include <string>

// Exit codes of the helper installer.
enum helper_installer_code {
    RC_ERROR_OCCURRED = 1,
    RC_NO_INSTALL_OR_UPDATE_NEEDED = 2,
    RC_UPDATE_NEEDED = 3,
    RC_INSTALL_NEEDED = 4,
    RC_INSTALL_OR_UPDATE_DONE = 5,
    RC_REGISTER_DONE = 8,
    RC_UNREGISTER_DONE = 9,
    RC_FINALIZE_INSTALL_SUCCESS = 10,
    RC_FINALIZE_INSTALL_FAIL = 11,
    RC_DLL_UPDATE_NEEDED = 12,
    RC_DLL_UPDATE_NOT_NEEDED = 13,
};

enum class helper_operation { check_install, install, update, register_helpers, unregister, finalize, check_update };

bool helpers_supported_os();
// The folder of the running program, with a trailing "/"; empty when unknown.
std::string exe_directory();
// Test knob: the program folder used instead of the running program's; empty restores it.
void set_program_folder(const std::string& folder);

std::string helper_installer_path();
std::string overlay_checker_path();

bool helper_installer_run(const std::string& path, helper_operation operation, bool& install_needed,
                          bool& update_needed);
bool check_helper_install(bool& install_needed, bool& update_needed);
bool install_helpers(bool install);
bool register_helpers();
bool unregister_helpers();
bool helper_installer_check_update(const std::string& path);
bool helper_installer_finalize(const std::string& path);
bool helper_dll_update_pending();
bool finalize_helper_install();
void run_overlay_checker();

// Fills the seam through which the configuration holder registers and unregisters helpers.
void install_helper_services();
