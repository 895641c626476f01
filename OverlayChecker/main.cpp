// KVOverlayChecker: checks and repairs the overlay identifiers of the extensions, and reports
// its findings as the bits of its exit code. Takes no arguments and writes nothing to its
// console.
#include "checker.h"
#include "core/app_data_dir.h"
#include "core/crash_handler.h"
#include "core/log_settings.h"
#include "system_win32.h"
#include "platform/product_version.h"

#include <filesystem>

namespace {

std::filesystem::path overlay_checker_log_path() {
    return helpers::app_data_dir() / "Kestrova Derav/Logs/overlayChecker.log";
}

std::filesystem::path overlay_checker_dump_path() {
    return helpers::app_data_dir() / "Kestrova Derav/Dumps/[overlayChecker][" KESTRO_PRODUCT_VERSION "][x64][<TIME>].dmp";
}

// The shell whose loaded modules are examined. Test builds examine a stand-in instead.
#ifdef KESTRO_TEST_SHELL
const char* const shell_process = KESTRO_TEST_SHELL;
#else
const char* const shell_process = "explorer.exe";
#endif

}  // namespace

int main() {
    helpers::log_settings& log = helpers::process_log_settings();
    log.program_tag = "overlayChecker " KESTRO_PRODUCT_VERSION " x64";
    log.log_path_function = overlay_checker_log_path;
    log.max_size = 1000000;
    log.reduced_size = 500000;
    helpers::set_dump_path_function(overlay_checker_dump_path);
    helpers::install_crash_handler();

    const std::unique_ptr<overlay_checker::checker_system> system = overlay_checker::make_windows_system();
    return overlay_checker::run(*system, shell_process);
}
