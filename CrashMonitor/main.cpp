// KVCrashMonitor: started by the client with its dump path pattern and its process id, waits
// for the client's crash and writes its dump.
#include "core/app_data_dir.h"
#include "core/crash_handler.h"
#include "core/log.h"
#include "core/log_settings.h"
#include "monitor.h"
#include "system.h"
#include "platform/product_version.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Handed to the log settings as a function, so the path is worked out when it is called and not at
// startup.
std::filesystem::path crash_monitor_log_path() {
    return helpers::app_data_dir() / "Kestrova Derav/Logs/crashMonitor.log";
}

// The adjacent literals join at compile time, so KESTRO_PRODUCT_VERSION has to be a string
// literal. The <TIME> mark is left in the text as it stands.
std::filesystem::path crash_monitor_dump_path() {
    return helpers::app_data_dir() / "Kestrova Derav/Dumps/[crashMonitor][" KESTRO_PRODUCT_VERSION "][x64][<TIME>].dmp";
}

}  // namespace

int main(int argc, char** argv) {
    helpers::log_settings& log = helpers::process_log_settings();
    log.program_tag = "crashMonitor " KESTRO_PRODUCT_VERSION " x64";
    log.log_path_function = crash_monitor_log_path;
    log.max_size = 1000000;
    log.reduced_size = 500000;
    // This path is for a crash of the monitor itself; the client's pattern comes in as an
    // argument. It is set before the handler is installed, so the handler has it from the start.
    helpers::set_dump_path_function(crash_monitor_dump_path);
    helpers::install_crash_handler();

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::unique_ptr<crash_monitor::monitor_system> system = crash_monitor::make_system();
    return crash_monitor::run(arguments, crash_monitor::client_executable_name(), *system);
}
