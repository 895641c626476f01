// Registration through the system's tool, the trash folder, the shell's restarts, the
// navigation-pane script, and the probe of undesirable overlays.
#include "installer.h"

#include "core/log.h"

#include <algorithm>
#include <cctype>

namespace helper_installer {

using helpers::LogEntry;
using namespace std::chrono_literals;

const char* const navigation_pane_class_id = "{E602F2B2-8DC7-4372-803F-616800F75C0D}";
const char* const probe_class_id = "{33FAE296-98C6-4155-8B97-6FD5AC8101DA}";

namespace {

// How long the shell may take to appear again after a restart, and the pause between looks.
constexpr auto shell_wait_limit = 30s;
constexpr auto shell_poll_interval = 250ms;

bool same_name_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The folder reaches the script as one argument in double quotes. Inside them the command
// interpreter still reads a double quote (ending the argument), a percent sign or an
// exclamation mark (expanding variables), and line ends; such a folder is refused.
bool safe_for_command_interpreter(const std::string& folder) {
    return std::none_of(folder.begin(), folder.end(), [](unsigned char c) {
        return c == '"' || c == '%' || c == '!' || c < 0x20;
    });
}

}  // namespace

bool installer::register_dll(const std::string& path, bool register_it) {
    LogEntry(helpers::level_info) << (register_it ? "Installation \"" : "Désinstallation \"") << path << "\"";
    const std::string parameters = std::string(register_it ? " /s " : "/u /s ") + "\"" + path + "\"";
    const std::optional<std::uint32_t> exit_code = system_.run_system_tool("regsvr32.exe", "runas", parameters, "");
    if (!exit_code) {
        LogEntry(helpers::level_error) << "regsvr32.exe n'a pas pu être lancé pour \"" << path << "\"";
        return false;
    }
    if (*exit_code != 0) {
        LogEntry(helpers::level_error) << "regsvr32.exe a échoué pour \"" << path << "\" : " << *exit_code;
        return false;
    }
    return true;
}

void installer::clean_trash_folder(const std::string& trash_directory, bool delete_at_restart) {
    if (!system_.folder_exists(trash_directory)) return;
    system_.delete_tree(trash_directory);
    if (!system_.exists(trash_directory)) return;
    const std::string temp = system_.temp_folder();
    if (temp.empty()) return;
    // Files still in use cannot be deleted, but can be moved out of the way.
    for (const std::string& file : find_extension_dlls(trash_directory)) {
        const std::string name = random_name();
        const std::string renamed = join(trash_directory, name);
        if (!system_.move_file(file, renamed)) continue;
        const std::string moved = join(temp, name);
        if (system_.move_file(renamed, moved) && delete_at_restart) system_.delete_at_restart(moved);
    }
    system_.delete_tree(trash_directory);
}

bool installer::shell_running() {
    const auto processes = system_.snapshot_processes();
    if (!processes) return false;
    const std::uint32_t session = system_.current_session();
    return std::any_of(processes->begin(), processes->end(), [&](const process_entry& p) {
        return p.session == session && same_name_ignoring_case(p.executable, shell_process_);
    });
}

void installer::stop_explorer() {
    const auto processes = system_.snapshot_processes();
    if (!processes) return;
    // Only this session's shell: other users' shells on the same machine are not ours to end.
    const std::uint32_t session = system_.current_session();
    for (const process_entry& process : *processes)
        if (process.session == session && same_name_ignoring_case(process.executable, shell_process_))
            system_.terminate_process(process.id);
}

void installer::wait_for_shell() {
    if (!system_.start_shell()) {
        LogEntry(helpers::level_error) << "Impossible de lancer " << shell_process_;
        return;
    }
    for (auto waited = 0ms; waited < shell_wait_limit; waited += shell_poll_interval) {
        if (shell_running()) return;
        system_.pause(shell_poll_interval);
    }
    if (shell_running()) return;
    LogEntry(helpers::level_warn) << shell_process_ << " n'est pas apparu après " << shell_wait_limit.count()
                                  << " s, attente abandonnée";
}

void installer::restart_explorer() {
    stop_explorer();
    // The system may have started its shell again by itself.
    if (shell_running()) return;
    wait_for_shell();
}

void installer::start_explorer_if_absent() {
    if (shell_running()) return;
    wait_for_shell();
}

void installer::add_anchor(const std::string& folder, const std::string& script_folder) {
    LogEntry(helpers::level_info) << "Ajout ancrage \"" << folder << "\"";
    if (!safe_for_command_interpreter(folder)) {
        LogEntry(helpers::level_error) << "Ancrage refusé : le dossier contient un caractère que cmd.exe interpréterait";
        return;
    }
    const std::string parameters = std::string("/C anchor.cmd -add ") + navigation_pane_class_id +
                                   " \"%localappdata%\\Kestrova Derav\\Bin\\Kestrova Derav.exe,0\" Kestrova \"" +
                                   folder + "\"";
    system_.run_system_tool("cmd.exe", "open", parameters, script_folder);
}

void installer::remove_anchor(const std::string& script_folder) {
    LogEntry(helpers::level_info) << "Suppression ancrage";
    system_.run_system_tool("cmd.exe", "open", std::string("/C anchor.cmd -del ") + navigation_pane_class_id,
                            script_folder);
}

void installer::rename_undesirable_overlays() {
    LogEntry(helpers::level_info) << "Rename undesirable overlays";
    const long status = system_.open_class_key_status(probe_class_id, registry_view::view_64);
    system_.open_class_key_status(probe_class_id, registry_view::view_32);
    LogEntry(helpers::level_info) << "Reg Open Key : " << status;
}

}  // namespace helper_installer
