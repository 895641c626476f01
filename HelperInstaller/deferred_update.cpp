// The deferred update: new extension files left in the binaries folder's "dllexplorer" folder
// are moved over the installed ones, unregistering and restarting the shell first when the
// extensions are registered. A marker file records an update that was started.
#include "installer.h"

#include "core/log.h"

#include <algorithm>

namespace helper_installer {

using helpers::LogEntry;
using namespace std::chrono_literals;

// Appends full paths to both lists without clearing them. The update list may hold a name that the
// installed list lacks, and the reverse, so the same index in the two lists need not mean the same
// file; the caller pairs them by file name.
void installer::find_update_files(const std::string& binaries, std::vector<std::string>& installed,
                                  std::vector<std::string>& updates) {
    // No separator is added here, so `binaries` has to end with one: "C:\App\" gives
    // "C:\App\dllexplorer/", but "C:\App" would give "C:\Appdllexplorer/".
    const std::string update_folder = binaries + "dllexplorer/";
    for (const char* name : ExtensionFileSet) {
        const std::string installed_file = join(binaries, name);
        if (system_.exists(installed_file)) installed.push_back(installed_file);
        const std::string update_file = join(update_folder, name);
        if (system_.exists(update_file)) updates.push_back(update_file);
    }
    for (const std::string& file : installed) LogEntry(helpers::level_info) << "bin : " << file;
    for (const std::string& file : updates) LogEntry(helpers::level_info) << "ex : " << file;
}

// Works in two stages: comparing versions, which changes no file, then moving. Check mode is not
// purely a query: it stops at RC_DLL_UPDATE_NEEDED only when the checked overlay is registered or
// a marker exists, and otherwise goes on to move the files itself.
int installer::finalize_extension_update(bool check_mode, const installer_folders& folders) {
    const std::string& binaries = folders.binaries_directory;
    const std::string marker = binaries + "/dllexplorer/udll.up";

    LogEntry(helpers::level_info) << "Récupération des .dll";
    std::vector<std::string> installed;
    std::vector<std::string> updates;
    find_update_files(binaries, installed, updates);

    LogEntry(helpers::level_info) << "Récupération des versions des .dll";
    // Runs parallel to `updates`. An entry starts as true so that an update file with no installed
    // counterpart is moved without a version comparison.
    std::vector<bool> newer(updates.size(), true);
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const std::string name = file_name_of(updates[i]);
        const auto counterpart = std::find_if(installed.begin(), installed.end(),
                                              [&name](const std::string& file) { return file_name_of(file) == name; });
        if (counterpart == installed.end()) continue;
        FileVersion installed_version;
        FileVersion update_version;
        const std::string* unreadable = nullptr;
        if (!get_file_version(*counterpart, installed_version))
            unreadable = &*counterpart;
        else if (!get_file_version(updates[i], update_version))
            unreadable = &updates[i];
        // An unreadable version on either side ends the run before the marker or any file is
        // touched. This holds for a retry too, because the versions are read before the marker is
        // looked for.
        if (unreadable) {
            LogEntry(helpers::level_error) << "Impossible de recuperer la version de la .dll \"" << *unreadable << "\"";
            LogEntry(helpers::level_info) << "Exit code : RC_FINALIZE_INSTALL_FAIL";
            return RC_FINALIZE_INSTALL_FAIL;
        }
        newer[i] = is_newer_version(update_version, installed_version);
    }

    // After an interrupted attempt the installed files may be a mix of old and new, so the
    // comparison no longer decides and every file still in the update folder is moved.
    const bool retry = system_.is_file(marker);
    if (retry) {
        LogEntry(helpers::level_info) << "Une tentative de mise à jour a déjà eu lieu mais a échouée";
        std::fill(newer.begin(), newer.end(), true);
    }
    for (std::size_t i = 0; i < updates.size(); ++i)
        if (newer[i]) LogEntry(helpers::level_info) << "Copie de \"" << updates[i] << "\"";
    LogEntry(helpers::level_info) << "Génération de la mise à jour terminée";

    // Also true when no update file was found, since none_of holds for an empty range. Deleting
    // the folder takes a leftover marker with it.
    if (std::none_of(newer.begin(), newer.end(), [](bool n) { return n; })) {
        LogEntry(helpers::level_info) << "Aucune mise a jour de DLL necessaire";
        system_.delete_tree(binaries + "/dllexplorer");
        if (check_mode) {
            LogEntry(helpers::level_info) << "Exit code : RC_DLL_UPDATE_NOT_NEEDED";
            return RC_DLL_UPDATE_NOT_NEEDED;
        }
        LogEntry(helpers::level_info) << "Exit code : RC_FINALIZE_INSTALL_FAIL";
        return RC_FINALIZE_INSTALL_FAIL;
    }

    // With nothing registered, nothing holds the files and the update needs no elevation.
    if (check_mode && (checked_overlay_registered() || retry)) {
        // A marker alone is enough to get here: the earlier attempt may have removed the
        // registration before it stopped, so a missing class key does not prove that the
        // extensions were unused.
        LogEntry(helpers::level_info) << "Exit code : RC_DLL_UPDATE_NEEDED";
        return RC_DLL_UPDATE_NEEDED;
    }

    // Written before the first change, so that a run cut short at any later step is recognised as
    // a retry. The folder exists by now, because at least one update file was found in it.
    system_.create_marker_file(marker);
    bool register_again = retry;
    if (checked_overlay_registered()) {
        register_again = true;
        LogEntry(helpers::level_info) << "Les .dll sont actuellement presentes dans les registres.";
        // Unregistering comes before the restart; in the other order the new shell could load the
        // extensions again and keep their files in use during the moves.
        for (const std::string& file : find_extension_dlls(binaries)) register_dll(file, false);
        restart_explorer();
        system_.pause(5000ms);
    }

    bool all_moved = true;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        if (!newer[i]) {
            // A file that is not newer must leave the folder now. If another move fails, the
            // folder stays and the retry moves whatever is left regardless of version, which would
            // put this older file over the installed one.
            system_.delete_tree(updates[i]);
            continue;
        }
        if (system_.move_file(updates[i], binaries + "/" + file_name_of(updates[i]))) {
            LogEntry(helpers::level_info) << "Copie de \"" << updates[i] << "\"";
        } else {
            LogEntry(helpers::level_error) << "Erreur de la copie de \"" << updates[i] << "\"";
            all_moved = false;
        }
    }
    // A file that could not be moved stays, with the marker, for the next attempt.
    if (all_moved) system_.delete_tree(binaries + "/dllexplorer");

    // Runs even after a failed move, so that extensions unregistered above are registered again
    // with the files now in place. Its result does not affect the exit code.
    if (register_again)
        register_sequence(folders.helper_install_directory, binaries, folders.trash_directory);

    if (!all_moved) {
        LogEntry(helpers::level_info) << "Exit code : RC_FINALIZE_INSTALL_FAIL";
        return RC_FINALIZE_INSTALL_FAIL;
    }
    LogEntry(helpers::level_info) << "Exit code : RC_FINALIZE_INSTALL_SUCCESS";
    return RC_FINALIZE_INSTALL_SUCCESS;
}

}  // namespace helper_installer
