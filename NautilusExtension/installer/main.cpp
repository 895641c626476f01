// KVHelperInstaller on Linux: one verb per run, the outcome in the exit code and the log.
#include "NautilusExtension/installer/extension_installer.h"

#include "core/app_data_dir.h"
#include "core/log.h"
#include "core/log_settings.h"
#include "platform/product_version.h"

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    // The log settings come first, because every path below writes to the log, the early errors
    // included.
    helpers::log_settings& settings = helpers::process_log_settings();
    settings.program_tag = "helperInstaller " KESTRO_PRODUCT_VERSION " x64";
    settings.log_path_function = [] { return helpers::app_data_dir() / "Kestrova Derav/Logs/helperInstaller.log"; };
    settings.max_size = 1000000;
    settings.reduced_size = 500000;

    if (argc < 2) {
        helpers::LogEntry(helpers::level_error) << "Exit code : RC_ERROR_OCCURRED";
        return 1;
    }
    std::string listed = "{ ";
    // Arguments "install" and "x" are logged as "{ install, x }".
    for (int i = 1; i < argc; ++i) listed += std::string(argv[i]) + (i + 1 < argc ? ", " : " }");
    helpers::LogEntry(helpers::level_info) << listed;

    std::error_code error;
    // The link names the running executable itself, so the shipped folder is found whatever the
    // working directory or the way the program was called.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        helpers::LogEntry(helpers::level_error) << "dossier d'application manquant";
        return 1;
    }
    // Tests point the file manager's module folder elsewhere.
    const char* extension_dir = std::getenv("KESTRO_NAUTILUS_EXTENSION_DIR");
    // A variable set to an empty string counts as unset, and the built-in folder is used.
    const linux_installer::extension_layout layout{
        program.parent_path() / "nautilus", helpers::app_data_dir(),
        extension_dir && *extension_dir ? extension_dir : KESTRO_NAUTILUS_EXTENSION_DIR};
    // Only the first argument selects the verb; further ones are just logged.
    return linux_installer::run_verb(argv[1], layout);
}
