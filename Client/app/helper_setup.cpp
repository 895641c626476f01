/*
 * Starts the helper installer and the overlay checker as child processes, waits for them and turns
 * their exit codes into booleans. Most operations go through helper_installer_run, which takes the
 * verb from row_of and starts the program with run_waiting; the update check and the finalization
 * call run_waiting directly because they log each outcome. Operations that may change the
 * installed helpers end by recreating the tray icon, whatever the result. The only state kept here
 * is the program folder override, which decides where both programs are looked up.
 */
#include "app/helper_setup.h"

#include "app/app_seams.h"
#include "app/report_queue.h"
#include "core/helper_trust.h"
#include "core/logger.h"
#include "core/program_info.h"
#include "core/seam.h"
#include "core/system_helpers.h"
#include "core/translations.h"
#include "database/shell_helpers.h"
#include "engine/folder_tree_registry.h"
#include "filesystem/genericfilesystem.h"
#include "platform/launcher.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <mutex>

namespace {

// Guards program_folder_override, which exe_directory reads and set_program_folder writes.
std::mutex folder_mutex;
std::string program_folder_override;

void log_debug_line(const std::string& text) { logger::instance()->log(text, loglevel::debug); }

// How one operation is put to the installer: its verb, whether the quoted root folder follows,
// whether it runs elevated, and the exit code that means done.
struct verb_row {
    const char* verb;
    bool with_root;
    bool elevated;
    // The two checks carry 0 here, but it is not compared with anything: their codes are read
    // separately.
    int success;
};

// Nothing is elevated: the Linux installer puts the file-manager extension in the user's own
// folders, and run as root it would install it for root instead.
verb_row row_of(helper_operation operation) {
    switch (operation) {
    case helper_operation::check_install: return {"check_install", false, false, 0};
    case helper_operation::install: return {"install", true, false, RC_INSTALL_OR_UPDATE_DONE};
    case helper_operation::update: return {"update", false, false, RC_INSTALL_OR_UPDATE_DONE};
    case helper_operation::register_helpers: return {"register", true, false, RC_REGISTER_DONE};
    case helper_operation::unregister: return {"unregister", false, false, RC_UNREGISTER_DONE};
    case helper_operation::finalize: return {"finalize_install", false, false, RC_FINALIZE_INSTALL_SUCCESS};
    case helper_operation::check_update: return {"check_update", false, false, 0};
    }
    // Reached only with a value outside the enumeration.
    return {"", false, false, -1};
}

// Runs the program and waits; false when it could not be started (or elevation was refused).
bool run_waiting(const std::string& path, const std::string& parameters, bool elevated, int& exit_code) {
    // Set before anything can fail, so a program that is refused leaves -1, which is none of the
    // installer's codes.
    exit_code = -1;
    // The check comes before the launch; a refused path looks to the caller just like a program
    // that could not be started.
    if (!helper_may_start(path)) return false;
    return plat::current_launcher().shell_execute(elevated ? "runas" : "open", path, parameters, true, &exit_code);
}

std::string local_root() {
    return folder_tree_registry::instance()->root_path(1);
}

// The icon is reached through a seam, so a program that installed no such service only logs a
// line.
void recreate_tray_icon() {
    if (const auto tray = seam<tray_icon_recreation>::get())
        tray->recreate();
    else
        log_debug_line("[DLL] Icone de notification non disponible dans ce programme");
}

class app_shell_helpers : public shell_helpers {
public:
    // The leading :: selects the free function; without it the method would call itself without
    // end.
    bool register_helpers() override { return ::register_helpers(); }
    bool unregister_helpers() override { return ::unregister_helpers(); }
};

}  // namespace

bool helpers_supported_os() {
    // Codes 2 to 13 count as supported, both ends included: 13 passes, while 0, 1 and 14 do not.
    const int code = windows_version();
    return code != 0 && code >= 2 && code <= 13;
}

std::string exe_directory() {
    {
        // The override is copied out under the lock, and the inner block releases the lock before
        // application_dir is called.
        std::lock_guard<std::mutex> lock(folder_mutex);
        if (!program_folder_override.empty()) return program_folder_override;
    }
    return application_dir();
}

void set_program_folder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(folder_mutex);
    // The paths are built by plain concatenation, so the slash must be there: "/opt/kv" becomes
    // "/opt/kv/" and "/opt/kv/" stays as it is. The empty test comes first because back() must not
    // be called on an empty string.
    program_folder_override = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string helper_installer_path() { return exe_directory() + "KVHelperInstaller"; }
std::string overlay_checker_path() { return exe_directory() + "KVOverlayChecker"; }

// Runs one verb and judges its exit code. The two flags are written for check_install alone;
// callers with other operations pass variables they then ignore. A missing program, a failed start
// and an unexpected code all give false.
bool helper_installer_run(const std::string& path, helper_operation operation, bool& install_needed,
                          bool& update_needed) {
    if (!genericfilesystem::exists_utf8(path)) return false;
    const verb_row row = row_of(operation);
    std::string parameters = row.verb;
    // For install and the root "/home/a b" the parameters read: install "/home/a b". The quotes
    // mark the path as one argument despite the space.
    if (row.with_root) parameters += " \"" + local_root() + "\"";
    int code = -1;
    if (!run_waiting(path, parameters, row.elevated, code)) return false;
    if (operation == helper_operation::check_install) {
        install_needed = code == RC_INSTALL_NEEDED;
        update_needed = code == RC_UPDATE_NEEDED;
        // True means the installer gave a usable answer, not that all is up to date. Code 4 sets
        // install_needed and returns true; code 1 leaves both flags false and returns false.
        return code == RC_NO_INSTALL_OR_UPDATE_NEEDED || code == RC_UPDATE_NEEDED || code == RC_INSTALL_NEEDED;
    }
    // Here too true only means answered: 12 and 13 both give it. helper_installer_check_update
    // tells the two apart.
    if (operation == helper_operation::check_update)
        return code == RC_DLL_UPDATE_NEEDED || code == RC_DLL_UPDATE_NOT_NEEDED;
    // An update that ran but did not end with code 5 is followed by a full install. The recursion
    // is one level deep, since the second call has the operation install. An update that could not
    // be started has already returned false above.
    if (operation == helper_operation::update && code != row.success)
        return helper_installer_run(path, helper_operation::install, install_needed, update_needed);
    return code == row.success;
}

bool check_helper_install(bool& install_needed, bool& update_needed) {
    // Both flags are cleared first, so a missing or unstartable installer leaves them false
    // instead of at the caller's old values.
    install_needed = false;
    update_needed = false;
    return helper_installer_run(helper_installer_path(), helper_operation::check_install, install_needed,
                                update_needed);
}

bool install_helpers(bool install) {
    bool install_needed = false, update_needed = false;
    const bool done = helper_installer_run(helper_installer_path(),
                                           install ? helper_operation::install : helper_operation::update,
                                           install_needed, update_needed);
    // The overlay checker follows a successful install but not a requested update.
    if (done && install) run_overlay_checker();
    recreate_tray_icon();
    return done;
}

bool register_helpers() {
    bool install_needed = false, update_needed = false;
    const bool done = helper_installer_run(helper_installer_path(), helper_operation::register_helpers,
                                           install_needed, update_needed);
    if (done) run_overlay_checker();
    recreate_tray_icon();
    return done;
}

bool unregister_helpers() {
    bool install_needed = false, update_needed = false;
    const bool done =
        helper_installer_run(helper_installer_path(), helper_operation::unregister, install_needed, update_needed);
    recreate_tray_icon();
    return done;
}

// True only for code 12. A missing program, a failed start, code 13 and any other code all give
// false, so the caller cannot tell "up to date" from "no answer"; only the log shows the
// difference.
bool helper_installer_check_update(const std::string& path) {
    if (!genericfilesystem::exists_utf8(path)) return false;
    log_debug_line("[DLL] Verifie si une mise a jour est necessaire");
    int code = -1;
    if (!run_waiting(path, row_of(helper_operation::check_update).verb, false, code)) return false;
    if (code == RC_DLL_UPDATE_NEEDED) {
        log_debug_line("[DLL] Mise a jour des DLL necessaire");
        return true;
    }
    if (code == RC_DLL_UPDATE_NOT_NEEDED) log_debug_line("[DLL] Les DLL sont deja a jour");
    return false;
}

// Only code 10 counts as success. Code 11, a failure the installer reports itself, and any unknown
// code both return false but are logged with different texts.
bool helper_installer_finalize(const std::string& path) {
    if (!genericfilesystem::exists_utf8(path)) return false;
    log_debug_line("[DLL] Finalisation de l'installation en cours...");
    int code = -1;
    if (!run_waiting(path, row_of(helper_operation::finalize).verb, row_of(helper_operation::finalize).elevated, code)) {
        log_debug_line("[DLL] La finalisation de l'installation a rencontree une erreur lors de l'execution...");
        return false;
    }
    if (code == RC_FINALIZE_INSTALL_SUCCESS) {
        log_debug_line("[DLL] Finalisation de l'installation terminee avec succes");
        return true;
    }
    if (code == RC_FINALIZE_INSTALL_FAIL)
        log_debug_line("[DLL] La finalisation de l'installation a rencontree une erreur et n'a pas pu se terminer "
                       "correctement...");
    else
        log_debug_line("[DLL] Erreur inconnu durant la finalisation de l'installation. Consulter les logs du Helper "
                       "pour plus d'information");
    return false;
}

bool helper_dll_update_pending() {
    // The tests run from left to right and stop at the first false, so the installer is started
    // only on a supported system whose program folder contains bin/dllexplorer.
    return helpers_supported_os() && QFileInfo(QString::fromStdString(exe_directory() + "bin/dllexplorer")).isDir() &&
           helper_installer_check_update(helper_installer_path());
}

// Asks the installer again before finalizing, so a call made when no update is needed returns
// false and leaves the tray icon alone.
bool finalize_helper_install() {
    if (!helpers_supported_os() || !helper_installer_check_update(helper_installer_path())) return false;
    const bool done = helper_installer_finalize(helper_installer_path());
    recreate_tray_icon();
    return done;
}

void run_overlay_checker() {
    translations* texts = translations::instance();
    logger::instance()->log(texts->tr("TL2_OVERLAYS_DEBUG_START"), loglevel::info);
    int code = -1;
    // A negative code must not reach the bit tests below: -1 has every bit set and would log all
    // five warnings.
    if (!genericfilesystem::exists_utf8(overlay_checker_path()) || !run_waiting(overlay_checker_path(), "", true, code) ||
        code < 0)
        return;
    if (code == 0) {
        logger::instance()->log(texts->tr("TL2_OVERLAYS_DEBUG_NO_ERROR"), loglevel::info);
        return;
    }
    // The exit code is a bit mask, one bit for each problem, so several can be reported at once.
    static const std::array<std::pair<int, const char*>, 5> bits = {{
        {0x1, "TL2_OVERLAYS_DEBUG_TOO_MANY_OVERLAYS"},
        {0x2, "TL2_OVERLAYS_DEBUG_DLL_NOT_LOADED"},
        {0x4, "TL2_OVERLAYS_DEBUG_NOT_INSTALLED"},
        {0x8, "TL2_OVERLAYS_DEBUG_INSTALL_CORRUPTED"},
        {0x10, "TL2_OVERLAYS_DEBUG_NO_REDISTRIBUTABLES"},
    }};
    // Code 5 is 0x1 + 0x4 and logs two warnings, too many overlays and not installed.
    for (const auto& bit : bits)
        if (code & bit.first) logger::instance()->log(texts->tr(bit.second), loglevel::warn);
    // One report is queued for each run with a positive code, however many bits are set, and even
    // when none of them is in the table.
    queue_error_report("overlays_error", "");
}

void install_helper_services() { seam<shell_helpers>::install(std::make_shared<app_shell_helpers>()); }
