#include "engine/restart_scripts.h"

#include "core/launching.h"
#include "core/program_info.h"
#include "engine/eventmanager.h"

std::string restart_script_file_name(const std::string& name, bool service_mode) {
    return name + (service_mode ? "_service" : "") + ".sh";
}

std::string restart_script_path(const std::string& name, bool service_mode) {
    return application_dir() + "/" + restart_script_file_name(name, service_mode);
}

bool start_restart_script(const std::string& name) {
    const bool service_mode = EventManager::instance()->isServiceMode();
    return shell_execute(restart_script_path(name, service_mode), "", false, nullptr, false);
}
