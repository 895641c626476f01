/*
 * Points the process-wide log and the crash dumps at files under the application data directory
 * that carry the extension's name.
 */
#include "ShellExtCommon/win32/extension_setup.h"

#include "core/app_data_dir.h"
#include "core/crash_handler.h"
#include "core/log_settings.h"
#include "win32/hosted_crash_handler.h"
#include "platform/product_version.h"

namespace shellext {

void configure_extension_log(const std::string& name) {
    helpers::log_settings& log = helpers::process_log_settings();
    log.program_tag = name + " " KESTRO_PRODUCT_VERSION " x64";
    // Captures a copy of the name, since the stored function may run after the caller's string is
    // gone.
    log.log_path_function = [name] { return helpers::app_data_dir() / ("Kestrova Derav/Logs/" + name + ".log"); };
    log.max_size = 1000000;
    log.reduced_size = 500000;
}

void install_extension_crash_handler(const std::string& name) {
    // Set before the handler goes in, so that an installed handler already has its path.
    helpers::set_dump_path_function(
        [name] { return helpers::app_data_dir() / ("Kestrova Derav/Dumps/[" + name + "][" KESTRO_PRODUCT_VERSION "][x64][<TIME>].dmp"); });
    helpers::install_hosted_crash_handler();
}

void remove_extension_crash_handler() { helpers::remove_hosted_crash_handler(); }

}  // namespace shellext
