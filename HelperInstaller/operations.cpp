// Install, in-place update and uninstall of the extension files, and the sequence that brings
// the installation up to date and registers every extension file.
#include "installer.h"

#include "core/log.h"

#include <algorithm>

namespace helper_installer {

using helpers::LogEntry;

namespace {

// One staged file that is missing from the binaries folder or newer than the file there. `staged`
// and `target` are full paths; the target lies directly in the binaries folder, even if the staged
// file came from a subfolder.
struct file_to_apply {
    std::string staged;
    std::string name;
    std::string target;
    bool installed = false;  // the target existed when the files were compared
};

int error_occurred() {
    LogEntry(helpers::level_error) << "Exit code : RC_ERROR_OCCURRED";
    return RC_ERROR_OCCURRED;
}

}  // namespace

bool installer::register_installed(const std::string& binaries) {
    bool all_registered = true;
    // register_dll() stands left of the && so that it still runs for the remaining files after one
    // has failed. With no files the result is true.
    for (const std::string& file : find_extension_dlls(binaries))
        all_registered = register_dll(file, true) && all_registered;
    return all_registered;
}

// First compares staged with installed files, then takes one of three ways. Check mode returns a
// code and changes nothing; update mode hands pure replacements to update_extensions(); otherwise
// old files go to the trash folder, staged ones take their place and every extension file is
// registered. Running it with nothing to apply is valid when three or more files are installed: it
// then only renews the registration.
int installer::install_extensions(bool check_mode, const std::string& staging, const std::string& binaries,
                                  const std::string& trash, bool restart_shell) {
    const std::vector<std::string> installed = find_extension_dlls(binaries);
    const std::vector<std::string> staged = find_extension_dlls(staging);

    std::vector<file_to_apply> to_apply;
    std::vector<std::string> names_to_replace;
    bool registered = false;
    for (const std::string& file : staged) {
        FileVersion staged_version;
        // Versions are compared for the whole set before anything is moved, so an unreadable one
        // ends the run with the installation untouched.
        if (!get_file_version(file, staged_version)) return error_occurred();
        const std::string name = file_name_of(file);
        const std::string target = join(binaries, name);
        if (!system_.is_file(target)) {
            to_apply.push_back({file, name, target, false});
            continue;
        }
        FileVersion installed_version;
        if (!get_file_version(target, installed_version)) return error_occurred();
        if (!is_newer_version(staged_version, installed_version)) continue;
        LogEntry(helpers::level_info) << "file to update : " << file;
        names_to_replace.push_back(name);
        LogEntry(helpers::level_info) << "dll to update : " << file;
        to_apply.push_back({file, name, target, true});
    }

    if (!to_apply.empty()) {
        if (check_mode) {
            // One installed extension file is enough for an update to be reported, even if the
            // file to apply is itself a new one.
            if (installed.empty()) {
                LogEntry(helpers::level_info) << "dll non présentes dans /bin";
                LogEntry(helpers::level_info) << "Exit code : RC_INSTALL_NEEDED";
                return RC_INSTALL_NEEDED;
            }
            LogEntry(helpers::level_info) << "dll déjà présentes dans /bin";
            LogEntry(helpers::level_info) << "Exit code : RC_UPDATE_NEEDED";
            return RC_UPDATE_NEEDED;
        }
    } else if (installed.size() >= 3) {
        // `registered` is only looked up when there is nothing to apply; in the other cases it
        // stays false without saying anything about the registry.
        registered = extensions_registered();
        if (check_mode) {
            if (registered) {
                LogEntry(helpers::level_info) << "Les dll sont bien en registres";
                LogEntry(helpers::level_info) << "Exit code : RC_NO_INSTALL_OR_UPDATE_NEEDED";
                return RC_NO_INSTALL_OR_UPDATE_NEEDED;
            }
            LogEntry(helpers::level_info) << "dll abstentes des registres";
            LogEntry(helpers::level_info) << "Exit code : RC_INSTALL_NEEDED";
            return RC_INSTALL_NEEDED;
        }
    } else {
        // Reached with nothing to apply and fewer than three installed files. The staging folder
        // cannot supply what is missing, so both modes end here.
        LogEntry(helpers::level_warn) << "Il manque des dll dans /bin";
        LogEntry(helpers::level_info) << "Exit code : RC_NO_INSTALL_OR_UPDATE_NEEDED";
        return RC_NO_INSTALL_OR_UPDATE_NEEDED;
    }

    if (update_mode) {
        // An in-place update only replaces installed files, and the shell is stopped only for
        // that. New files and missing registrations need the install, which the caller runs
        // when the update does not report it is done.
        if (to_apply.empty() && registered) {
            LogEntry(helpers::level_info) << "Aucune dll à mettre à jour";
            LogEntry(helpers::level_info) << "Exit code : RC_INSTALL_OR_UPDATE_DONE";
            return RC_INSTALL_OR_UPDATE_DONE;
        }
        // The test for empty is needed because all_of is true for an empty range; without it,
        // complete but unregistered files would count as an update of zero files and be reported
        // as done.
        const bool only_replacements = !to_apply.empty() && std::all_of(to_apply.begin(), to_apply.end(),
                                                                         [](const file_to_apply& f) { return f.installed; });
        if (!only_replacements) {
            LogEntry(helpers::level_info) << "Aucune dll à remplacer sur place, installation nécessaire";
            LogEntry(helpers::level_info) << "Exit code : RC_NO_INSTALL_OR_UPDATE_NEEDED";
            return RC_NO_INSTALL_OR_UPDATE_NEEDED;
        }
        // Every entry of `to_apply` replaces an installed file here, so the list of names covers
        // all of them.
        return update_extensions(names_to_replace, staging, binaries);
    }

    LogEntry(helpers::level_info) << "Nettoyage dossier corbeille";
    clean_trash_folder(trash, true);
    LogEntry(helpers::level_info) << "Recréer dossier corbeille";
    // The folder has to exist before the loop, which moves the replaced files into it.
    system_.create_folder_path(trash);

    for (const file_to_apply& file : to_apply) {
        LogEntry(helpers::level_info) << "Installation/mise à jour de \"" << file.name << "'";
        if (system_.is_file(file.target)) {
            // Unregistered while the file is still at its registered path. It is then moved rather
            // than overwritten, because Windows lets a loaded DLL be renamed within its volume but
            // not replaced. The trash folder must therefore be on the same volume.
            register_dll(file.target, false);
            LogEntry(helpers::level_info) << "Déplacement dans le dossier corbeille";
            if (!system_.move_file(file.target, join(trash, file.name)) || system_.is_file(file.target)) {
                LogEntry(helpers::level_error) << "Impossible de déplacer \"" << file.target << "\" vers \"" << trash
                                               << "\" (dossier corbeille)";
                return error_occurred();
            }
        }
        LogEntry(helpers::level_info) << "Remplacement par la version plus récente";
        // Besides the reported result, the target itself must be there. On failure the files
        // handled earlier in the loop stay replaced.
        if (!system_.move_file(file.staged, file.target) || !system_.is_file(file.target)) {
            LogEntry(helpers::level_error) << "Impossible de déplacer \"" << file.staged << "\" vers \"" << file.target
                                           << "\"";
            return error_occurred();
        }
    }

    // Covers every extension file in the binaries folder, including those that were already up to
    // date.
    const bool all_registered = register_installed(binaries);
    if (restart_shell) restart_explorer();
    clean_trash_folder(trash, true);
    system_.delete_tree(staging);
    // The files are in place, but an extension that is not registered is not installed.
    if (!all_registered) return error_occurred();
    LogEntry(helpers::level_info) << "Exit code : RC_INSTALL_OR_UPDATE_DONE";
    return RC_INSTALL_OR_UPDATE_DONE;
}

// Replaces files at their existing paths with the shell stopped, without the trash folder and
// without touching the registration, which stays valid because the paths do not change. Once the
// shell is stopped, both the failure and the success exit must start it again. The staging folder
// is left in place.
int installer::update_extensions(const std::vector<std::string>& names, const std::string& staging,
                                 const std::string& binaries) {
    LogEntry(helpers::level_info) << "Mise à jour des dll";
    LogEntry(helpers::level_info) << "binaries_directory : " << binaries << "\nhelper_install_directory : " << staging
                                  << "\nDll Vector size : " << names.size();
    stop_explorer();
    LogEntry(helpers::level_info) << "Arret de explorer.exe";
    for (const std::string& name : names) {
        const std::string source = join(staging, name);
        const std::string destination = join(binaries, name);
        LogEntry(helpers::level_info) << "Mise à jour de \"" << name << "'";
        if (!system_.move_file(source, destination) || !system_.is_file(destination)) {
            LogEntry(helpers::level_error) << "Impossible de déplacer \"" << source << "\" vers \"" << binaries << "\"";
            LogEntry(helpers::level_error) << "Exit code : RC_ERROR_OCCURRED";
            start_explorer_if_absent();
            return RC_ERROR_OCCURRED;
        }
    }
    LogEntry(helpers::level_info) << "Redémarrage de explorer.exe";
    start_explorer_if_absent();
    LogEntry(helpers::level_info) << "Succès mise à jour";
    LogEntry(helpers::level_info) << "Exit code : RC_INSTALL_OR_UPDATE_DONE";
    return RC_INSTALL_OR_UPDATE_DONE;
}

// An administrator unregisters the files and moves them to the trash folder; anyone else can only
// delete files whose classes are not registered.
int installer::uninstall_extensions(bool administrator, const std::string& staging, const std::string& binaries,
                                    const std::string& trash) {
    // Without a temporary folder the run ends before anything is changed.
    if (system_.temp_folder().empty()) return RC_ERROR_OCCURRED;
    if (administrator) {
        clean_trash_folder(trash, true);
        system_.create_folder_path(trash);
    }
    const std::vector<std::string> installed = find_extension_dlls(binaries);
    if (!installed.empty()) {
        // Checked before the first deletion, so registered class keys are not left pointing at
        // deleted files.
        if (!administrator && extensions_registered()) return RC_UNINSTALL_FAIL;
        for (const std::string& file : installed) {
            if (administrator) {
                // Neither result is checked: a file that cannot be unregistered or moved does not
                // stop the others, and the verb still reports RC_UNINSTALL_DONE.
                register_dll(file, false);
                system_.move_file(file, join(trash, file_name_of(file)));
            } else if (!system_.delete_tree(file)) {
                return RC_UNINSTALL_FAIL;
            }
        }
        // Comes after the last file is unregistered, so that the new shell no longer loads the
        // extensions, and before the trash folder is cleaned.
        if (administrator) restart_explorer();
    }
    // Deletion at the next restart is requested only for an administrator.
    clean_trash_folder(trash, administrator);
    system_.delete_tree(staging);
    return RC_UNINSTALL_DONE;
}

// Asks install_extensions() in check mode what is needed, installs if so, then registers and
// restarts the shell. False means that the check, the install or a registration failed; after a
// failed check or install, the final registration and restart are skipped.
bool installer::register_sequence(const std::string& staging, const std::string& binaries, const std::string& trash) {
    clean_trash_folder(trash, true);
    system_.create_folder_path(trash);
    rename_undesirable_overlays();

    const int checked = install_extensions(true, staging, binaries, trash, true);
    if (checked == RC_ERROR_OCCURRED) return false;
    // Any other code goes straight to the registration below, so files that are already current
    // are registered again.
    if (checked == RC_UPDATE_NEEDED || checked == RC_INSTALL_NEEDED) {
        const bool saved_update_mode = update_mode;
        // With update mode left on, the call would end in update_extensions(), which does not
        // register, or refuse new files. The caller's value is restored before the result is
        // tested, so the early return keeps it too.
        update_mode = false;
        // The last argument is false because the sequence restarts the shell itself after the
        // final registration.
        const int installed = install_extensions(false, staging, binaries, trash, false);
        update_mode = saved_update_mode;
        if (installed != RC_INSTALL_OR_UPDATE_DONE) return false;
    }
    const bool registered = register_installed(binaries);
    restart_explorer();
    clean_trash_folder(trash, true);
    return registered;
}

}  // namespace helper_installer
