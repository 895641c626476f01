#include "core/crash_handler.h"

#include "platform/crash_handover.h"

#include <string>

namespace helpers {
namespace {

// Formed before any crash: the signal handler may only copy and write.
std::string g_pattern;

void write_own_dump(int signal_number, void* signal_info) {
    char path[4096];
    if (plat::dump_path_for_now(g_pattern.c_str(), path, sizeof path))
        plat::write_crash_text(path, signal_number, signal_info);
}

}  // namespace

void install_crash_handler() {
    g_pattern = dump_path_function() ? dump_path_function()().string() : std::string();
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(g_pattern).parent_path(), ignored);
    plat::install_crash_handler(&write_own_dump);
}

}  // namespace helpers
