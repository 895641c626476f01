/*
 * Copies the shipped extension into the user's folders, compares the two, or removes the copies,
 * and turns each outcome into an exit code. run_verb() picks the action, and extension_files()
 * gives install, state check and removal the same list of source and target pairs. That list is
 * rebuilt from the shipped folder on each call, and nothing is recorded about earlier installs.
 * Installing checks the whole list for trust before the first copy.
 */
#include "NautilusExtension/installer/extension_installer.h"

#include "core/log.h"
#include "platform/program_folder_trust.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace linux_installer {
namespace fs = std::filesystem;
using helpers::LogEntry;
using helpers::level_error;
using helpers::level_info;
using helpers::level_warn;

namespace {

constexpr const char* python_side = "kestrova_derav_nautilus.py";
constexpr const char* library_folder = "kestrova-derav";
constexpr const char* library = "libkestrova-derav-nautilus.so";
// Nautilus's own module that loads the extensions written in Python.
constexpr const char* python_module = "libnautilus-python.so";

// Mode 0644: the owner may write, everybody may read, nobody may execute.
constexpr fs::perms installed_mode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Compares sizes first, which settles most differences without reading and lets std::equal run
// with only the first file's end given. A file that is missing or cannot be opened counts as
// different.
bool same_content(const fs::path& a, const fs::path& b) {
    std::error_code error_a;
    std::error_code error_b;
    if (fs::file_size(a, error_a) != fs::file_size(b, error_b) || error_a || error_b) return false;
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    return first && second &&
           std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(second));
}

// Under a temporary name first, so that Nautilus never loads half a file.
bool copy_into_place(const installed_file& file) {
    // A failure here is not tested, because the copy below then fails and reports it.
    std::error_code error;
    fs::create_directories(file.target.parent_path(), error);
    fs::path partial = file.target;
    partial += ".partial";
    // Nautilus loads these as the user: they get our modes, never the shipped file's.
    if (!fs::copy_file(file.source, partial, fs::copy_options::overwrite_existing, error) ||
        (fs::permissions(partial, installed_mode, error), error) || (fs::rename(partial, file.target, error), error)) {
        // Logged before the clean-up, since fs::remove overwrites the error.
        LogEntry(level_error) << "Impossible de copier \"" << file.source << "\" vers \"" << file.target << "\" : "
                              << error.message();
        fs::remove(partial, error);
        return false;
    }
    LogEntry(level_info) << "Installation \"" << file.target << "\"";
    return true;
}

// Passes the code through so that callers can log and return in one statement. Only code 1 is
// logged as an error.
int exit_line(int code, const char* name) {
    LogEntry(code == 1 ? level_error : level_info) << "Exit code : " << name;
    return code;
}

// Shared by install, update and register, which differ only in the code and name given for
// success.
int install(const extension_layout& layout, int done_code, const char* done_name) {
    const std::vector<installed_file> files = extension_files(layout);
    if (files.empty()) {
        LogEntry(level_error) << "Extension Nautilus absente de \"" << layout.shipped << "\"";
        return exit_line(1, "RC_ERROR_OCCURRED");
    }
    // A file another user could have planted or changed would run inside the user's Nautilus.
    for (const installed_file& file : files) {
        const std::string reason = plat::untrusted_program_reason(file.source.string());
        if (!reason.empty()) {
            LogEntry(level_error) << "Extension non installee, d'autres utilisateurs pourraient la modifier : " << reason;
            return exit_line(1, "RC_ERROR_OCCURRED");
        }
    }
    // A separate pass after the checks, so a refused file leaves the installed extension
    // untouched. A failed copy stops the loop, and the files already renamed into place stay
    // there.
    for (const installed_file& file : files)
        if (!copy_into_place(file)) return exit_line(1, "RC_ERROR_OCCURRED");
    return exit_line(done_code, done_name);
}

// True when nothing of the extension is left.
bool remove_installed(const extension_layout& layout) {
    bool removed = true;
    std::error_code error;
    for (const installed_file& file : extension_files(layout)) {
        // fs::remove also answers false for a file that was not there, without setting the error;
        // that counts as removed. After a real failure the loop goes on with the other files.
        if (!fs::remove(file.target, error) && error) {
            LogEntry(level_error) << "Impossible de supprimer \"" << file.target << "\" : " << error.message();
            removed = false;
        }
    }
    // fs::remove deletes a folder only when it is empty, so one that still holds other files
    // stays, and the error is ignored.
    fs::remove(layout.data_home / "nautilus-python/extensions" / library_folder, error);
    return removed;
}

}  // namespace

std::vector<installed_file> extension_files(const extension_layout& layout) {
    const fs::path python = layout.shipped / python_side;
    const fs::path shared = layout.shipped / library_folder / library;
    std::error_code error;
    // The Python side and the library need each other, so without either one the extension counts
    // as not shipped.
    if (!fs::is_regular_file(python, error) || !fs::is_regular_file(shared, error)) return {};
    const fs::path extensions = layout.data_home / "nautilus-python/extensions";
    std::vector<installed_file> files{{python, extensions / python_side},
                                      {shared, extensions / library_folder / library}};
    const fs::path emblems = layout.data_home / "icons/hicolor/48x48/emblems";
    // Emblems are optional: if the folder is missing, the iterator reports an error, the loop does
    // not run and the two main files are still returned.
    for (fs::directory_iterator it(layout.shipped / "emblems", error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".png") files.push_back({it->path(), emblems / it->path().filename()});
    return files;
}

// Each shipped file is compared with its target. With 9 files shipped, 0 present gives absent or
// no_file_manager_support, 8 present gives outdated because the missing one differs, and 9
// identical ones give current.
extension_state state_of(const extension_layout& layout) {
    const std::vector<installed_file> files = extension_files(layout);
    if (files.empty()) return extension_state::not_shipped;
    std::error_code error;
    std::size_t present = 0;
    bool current = true;
    for (const installed_file& file : files) {
        if (fs::exists(file.target, error)) ++present;
        if (!same_content(file.source, file.target)) current = false;
    }
    // The Python module is looked for only when nothing is installed; an extension already in
    // place is reported as current or outdated without it.
    if (present == 0)
        return fs::exists(layout.extension_dir / python_module, error) ? extension_state::absent
                                                                         : extension_state::no_file_manager_support;
    return current ? extension_state::current : extension_state::outdated;
}

// Each verb logs what it does and returns its code; for check_install, 2 means nothing to do, 3 an
// update and 4 an install.
int run_verb(const std::string& verb, const extension_layout& layout) {
    if (verb == "check_install") {
        switch (state_of(layout)) {
        case extension_state::not_shipped:
            LogEntry(level_warn) << "Extension Nautilus absente de \"" << layout.shipped << "\"";
            return exit_line(2, "RC_NO_INSTALL_OR_UPDATE_NEEDED");
        case extension_state::no_file_manager_support:
            LogEntry(level_warn) << "Nautilus ne charge pas les extensions Python (\"" << layout.extension_dir / python_module
                                 << "\" absent)";
            return exit_line(2, "RC_NO_INSTALL_OR_UPDATE_NEEDED");
        case extension_state::absent:
            LogEntry(level_info) << "Extension Nautilus non installee";
            return exit_line(4, "RC_INSTALL_NEEDED");
        case extension_state::outdated:
            LogEntry(level_info) << "Extension Nautilus a mettre a jour";
            return exit_line(3, "RC_UPDATE_NEEDED");
        case extension_state::current:
            LogEntry(level_info) << "Extension Nautilus a jour";
            return exit_line(2, "RC_NO_INSTALL_OR_UPDATE_NEEDED");
        }
    }
    if (verb == "install" || verb == "update") return install(layout, 5, "RC_INSTALL_OR_UPDATE_DONE");
    if (verb == "register") {
        LogEntry(level_info) << "register";
        return install(layout, 8, "RC_REGISTER_DONE");
    }
    if (verb == "uninstall" || verb == "uninstall_admin") {
        LogEntry(level_info) << verb;
        return remove_installed(layout) ? 7 : 6;
    }
    if (verb == "unregister") {
        LogEntry(level_info) << "unregister";
        // The result is not used: unregister answers 9 even when a file could not be removed, and
        // the log then holds the reason.
        remove_installed(layout);
        return 9;
    }
    // No update is ever prepared beside the program on Linux.
    if (verb == "check_update") {
        LogEntry(level_info) << "check_update";
        return exit_line(13, "RC_DLL_UPDATE_NOT_NEEDED");
    }
    if (verb == "finalize_install") {
        LogEntry(level_info) << "finalize_install";
        return exit_line(11, "RC_FINALIZE_INSTALL_FAIL");
    }
    // Reached for an unknown verb, which gives the general error code without a log line.
    return 1;
}

}  // namespace linux_installer
