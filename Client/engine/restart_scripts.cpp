/*
 * Builds a script's path from its name and the service mode, and launches it if the helper check
 * allows.
 */
#include "engine/restart_scripts.h"

#include "core/helper_trust.h"
#include "core/launching.h"
#include "core/program_info.h"
#include "engine/eventmanager.h"

std::string restart_script_file_name(const std::string& name, bool service_mode) {
    // "reboot" gives reboot_service.sh in service mode, reboot.sh otherwise.
    return name + (service_mode ? "_service" : "") + ".sh";
}

std::string restart_script_path(const std::string& name, bool service_mode) {
    return application_dir() + "/" + restart_script_file_name(name, service_mode);
}

bool start_restart_script(const std::string& name) {
    const std::string script = restart_script_path(name, EventManager::instance()->isServiceMode());
    // A refused script is never launched.
    if (!helper_may_start(script)) return false;
    return shell_execute(script, "", false, nullptr, false);
}
